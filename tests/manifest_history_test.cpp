// A delivery's ASC MHL history on real files: generations written, numbered
// and chained, read back, and what makes one untrustworthy. The reference
// tool reads what these write in the end-to-end suite; here the history's own
// rules are checked against what was written.

#include "manifest/manifest.hpp"

#include "manifest/content_hash.hpp"
#include "manifest_entry.hpp"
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

class ManifestHistory : public ScratchFolder {
protected:
  ManifestEntry entry(const std::string& name, const std::string& hash) const {
    return bitrell::testing::one_byte_output(folder_, name, hash);
  }

  GenerationWritten write(const std::vector<ManifestEntry>& entries, double at = now) {
    return write_generation({HashFormat::xxh64, folder_}, entries, "node7", at,
                            WriterIdentity("node7", 4242, 1, 1));
  }

  std::vector<std::string> history_files() const {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder_ / "ascmhl")) {
      names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ManifestHistory, AGenerationListsEachOutputFromTheRoot) {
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

TEST_F(ManifestHistory, NothingToListWritesNothing) {
  EXPECT_EQ(write({}).error, "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ascmhl"));
  // A name that XML cannot hold is left out, and named.
  const GenerationWritten written = write({entry("bell\x07.dpx", "aaaaaaaaaaaaaaaa")});
  EXPECT_EQ(written.error, "");
  EXPECT_EQ(written.left_out, std::vector<std::filesystem::path>{folder_ / "bell\x07.dpx"});
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "ascmhl"));
}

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
