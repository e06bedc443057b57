// The generation a run adds, and what the run is told of the outputs it left
// out: each named on its own failed line, and the way to a new history.

#include "manifest/run_manifest.hpp"

#include "manifest_folder.hpp"
#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace bitrell::frames;

constexpr double now = bitrell::testing::manifest_now;

class RunManifestTest : public bitrell::testing::ManifestFolder {
protected:
  RunManifest manifest() const {
    return RunManifest({HashFormat::xxh64, folder_}, WriterIdentity("node7", 4242, 1, 1));
  }
};

TEST_F(RunManifestTest, AWholeGenerationTellsNothing) {
  RunManifest run = manifest();
  run.list(entry("s.0001.dpx", "1111111111111111"));
  const RunManifest::Told told = run.write("node7", now);
  EXPECT_EQ(told.failed, "");
  EXPECT_EQ(told.advice, "");
  EXPECT_TRUE(told.whole);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "ascmhl" / "ascmhl_chain.xml"));
}

TEST_F(RunManifestTest, EachOutputLeftOutIsAFailedLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names hold no control character";
#endif
  // A name XML cannot hold, beside one that it can.
  RunManifest run = manifest();
  run.list(entry("s.0001.dpx", "1111111111111111"));
  run.list(entry("bad\x01name.dpx", "2222222222222222"));
  const RunManifest::Told told = run.write("node7", now);
  EXPECT_EQ(told.failed, "failed: " + escaped_path(folder_ / path_of("bad\x01name.dpx")) +
                             ": left out of the manifest: its name is not text that XML can "
                             "hold\n");
  EXPECT_EQ(told.advice, "");
  EXPECT_FALSE(told.whole);
}

TEST_F(RunManifestTest, AnOutputOfOtherBytesThanItsOriginalNamesTheWayToANewHistory) {
  {
    RunManifest first = manifest();
    first.list(entry("s.0001.dpx", "1111111111111111"));
    ASSERT_TRUE(first.write("node7", now).whole);
  }
  RunManifest again = manifest();
  again.list(entry("s.0001.dpx", "9999999999999999"));
  const RunManifest::Told told = again.write("node7", now + 60);
  EXPECT_EQ(told.failed, "failed: " + escaped_path(folder_ / "s.0001.dpx") +
                             ": written again with other bytes than the manifest history's "
                             "generation 1 gives: left out of the manifest, as a client's "
                             "verification holds it to that generation\n");
  EXPECT_EQ(told.advice, "to start a new history of these outputs, move " +
                             escaped_path(folder_ / "ascmhl") +
                             " aside and run again with --redo --manifest\n");
  EXPECT_FALSE(told.whole);
}

} // namespace
