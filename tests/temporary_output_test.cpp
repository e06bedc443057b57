// The temporary output: its name, and its life from creation to its place or
// its removal, on real files in a scratch folder.

#include "platform/temporary_output.hpp"

#include "platform/host.hpp"
#include "scratch_folder.hpp"
#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace bitrell::frames;

std::string generic(const fs::path& path) { return path_bytes(path.generic_string()); }

WriterIdentity node7(std::int64_t pid = 4242) {
  return WriterIdentity("node7", pid, 0xeffffffcU, 0x1a2b3c4dU);
}

TEST(TemporaryNames, HostProcessNamespaceAndRun) {
  EXPECT_EQ(generic(temporary_path("out/a.rgb10", node7())),
            "out/a.rgb10.partial-node7-4242-effffffc-1a2b3c4d");
  // Two containers of one host name, both process 1: their namespaces and runs
  // tell them apart.
  const WriterIdentity other = node7(1);
  const WriterIdentity same("node7", 1, 1, 7);
  EXPECT_NE(temporary_path("a.rgb10", other), temporary_path("a.rgb10", same));
  EXPECT_EQ(generic(temporary_path("a.rgb10", same)), "a.rgb10.partial-node7-1-1-00000007");
}

TEST(TemporaryNames, HostNamesAreEscaped) {
  const std::pair<std::string, std::string> rows[] = {
      {"node7", "node7"},
      {"node-7.farm_a", "node-7.farm_a"},
      {"rack/node7", "rack%2Fnode7"},
      {"a\\b:c", "a%5Cb%3Ac"},
      {"50%", "50%25"},
      {"t\xc3\xa9", "t%C3%A9"},
  };
  for (const auto& [host, escaped] : rows) {
    SCOPED_TRACE(host);
    EXPECT_EQ(escaped_host(host), escaped);
    const WriterIdentity writer(host, 4242, 1, 1);
    const fs::path path = temporary_path("out/a.rgb10", writer);
    EXPECT_EQ(generic(path.parent_path()), "out"); // no folder made of the host's name
  }
}

TEST(TemporaryNames, ShortenedOnlyWhenTooLong) {
  const std::string marker = ".partial-node7-";
  constexpr std::size_t widest_writer = 20 + 1 + 16 + 1 + 8;
  // Names that fit keep their whole output's name, whatever the writer.
  const std::string fits(255 - marker.size() - widest_writer, 'x');
  EXPECT_EQ(generic(temporary_path(fits, node7(1))), fits + marker + "1-effffffc-1a2b3c4d");
  // Longer ones are cut to fit with the widest writer, not inside a character,
  // and two that share their start stay apart. (Windows counts UTF-16 units:
  // each e-acute is one there, two bytes elsewhere.)
  std::string long_name(120, 'a');
  for (int i = 0; i < 100; ++i) {
    long_name += "\xc3\xa9"; // e-acute
  }
  const std::string other = long_name + "b";
  long_name += "c";
  const WriterIdentity widest("node7", 9223372036854775807, ~0ULL, 0x1a2b3c4dU);
  const fs::path one = temporary_path(path_of(long_name), widest);
  const fs::path two = temporary_path(path_of(other), widest);
  EXPECT_NE(one, two);
  EXPECT_LE(one.filename().native().size(), 255U);
  const std::string text = path_bytes(one);
  const std::string stem = text.substr(0, text.find(marker));
  EXPECT_EQ(long_name.rfind(stem.substr(0, stem.size() - 9), 0), 0U); // the name's own start
  EXPECT_EQ(stem[stem.size() - 9], '~');
  EXPECT_NE(static_cast<unsigned char>(stem[stem.size() - 10]), 0xc3U); // a whole character
}

using TemporaryLife = bitrell::testing::ScratchFolder;

TEST_F(TemporaryLife, RenamedIntoPlaceWhileLockedOrRemoved) {
  const fs::path output = folder_ / "deeper" / "a.rgb10";
  {
    TemporaryOutput temporary(output, node7());
    ASSERT_TRUE(temporary.is_open()) << temporary.error().message();
    EXPECT_EQ(temporary.path(), temporary_path(output, node7())); // its folder made
    // Another open file of it finds the lock taken, as another run's sweep does
    // (on Windows it cannot even be opened: it is open for renaming).
    bitrell::File other = bitrell::File::open_for_reading(temporary.path().c_str());
#ifdef _WIN32
    EXPECT_FALSE(other.is_open());
#else
    EXPECT_EQ(other.try_lock(), bitrell::Lock::held_elsewhere) << other.error().message();
#endif
    const unsigned char words[] = {1, 2, 3, 4};
    ASSERT_EQ(temporary.file().write(words, 4), 4);
    EXPECT_EQ(temporary.replace(output), TemporaryOutput::Placed::done)
        << temporary.error().message();
    EXPECT_EQ(content(output), "\x01\x02\x03\x04");
    EXPECT_FALSE(fs::exists(temporary.path()));
  }
  EXPECT_EQ(content(output), "\x01\x02\x03\x04"); // its end leaves the output be
  {
    TemporaryOutput abandoned(output, node7());
    ASSERT_TRUE(abandoned.is_open());
    abandoned.file().write(reinterpret_cast<const unsigned char*>("xx"), 2);
  }
  EXPECT_EQ(content(output), "\x01\x02\x03\x04"); // never touched
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "deeper"), {}), 1);
}

TEST_F(TemporaryLife, WithoutANameUntilPutInPlaceWhereItsFolderMakesOne) {
  // Where the folder's file system makes files without a name (Linux's tmpfs
  // and ext4 do), nothing is in the folder until the output is whole; where
  // it does not (Windows), the folder is learnt as one for named temporaries.
  NamedFolders named;
  const fs::path deeper = folder_ / "deeper";
  const fs::path output = deeper / "a.rgb10";
  const auto entries = [&] { return std::distance(fs::directory_iterator(deeper), {}); };
  const auto write = [](TemporaryOutput& temporary, const std::string& text) {
    const auto length = static_cast<std::int64_t>(text.size());
    return temporary.file().write(reinterpret_cast<const unsigned char*>(text.data()), length) ==
           length;
  };
  for (const std::string text : {"first", "the second, over it"}) {
    TemporaryOutput temporary(output, node7(), &named);
    ASSERT_TRUE(temporary.is_open()) << temporary.error().message();
    EXPECT_EQ(temporary.unnamed(), !named.has(deeper)); // its folder made
    ASSERT_TRUE(write(temporary, text));
    EXPECT_EQ(entries(), (temporary.unnamed() ? 0 : 1) + (text == "first" ? 0 : 1));
    EXPECT_EQ(temporary.replace(output), TemporaryOutput::Placed::done)
        << temporary.error().message();
    EXPECT_EQ(content(output), text);
    EXPECT_EQ(entries(), 1);
  }
  {
    TemporaryOutput abandoned(output, node7(), &named);
    ASSERT_TRUE(abandoned.is_open());
    ASSERT_TRUE(write(abandoned, "xx"));
  }
  EXPECT_EQ(content(output), "the second, over it"); // never touched
  EXPECT_EQ(entries(), 1);
  // A folder learnt as one that makes none: its temporaries are named.
  named.add(folder_);
  TemporaryOutput beside(folder_ / "b.rgb10", node7(), &named);
  ASSERT_TRUE(beside.is_open());
  EXPECT_FALSE(beside.unnamed());
  EXPECT_TRUE(fs::exists(beside.path()));
}

TEST_F(TemporaryLife, NamesTakenOrUnmakeable) {
  // The name taken (two frames of the run reaching one output): not opened.
  const fs::path output = folder_ / "a.rgb10";
  put(temporary_path(output, node7()), "another frame's");
  // Refused at once: a name is tried again only when a sweep may be removing
  // it, never on the first try, where it is another frame's.
  const auto start = std::chrono::steady_clock::now();
  TemporaryOutput second(output, node7());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ(second.error(), std::errc::file_exists);
  EXPECT_EQ(content(temporary_path(output, node7())), "another frame's");
  // A folder that cannot be made, for a file in its place: the folder's reason.
  put(folder_ / "plain", "a file");
  TemporaryOutput nowhere(folder_ / "plain" / "a.rgb10", node7());
  EXPECT_FALSE(nowhere.is_open());
  EXPECT_TRUE(nowhere.error());
  EXPECT_EQ(files(), 2U);
}

TEST_F(TemporaryLife, TheSweepTakesOnlyNamesItsWritersGive) {
  // Unlocked temporaries of this host's runs whose process is gone (no
  // process has so high an id), for this run's outputs, go; a user's file
  // that only looks like one (a run part of another length, in capitals),
  // another host's and another output's stay.
  const fs::path output = folder_ / "a.rgb10";
  const std::string ours = "a.rgb10.partial-node7-999999999";
  const std::vector<std::string> removed = {ours + "-effffffc-0000abcd", ours};
  const std::vector<std::string> kept = {ours + "-effffffc-000abcd",
                                         ours + "-effffffc-0000abcde",
                                         ours + "-effffffc-0000ABCE",
                                         ours + "-effffffc-",
                                         ours + "x",
                                         "a.rgb10.partial-node8-999999999-effffffc-0000abcd",
                                         "b.rgb10.partial-node7-999999999-effffffc-0000abcd"};
  OutputFolders listed;
  for (const auto* names : {&removed, &kept}) {
    for (const std::string& name : *names) {
      put(folder_ / name, "left");
      listed[folder_].push_back(path_of(name).native());
    }
  }
  Frame frame;
  frame.output = output;
  const Sweep sweep = remove_stale_temporaries(std::span(&frame, 1), node7(), listed);
  std::vector<std::string> swept;
  for (const fs::path& path : sweep.removed) {
    swept.push_back(path_bytes(path.filename()));
  }
  std::sort(swept.begin(), swept.end());
  EXPECT_EQ(swept, (std::vector<std::string>{ours, ours + "-effffffc-0000abcd"}));
  EXPECT_TRUE(sweep.kept.empty());
  for (const std::string& name : kept) {
    EXPECT_TRUE(fs::exists(folder_ / name)) << name;
  }
  EXPECT_EQ(files(), kept.size());

  // One whose process lives (this test's) is its own, unlocked as it is: its
  // writer may reach the folder without locks.
  const std::string live = "a.rgb10.partial-node7-" +
                           std::to_string(bitrell::frames::process_id()) + "-effffffc-0000abcd";
  put(folder_ / live, "being written");
  listed[folder_].push_back(path_of(live).native());
  EXPECT_TRUE(remove_stale_temporaries(std::span(&frame, 1), node7(), listed).removed.empty());
  EXPECT_TRUE(fs::exists(folder_ / live));
}

} // namespace
