#pragma once

// Files and console through the system's own calls: POSIX open, read, write,
// lseek and close (system_io_posix.cpp), or on Windows the wide-character calls,
// which keep any Unicode name (system_io_windows.cpp). Each call here is what it
// says, with no buffer of its own: a read or a write of the system per request
// (more only where the system delivers part of it), so a failure shows in the
// call that met it, and the system's reason for it is kept (File::error).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace bitrell {

#ifdef _WIN32
using PathChar = wchar_t; // the arguments as Windows hands them over (wmain)
#else
using PathChar = char;
#endif

/// Writes `text` to standard output at once. A console that went away (a closed
/// pipe) is no failure of the run: what cannot be written is dropped.
void console_write(std::string_view text) noexcept;
/// The same for standard error.
void error_write(std::string_view text) noexcept;

/// From now on a console that goes away (a closed pipe) does not end the
/// process, and a file-size limit shows as a failed write, not a killed process
/// (SIGPIPE and SIGXFSZ ignored, where the system has them).
void ignore_pipe_and_size_signals() noexcept;

/// What an open file is, as far as its size is concerned.
enum class FileKind : std::uint8_t {
  regular,   ///< a file of the file system: its end is its size
  block,     ///< a block device (a disk, a partition): its end is its size too
  directory, ///< opens for reading on POSIX, but holds no data
  other,     ///< a pipe, a FIFO, a terminal, a character device: no size
};

/// Whether a file of this kind has a size, so that it can be converted: a pipe
/// cannot seek, and a character device (a terminal, /dev/zero) seeks to 0
/// whatever it holds.
constexpr bool has_size(FileKind kind) noexcept {
  return kind == FileKind::regular || kind == FileKind::block;
}

/// What reserving an output's blocks came to.
enum class Reservation {
  done,        ///< the blocks are the file's, past its end
  unsupported, ///< the file system or the kind of file has no such call: go on without
  no_room,     ///< the storage is full, or the file would pass a size limit
};

/// Which file a path names, whatever the spelling or link that reached it: the
/// device and inode on POSIX, the volume and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// A file's time: seconds since 1970 (UTC; negative before) and the
/// nanoseconds past them, 0 to 999,999,999. Any time a file system keeps fits,
/// the year 2300 and 1601 included.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

/// What a path names, links followed.
struct PathInfo {
  bool exists = false;
  FileKind kind = FileKind::other;
  std::int64_t size = 0;
  FileTime modified; ///< its last modification
  FileId id;
  std::uint64_t links = 0; ///< the names it has: 0 once removed while open
};

/// The kind, size, modification time and identity of what `path` names; exists
/// is false when it names nothing (or nothing that can be looked at).
PathInfo path_info(const PathChar* path) noexcept;

/// The record that File::write_record left on the file at `path` (links
/// followed); empty when it has none, or its file system keeps none.
std::string read_record(const PathChar* path);

/// The step of the clock of the file system that holds `path`, in nanoseconds,
/// where its kind fixes one: FAT's 2 s, exFAT's 10 ms. 0 when the kind says
/// nothing of it (or the path names nothing).
std::int64_t stored_time_step(const PathChar* path) noexcept;

/// What asking for a file's lock came to.
enum class Lock {
  acquired,       ///< the lock is this open file's, until it is closed
  held_elsewhere, ///< another open file holds it
  unsupported,    ///< the file system keeps no locks (NFS without its lock manager,
                  ///< Lustre without flock, some FUSE and SMB mounts)
};

/// A file of the system, closed when the object goes, unless closed before.
class File {
public:
  File() noexcept = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Opens an existing file for reading; is_open() tells whether it did.
  static File open_for_reading(const PathChar* path) noexcept {
    return open_as(path, OpenMode::read);
  }
  /// The same, but never waits: a FIFO without a writer opens at once instead
  /// of blocking until one comes, and its reads would not wait either. For
  /// files to be read only if they have a size (has_size), which this leaves
  /// as open_for_reading does.
  static File open_for_reading_now(const PathChar* path) noexcept {
    return open_as(path, OpenMode::read_now);
  }
  /// Opens a file for writing, created if absent and truncated if present.
  static File open_for_writing(const PathChar* path) noexcept {
    return open_as(path, OpenMode::write);
  }
  /// Opens for appending, created if absent: each write lands at the end.
  static File open_for_appending(const PathChar* path) noexcept {
    return open_as(path, OpenMode::append);
  }
  /// Creates a new file for writing; fails if `path` names anything already.
  static File create_new(const PathChar* path) noexcept {
    return open_as(path, OpenMode::create_new);
  }
  /// Creates a file without a name in the folder `folder` for writing (Linux's
  /// O_TMPFILE): nothing is in the folder until link_as gives it a name, and
  /// it is gone when closed without one. Fails where the system or the folder's
  /// file system makes no such file (error() then says "not supported", or on
  /// older kernels "is a directory").
  static File create_unnamed(const PathChar* folder) noexcept;
  /// Standard input, as a file of its own (a duplicate), so that closing it
  /// leaves standard input open.
  static File standard_input() noexcept;
#ifndef _WIN32
  /// Takes `descriptor` (a pipe's end, say) as a file of its own, closed with it.
  static File adopt(int descriptor) noexcept;
#endif

  [[nodiscard]] bool is_open() const noexcept;
  [[nodiscard]] FileKind kind() const noexcept;
  /// The open file's kind, size (that of a regular file; 0 for others) and
  /// modification time, in one call; exists is false if the system could not tell.
  [[nodiscard]] PathInfo info() const noexcept;
  /// Whether `path` names this very file (by any spelling or link); false when
  /// it names nothing.
  [[nodiscard]] bool is_same_file(const PathChar* path) const noexcept;

  /// Moves to the end; the new position, or -1.
  std::int64_t seek_end() noexcept;
  /// Moves to the start; whether it did.
  bool rewind() noexcept;
  /// The read or write position, or -1.
  std::int64_t position() noexcept;

  /// Reads up to `length` bytes into `buffer`, stopping early only at the end of
  /// the file (of a pipe: its writer closed it): the bytes read, or -1 if the
  /// system failed.
  std::int64_t read(unsigned char* buffer, std::int64_t length) noexcept;
  /// Reads up to `length` bytes from `offset`, stopping early only at the end of
  /// the file: the bytes read, or -1 if the system failed. For files with a size.
  /// Where it leaves the position is the system's (POSIX leaves it, Windows
  /// moves it past the bytes read): a file read this way is read this way alone.
  std::int64_t read_at(unsigned char* buffer, std::int64_t length, std::int64_t offset) noexcept;
  /// Reads what one call of the system brings, up to `length` bytes: of a pipe,
  /// what its writer has put there; 0 at its end, -1 if the system failed.
  std::int64_t read_some(unsigned char* buffer, std::int64_t length) noexcept;
  /// Waits up to `milliseconds` (0: not at all) for a read that would not wait:
  /// whether there is one. On Windows, and for files that are always ready, true.
  bool wait_readable(int milliseconds) noexcept;
  /// Asks the system for a pipe's largest buffer (Linux: up to 1 MiB, what an
  /// unprivileged process may ask), so that its reads and its writer's writes
  /// move more at a time; nothing for other files and other systems.
  void widen_pipe() noexcept;
  /// Writes `length` bytes: the bytes the system took, all of them unless it failed
  /// part-way.
  std::int64_t write(const unsigned char* data, std::int64_t length) noexcept;
  /// Writes `first_length` bytes of `first`, then `length` of `data`, in one
  /// system call where the system gathers them (POSIX writev): the bytes the
  /// system took, all of them unless it failed part-way.
  std::int64_t write_after(const unsigned char* first, std::int64_t first_length,
                           const unsigned char* data, std::int64_t length) noexcept;

  /// Reserves the blocks for the file's first `length` bytes without changing its
  /// length (Linux's fallocate with FALLOC_FL_KEEP_SIZE), so that the writes find
  /// them ready. Unsupported elsewhere.
  Reservation reserve(std::int64_t length) noexcept;
  /// Cuts the file to `length` bytes, giving back any blocks past them.
  bool truncate(std::int64_t length) noexcept;

  /// Sets the file's modification time, to the file system's resolution (and
  /// within its range); whether it did.
  bool set_modified(FileTime modified) noexcept;
  /// Writes the file's data through to the storage (fdatasync, FlushFileBuffers);
  /// whether the system reported no failure.
  bool sync() noexcept;
  /// Takes an exclusive lock on the file without waiting (flock, LockFileEx), held
  /// until it is closed.
  Lock try_lock() noexcept;

  /// Leaves `record` (a line of text) on the file, named `path` now: an extended
  /// attribute on Linux (user.bitrell: short, so that a record of up to about
  /// 60 bytes stays in ext4's inode), an alternate data stream (:bitrell) on
  /// Windows; the file keeps it under any name it is given. False when the file
  /// system keeps none, or no more.
  bool write_record(const PathChar* path, std::string_view record) noexcept;

  /// Gives this open file, named `from` now, the name `to`, replacing what `to`
  /// names (on Windows by its handle, which a new file is opened for: others
  /// must share deleting to open it meanwhile); whether it did. A lock stays held.
  bool rename(const PathChar* from, const PathChar* to) noexcept;

  /// Gives a file made by create_unnamed the name `path`, which must name
  /// nothing yet (error() is "file exists" when it does); whether it did. Works
  /// without privileges: by /proc/self/fd where the system keeps linking by the
  /// descriptor alone to privileged processes.
  bool link_as(const PathChar* path) noexcept;

  /// Closes the file; whether the system reported no failure.
  bool close() noexcept;

  /// The system's reason for the last call on this file that failed (an open
  /// among them), none when the system gave none (a write that took no bytes
  /// without an error). Its message() is the system's own words.
  [[nodiscard]] std::error_code error() const noexcept { return error_; }

private:
  enum class OpenMode { read, write, append, create_new, read_now };
  static File open_as(const PathChar* path, OpenMode mode) noexcept;
  void fail() noexcept; // keeps the system's code of the call that just failed

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::error_code error_;
};

/// Reads `file` from where it is to its end (of a pipe: until its writer closes
/// it), appending the bytes to `content`: whether every read succeeded.
inline bool read_to_end(File& file, std::string& content) {
  unsigned char buffer[65536];
  for (;;) {
    const std::int64_t got = file.read(buffer, sizeof buffer);
    if (got < 0) {
      return false;
    }
    content.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    if (got < static_cast<std::int64_t>(sizeof buffer)) {
      return true;
    }
  }
}

} // namespace bitrell
