// A run's generation written to a delivery's ASC MHL history: each output
// listed from the root, a name XML cannot hold left out, and the names and
// times a generation gives.

#include "manifest/manifest.hpp"

#include "manifest_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using Manifest = bitrell::testing::ManifestFolder;

TEST_F(Manifest, AGenerationListsEachOutputFromTheRoot) {
  const GenerationWritten written = write(
      {entry("b/shot.0002.dpx", "2222222222222222"), entry("a & <b>.dpx", "1111111111111111")});
  ASSERT_EQ(written.error, "");
  const std::string root = folder_.filename().string();
  EXPECT_EQ(history_files(), (std::vector<std::string>{"0001_" + root + "_2027-01-03_180000Z.mhl",
                                                       "ascmhl_chain.xml"}));
  EXPECT_EQ(
      content(written.file),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
      "  <creatorinfo>\n"
      "    <creationdate>2027-01-03T18:00:00Z</creationdate>\n"
      "    <hostname>node7</hostname>\n"
      "    <tool version=\"" BITRELL_VERSION "\">bitrell-frames</tool>\n"
      "  </creatorinfo>\n"
      "  <processinfo>\n"
      "    <process>in-place</process>\n"
      "    <ignore>\n"
      "      <pattern>.DS_Store</pattern>\n"
      "      <pattern>ascmhl</pattern>\n"
      "      <pattern>ascmhl/</pattern>\n"
      "    </ignore>\n"
      "  </processinfo>\n"
      "  <hashes>\n"
      "    <hash>\n"
      "      <path size=\"1\" lastmodificationdate=\"2027-01-03T17:56:40Z\">a &amp; &lt;b&gt;.dpx"
      "</path>\n"
      "      <xxh64 action=\"original\" hashdate=\"2027-01-03T18:00:00.250000Z\">"
      "1111111111111111</xxh64>\n"
      "    </hash>\n"
      "    <hash>\n"
      "      <path size=\"1\" "
      "lastmodificationdate=\"2027-01-03T17:56:40Z\">b/shot.0002.dpx</path>\n"
      "      <xxh64 action=\"original\" hashdate=\"2027-01-03T18:00:00.250000Z\">"
      "2222222222222222</xxh64>\n"
      "    </hash>\n"
      "  </hashes>\n"
      "</hashlist>\n");
  EXPECT_EQ(content(folder_ / "ascmhl" / "ascmhl_chain.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
            "  <hashlist sequencenr=\"1\">\n"
            "    <path>" +
                written.file.filename().string() +
                "</path>\n"
                "    <c4>" +
                c4_id(content(written.file)) +
                "</c4>\n"
                "  </hashlist>\n"
                "</ascmhldirectory>\n");
}

TEST_F(Manifest, NothingToListWritesNothing) {
  EXPECT_EQ(write({}).error, "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ascmhl"));
  // A name that XML cannot hold is left out, and named.
  const GenerationWritten written = write({entry("bell\x07.dpx", "aaaaaaaaaaaaaaaa")});
  EXPECT_EQ(written.error, "");
  EXPECT_EQ(written.left_out, std::vector<std::filesystem::path>{folder_ / "bell\x07.dpx"});
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "ascmhl"));
}

TEST(ManifestNames, ARootAndThePathsUnderIt) {
  const std::filesystem::path root = std::filesystem::path("/deliveries/shot");
  EXPECT_EQ(common_folder({root / "a/1.dpx", root / "a/b/2.dpx", root / "c/3.dpx"}), root);
  EXPECT_EQ(common_folder({root / "1.dpx"}), root);
  EXPECT_EQ(common_folder({}), std::filesystem::path());
  EXPECT_EQ(common_folder({"delivery/a/1.dpx", "delivery/b/../2.dpx"}), "delivery");
  EXPECT_EQ(common_folder({"1.dpx", "2.dpx"}), ".");
  EXPECT_EQ(history_name(root, root / "a/./b/../1.dpx"), "a/1.dpx");
  EXPECT_EQ(history_name("/deliveries/shot/", root / "1.dpx"), "1.dpx");
  EXPECT_FALSE(history_name(root, "/deliveries/other/1.dpx"));
  EXPECT_FALSE(history_name(root, root));
}

TEST(ManifestNames, TimesInUtc) {
  EXPECT_EQ(manifest_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(manifest_time(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(manifest_time(4102444799.5, true), "2099-12-31T23:59:59.500000Z");
  EXPECT_EQ(manifest_time(-1.5, true), "1969-12-31T23:59:58.500000Z");
}

} // namespace
