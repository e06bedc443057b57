// Files through the system's own calls, on real files: reads that stop only at
// the end, positioned reads, gathered writes, files without a name until they
// take one, locks, and what a file keeps under a new name.

#include "system_io.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using bitrell::File;

class SystemIo : public bitrell::testing::ScratchFolder {
protected:
  // Up to `length` bytes of `file` from where it is, by File::read.
  static std::string read(File& file, std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const std::int64_t got = file.read(reinterpret_cast<unsigned char*>(bytes.data()), length);
    return got < 0 ? "(failed)" : bytes.substr(0, static_cast<std::size_t>(got));
  }
  static std::string read_at(File& file, std::int64_t length, std::int64_t offset) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const std::int64_t got =
        file.read_at(reinterpret_cast<unsigned char*>(bytes.data()), length, offset);
    return got < 0 ? "(failed)" : bytes.substr(0, static_cast<std::size_t>(got));
  }
  static bool write(File& file, const std::string& bytes) {
    return file.write(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::int64_t>(bytes.size())) ==
           static_cast<std::int64_t>(bytes.size());
  }
};

#ifndef _WIN32
TEST_F(SystemIo, AReadTakesItsWholeLengthAcrossAPipesPiecesAndStopsOnlyAtItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  File reader = File::adopt(ends[0]);
  std::thread writer([&] {
    File out = File::adopt(ends[1]);
    for (const std::string piece : {"abc", "defgh", "ij"}) {
      write(out, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(read(reader, 8), "abcdefgh");
  EXPECT_EQ(read(reader, 8), "ij");
  EXPECT_EQ(read(reader, 8), "");
  writer.join();
}
#endif

TEST_F(SystemIo, APositionedReadReadsFromItsOffsetAndStopsAtTheEnd) {
  put(folder_ / "f", "0123456789");
  File file = File::open_for_reading((folder_ / "f").c_str());
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(read(file, 3), "012");
  const struct {
    std::int64_t length, offset;
    const char* bytes;
  } cases[] = {{4, 5, "5678"}, {10, 7, "789"}, {4, 10, ""}, {4, 99, ""}, {0, 2, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes at " + std::to_string(c.offset));
    EXPECT_EQ(read_at(file, c.length, c.offset), c.bytes);
#ifndef _WIN32 // Windows moves the position past what it read
    EXPECT_EQ(file.position(), 3);
#endif
  }
}

TEST_F(SystemIo, AGatheredWriteWritesItsTwoPartsInTurn) {
  const std::string head = "head", body = "and its body";
  for (const std::int64_t head_bytes : {4, 0}) {
    File file = File::open_for_writing((folder_ / "f").c_str());
    const auto* first = reinterpret_cast<const unsigned char*>(head.data());
    const auto* data = reinterpret_cast<const unsigned char*>(body.data());
    EXPECT_EQ(file.write_after(first, head_bytes, data, 12), head_bytes + 12);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(content(folder_ / "f"), head.substr(0, static_cast<std::size_t>(head_bytes)) + body);
  }
}

TEST_F(SystemIo, AnOpenThatFailsKeepsTheSystemsReason) {
  put(folder_ / "f", "x");
  EXPECT_EQ(File::open_for_reading_now((folder_ / "none").c_str()).error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(File::create_new((folder_ / "f").c_str()).error(), std::errc::file_exists);
  EXPECT_EQ(content(folder_ / "f"), "x");
}

TEST_F(SystemIo, AFileWithoutANameIsInItsFolderOnlyOnceItTakesOne) {
  File file = File::create_unnamed(folder_.c_str());
#ifdef _WIN32
  EXPECT_EQ(file.error(), std::errc::not_supported);
#else
  if (!file.is_open()) {
    GTEST_SKIP() << "this folder's file system makes no file without a name: "
                 << file.error().message();
  }
  ASSERT_TRUE(write(file, "whole"));
  EXPECT_EQ(files(), 0U);
  ASSERT_TRUE(file.link_as((folder_ / "a").c_str())) << file.error().message();
  EXPECT_EQ(files(), 1U);
  EXPECT_EQ(content(folder_ / "a"), "whole");
  // A name that is taken is never replaced by a link.
  File other = File::create_unnamed(folder_.c_str());
  ASSERT_TRUE(write(other, "other"));
  EXPECT_FALSE(other.link_as((folder_ / "a").c_str()));
  EXPECT_EQ(other.error(), std::errc::file_exists);
  ASSERT_TRUE(other.close());
  EXPECT_EQ(files(), 1U);
  EXPECT_EQ(content(folder_ / "a"), "whole");
#endif
}

TEST_F(SystemIo, ALockIsHeldUntilItsFileCloses) {
  put(folder_ / "f", "x");
  File first = File::open_for_reading((folder_ / "f").c_str());
  File second = File::open_for_reading((folder_ / "f").c_str());
  const bitrell::Lock lock = first.try_lock();
  if (lock == bitrell::Lock::unsupported) {
    GTEST_SKIP() << "this folder's file system keeps no locks";
  }
  ASSERT_EQ(lock, bitrell::Lock::acquired);
  EXPECT_EQ(second.try_lock(), bitrell::Lock::held_elsewhere);
  ASSERT_TRUE(first.close());
  EXPECT_EQ(second.try_lock(), bitrell::Lock::acquired);
}

TEST_F(SystemIo, AFileKeepsItsTimeAndRecordUnderANewName) {
  const fs::path from = folder_ / "f.partial", to = folder_ / "f";
  put(to, "the old file");
  File file = File::open_for_writing(from.c_str());
  ASSERT_TRUE(write(file, "new"));
  const bitrell::FileTime time{1234567890, 123456700}; // Windows keeps 100 ns steps
  ASSERT_TRUE(file.set_modified(time));
  const bool recorded = file.write_record(from.c_str(), "made by a test");
  ASSERT_TRUE(file.rename(from.c_str(), to.c_str())) << file.error().message();
  EXPECT_TRUE(file.is_same_file(to.c_str()));
  EXPECT_TRUE(file.is_same_file((folder_ / "." / "f").c_str()));
  EXPECT_FALSE(file.is_same_file(from.c_str()));
  ASSERT_TRUE(file.close());
  const bitrell::PathInfo info = bitrell::path_info(to.c_str());
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(info.modified, time);
  EXPECT_EQ(content(to), "new");
  if (recorded) {
    EXPECT_EQ(bitrell::read_record(to.c_str()), "made by a test");
  }
  EXPECT_FALSE(bitrell::path_info(from.c_str()).exists);
}

} // namespace
