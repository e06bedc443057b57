// A delivery's ASC MHL history on real files: generations written, numbered
// and chained, read back, and what makes one untrustworthy. The reference
// tool reads what these write in the end-to-end suite; here the history's own
// rules are checked against what was written.

#include "manifest/manifest.hpp"

#include "manifest/content_hash.hpp"
#include "manifest_folder.hpp"
#include "scratch_folder.hpp"
#include "text/path_text.hpp"
#include "text/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using bitrell::testing::ScratchFolder;

constexpr double now = bitrell::testing::manifest_now;

using ManifestHistory = bitrell::testing::ManifestFolder;

TEST_F(ManifestHistory, ARerunAddsAGenerationAndTheOriginalHolds) {
  ASSERT_EQ(write({entry("1.dpx", "aaaaaaaaaaaaaaaa"), entry("2.dpx", "bbbbbbbbbbbbbbbb")}).error,
            "");
  const GenerationWritten second =
      write({entry("2.dpx", "cccccccccccccccc"), entry("3.dpx", "dddddddddddddddd"),
             entry("1.dpx", "aaaaaaaaaaaaaaaa")},
            now + 1);
  ASSERT_EQ(second.error, "");
  // An output the history knew with other bytes is left out, with the
  // generation of its original; one it knew with the same bytes is verified,
  // one it did not know original.
  const std::vector<GenerationWritten::Replaced> replaced{{folder_ / "2.dpx", 1}};
  EXPECT_EQ(second.replaced, replaced);
  EXPECT_EQ(history_files().size(), 3U);
  const std::string text = content(second.file);
  EXPECT_NE(text.find("<xxh64 action=\"verified\" hashdate=\"2027-01-03T18:00:00.250000Z\">"
                      "aaaaaaaaaaaaaaaa"),
            std::string::npos);
  EXPECT_NE(text.find("<xxh64 action=\"original\" hashdate=\"2027-01-03T18:00:00.250000Z\">"
                      "dddddddddddddddd"),
            std::string::npos);
  EXPECT_EQ(text.find("cccccccccccccccc"), std::string::npos);
  EXPECT_EQ(text.find("2.dpx"), std::string::npos);

  // Each file is known by its original, and by the latest generation listing it.
  const History history = read_history(folder_);
  EXPECT_TRUE(history.problems.empty());
  ASSERT_EQ(history.files.size(), 3U);
  EXPECT_EQ(history.files.at("1.dpx").generation, 1);
  EXPECT_EQ(history.files.at("1.dpx").last_listed, 2);
  EXPECT_EQ(history.files.at("2.dpx").hash, "bbbbbbbbbbbbbbbb");
  EXPECT_EQ(history.files.at("2.dpx").last_listed, 1);
  EXPECT_EQ(history.files.at("3.dpx").format, "xxh64");
  EXPECT_EQ(history.files.at("3.dpx").generation, 2);

  // Only other bytes left out: nothing is written at all.
  const std::size_t generations = history_files().size();
  const GenerationWritten third = write({entry("3.dpx", "eeeeeeeeeeeeeeee")}, now + 2);
  EXPECT_EQ(third.error, "");
  EXPECT_TRUE(third.file.empty());
  EXPECT_EQ(history_files().size(), generations);
  const std::optional<XmlElement> chain = parse_xml(content(folder_ / "ascmhl/ascmhl_chain.xml"));
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->children.size(), 2U);
  EXPECT_EQ(chain->children[1].attribute("sequencenr"), "2");
}

#ifndef _WIN32 // a file of over 1 GiB, which a POSIX file system keeps sparse
TEST_F(ManifestHistory, AFileTooLargeForAHistoryIsNotRead) {
  const GenerationWritten first = write({entry("1.dpx", "aaaaaaaaaaaaaaaa")});
  ASSERT_EQ(first.error, "");
  const std::string refusal = "larger than the 1024 MiB a history's file may hold: not read";
  std::filesystem::resize_file(first.file, largest_history_file + 1);
  History history = read_history(folder_);
  ASSERT_EQ(history.problems.size(), 1U);
  EXPECT_EQ(history.problems[0].first, first.file);
  EXPECT_EQ(history.problems[0].second, refusal);
  // A run does not add to a history it cannot read whole.
  EXPECT_EQ(write({entry("2.dpx", "bbbbbbbbbbbbbbbb")}, now + 1).error,
            escaped_path(first.file) + " is " + refusal);
  std::filesystem::resize_file(first.file, 0);
  const std::filesystem::path chain = folder_ / "ascmhl/ascmhl_chain.xml";
  std::filesystem::resize_file(chain, largest_history_file + 1);
  history = read_history(folder_);
  ASSERT_FALSE(history.problems.empty());
  EXPECT_EQ(history.problems[0].first, chain);
  EXPECT_EQ(history.problems[0].second, refusal);
}
#endif

TEST_F(ManifestHistory, AHistoryThatCannotBeTrustedIsNamed) {
  ASSERT_EQ(write({entry("1.dpx", "aaaaaaaaaaaaaaaa")}).error, "");
  const GenerationWritten second = write({entry("2.dpx", "bbbbbbbbbbbbbbbb")}, now + 1);
  ASSERT_EQ(second.error, "");
  const std::filesystem::path chain = folder_ / "ascmhl/ascmhl_chain.xml";

  // A generation changed after the chain named it.
  std::string changed = content(second.file);
  changed.replace(changed.find("bbbb"), 4, "eeee");
  put(second.file, changed);
  History history = read_history(folder_);
  ASSERT_EQ(history.problems.size(), 1U);
  EXPECT_EQ(history.problems[0].first, second.file);
  EXPECT_EQ(
      history.problems[0].second.rfind("changed since the chain file named it: its C4 id is c4", 0),
      0U);

  // A generation the chain does not name, one it names that is gone, and a
  // chain that is no chain; a run then refuses to add to it.
  put(folder_ / "ascmhl/0009_forged.mhl", changed);
  std::filesystem::remove(folder_ / "ascmhl" / history_files()[0]);
  history = read_history(folder_);
  std::vector<std::string> problems;
  for (const auto& [path, problem] : history.problems) {
    problems.push_back(path.filename().string() + ": " + problem);
  }
  EXPECT_EQ(problems.size(), 3U);
  EXPECT_NE(std::find(problems.begin(), problems.end(),
                      "0009_forged.mhl: a generation the chain file does not name"),
            problems.end());
  put(chain, "<ascmhldirectory><hashlist>");
  EXPECT_EQ(read_history(folder_).problems[0].second, "not an ASC MHL chain file");
  EXPECT_NE(write({entry("3.dpx", "cccccccccccccccc")}).error.find("is not an ASC MHL chain file"),
            std::string::npos);
  std::filesystem::remove(chain);
  EXPECT_NE(write({entry("3.dpx", "cccccccccccccccc")})
                .error.find("holds generations but no "
                            "ascmhl_chain.xml"),
            std::string::npos);
}

} // namespace
