#include "system_io.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace bitrell {

namespace {

// One write may take only part of the text, so the view shrinks from the front by what was taken
// until it is empty. Any error but an interruption ends the loop and drops the rest.
void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

int open_retrying(const char* path, int flags) noexcept {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from programs this process starts. The mode 0666 counts only
    // when the call creates the file, and the process's umask reduces it.
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileKind kind_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) {
    return FileKind::regular;
  }
  if (S_ISBLK(mode)) {
    return FileKind::block;
  }
  // Pipes, sockets and character devices all end as other, which has_size rejects.
  return S_ISDIR(mode) ? FileKind::directory : FileKind::other;
}

PathInfo info_of(const struct stat& status) noexcept {
  PathInfo info;
  info.exists = true;
  info.kind = kind_of(status.st_mode);
  info.size = status.st_size;
  info.modified = {static_cast<std::int64_t>(status.st_mtim.tv_sec),
                   static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
  // Both numbers are needed, since inode numbers are unique only within one device.
  info.id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  info.links = static_cast<std::uint64_t>(status.st_nlink);
  return info;
}

} // namespace

void console_write(std::string_view text) noexcept { write_all(STDOUT_FILENO, text); }
void error_write(std::string_view text) noexcept { write_all(STDERR_FILENO, text); }

void ignore_pipe_and_size_signals() noexcept {
  // With the signals ignored, the write itself fails instead: with EPIPE on a closed pipe, with
  // EFBIG past the size limit. The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

PathInfo path_info(const PathChar* path) noexcept {
  struct stat status;
  return ::stat(path, &status) == 0 ? info_of(status) : PathInfo{};
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, {})) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a file to itself would close the descriptor it is meant to keep.
  // Whatever closing the old file reports is replaced by the other's error.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, {});
  }
  return *this;
}

File::~File() { close(); }

void File::fail() noexcept { error_ = std::error_code(errno, std::generic_category()); }

File File::standard_input() noexcept {
  File file;
  // The duplicate shares its position with standard input, so reading or seeking through one moves
  // the other.
  file.fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (file.fd_ < 0) {
    file.fail();
  }
  return file;
}

// Ownership passes to the File, so the caller must not close the descriptor as well. Its flags
// stay as they are.
File File::adopt(int descriptor) noexcept {
  File file;
  file.fd_ = descriptor;
  return file;
}

File File::open_as(const PathChar* path, OpenMode mode) noexcept {
  // Indexed by OpenMode, so the entries must keep the order of its enumerators: create_new is 3
  // and picks the O_EXCL entry. Reordering either alone could truncate a file that was meant to be
  // read.
  static constexpr int flags[] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC,
                                  O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_EXCL,
                                  O_RDONLY | O_NONBLOCK};
  File file;
  file.fd_ = open_retrying(path, flags[static_cast<int>(mode)]);
  if (file.fd_ < 0) {
    file.fail();
  }
  return file;
}

File File::create_unnamed(const PathChar* folder) noexcept {
  File file;
#ifdef O_TMPFILE
  file.fd_ = open_retrying(folder, O_WRONLY | O_TMPFILE);
  if (file.fd_ < 0) {
    file.fail();
  }
#else
  (void)folder;
  file.error_ = std::make_error_code(std::errc::not_supported);
#endif
  return file;
}

bool File::is_open() const noexcept { return fd_ >= 0; }

FileKind File::kind() const noexcept {
  // Without an open descriptor fstat fails, and the answer is other, a kind without a size.
  struct stat status;
  return ::fstat(fd_, &status) == 0 ? kind_of(status.st_mode) : FileKind::other;
}

PathInfo File::info() const noexcept {
  struct stat status;
  return ::fstat(fd_, &status) == 0 ? info_of(status) : PathInfo{};
}

bool File::is_same_file(const PathChar* path) const noexcept {
  struct stat mine;
  struct stat theirs;
  return ::fstat(fd_, &mine) == 0 && ::stat(path, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

// What cannot seek, such as a pipe, gives lseek's -1.
std::int64_t File::seek_end() noexcept { return ::lseek(fd_, 0, SEEK_END); }
bool File::rewind() noexcept { return ::lseek(fd_, 0, SEEK_SET) == 0; }
std::int64_t File::position() noexcept { return ::lseek(fd_, 0, SEEK_CUR); }

namespace {

// Reads until `length` bytes or the end: `one_read(done)` makes one system
// read after the `done` bytes read so far. The bytes read, or -1 with errno
// left for fail().
template <class OneRead> std::int64_t read_until(std::int64_t length, OneRead one_read) noexcept {
  // A system read may bring less than asked: for 100 bytes it may give 60, then 40, and `done`
  // goes 0, 60, 100. A failure returns -1 even after some bytes arrived, so the caller cannot tell
  // how much of the buffer was filled.
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t got = one_read(done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

} // namespace

std::int64_t File::read(unsigned char* buffer, std::int64_t length) noexcept {
  const std::int64_t done = read_until(length, [&](std::int64_t at) {
    return ::read(fd_, buffer + at, static_cast<std::size_t>(length - at));
  });
  if (done < 0) {
    fail();
  }
  return done;
}

std::int64_t File::read_at(unsigned char* buffer, std::int64_t length,
                           std::int64_t offset) noexcept {
  // pread leaves the file's position alone, so these reads do not disturb a sequential read() on
  // the same file.
  const std::int64_t done = read_until(length, [&](std::int64_t at) {
    return ::pread(fd_, buffer + at, static_cast<std::size_t>(length - at),
                   static_cast<off_t>(offset + at));
  });
  if (done < 0) {
    fail();
  }
  return done;
}

std::int64_t File::read_some(unsigned char* buffer, std::int64_t length) noexcept {
  // Repeats only after an interruption; a short read is returned as it is, not filled up.
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(length));
    if (got >= 0) {
      return got;
    }
    if (errno != EINTR) {
      fail();
      return -1;
    }
  }
}

bool File::wait_readable(int milliseconds) noexcept {
  pollfd ready{fd_, POLLIN, 0};
  // An end, a hang-up or an error is ready too: the read tells which. A signal
  // ends the wait as not ready, so that the caller looks at why it came.
  const int events = ::poll(&ready, 1, milliseconds);
  // A timeout gives 0 events and so false. A failure of poll other than an interruption counts as
  // ready, so that the caller goes on to the read.
  return events > 0 || (events < 0 && errno != EINTR);
}

void File::widen_pipe() noexcept {
#ifdef F_SETPIPE_SZ
  // Refused for what is not a pipe, and beyond the system's limit: kept as it is.
  ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
#endif
}

std::int64_t File::write(const unsigned char* data, std::int64_t length) noexcept {
  return write_after(nullptr, 0, data, length);
}

std::int64_t File::write_after(const unsigned char* first, std::int64_t first_length,
                               const unsigned char* data, std::int64_t length) noexcept {
  const std::int64_t total = first_length + length;
  std::int64_t done = 0;
  while (done < total) {
    // While some of `first` is left, both go in one call; then the rest of `data`.
    ssize_t put = 0;
    if (done < first_length) {
      iovec pieces[2] = {
          {const_cast<unsigned char*>(first + done), static_cast<std::size_t>(first_length - done)},
          {const_cast<unsigned char*>(data), static_cast<std::size_t>(length)}};
      put = ::writev(fd_, pieces, 2);
    } else {
      put = ::write(fd_, data + (done - first_length), static_cast<std::size_t>(total - done));
    }
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      if (put < 0) {
        fail();
      } else {
        error_.clear();
      }
      break;
    }
    done += put;
  }
  return done;
}

Reservation File::reserve(std::int64_t length) noexcept {
#ifdef __linux__
  int status;
  do {
    status = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, length);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    return Reservation::done;
  }
  // Only a lack of room counts as a failure and is recorded. Other errors, such as EOPNOTSUPP, or
  // EINVAL for a length of 0, come back as unsupported and leave error_ untouched.
  if (errno == ENOSPC || errno == EFBIG) {
    fail();
    return Reservation::no_room;
  }
  return Reservation::unsupported;
#else
  static_cast<void>(length);
  return Reservation::unsupported;
#endif
}

bool File::truncate(std::int64_t length) noexcept { return ::ftruncate(fd_, length) == 0; }

bool File::set_modified(FileTime modified) noexcept {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, and the seconds beside it are ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified.seconds);
  times[1].tv_nsec = static_cast<long>(modified.nanoseconds);
  if (::futimens(fd_, times) != 0) {
    fail();
    return false;
  }
  return true;
}

bool File::sync() noexcept {
#if defined(__APPLE__)
  const int status = ::fsync(fd_); // macOS has no fdatasync
#else
  const int status = ::fdatasync(fd_);
#endif
  if (status != 0) {
    fail();
    return false;
  }
  return true;
}

Lock File::try_lock() noexcept {
  int status;
  do {
    // LOCK_NB makes a taken lock fail with EWOULDBLOCK at once instead of waiting. The lock
    // belongs to the open file, not the process, so a second open of the same file conflicts even
    // here.
    status = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    return Lock::acquired;
  }
  // Recorded for held_elsewhere too, so error() is set even when another holder is an expected
  // answer. errno is still intact for the test below.
  fail();
  // Anything but "taken by another" (ENOLCK, ENOSYS, EOPNOTSUPP and the like)
  // says that the file system has no locks to give.
  return errno == EWOULDBLOCK ? Lock::held_elsewhere : Lock::unsupported;
}

bool File::rename(const PathChar* from, const PathChar* to) noexcept {
  // Works on names alone: the descriptor stays on the same file, so its lock and later writes
  // follow it to the new name. Both names must lie on one file system, or the call fails with
  // EXDEV.
  if (::rename(from, to) != 0) {
    fail();
    return false;
  }
  return true;
}

bool File::link_as(const PathChar* path) noexcept {
#ifdef O_TMPFILE
  // Linking by the descriptor alone (AT_EMPTY_PATH) takes a privilege
  // (CAP_DAC_READ_SEARCH); without it the system answers ENOENT, and the
  // descriptor's name under /proc serves, from then on at once.
  static std::atomic<bool> by_proc{false};
  if (!by_proc.load(std::memory_order_relaxed)) {
    if (::linkat(fd_, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) {
      return true;
    }
    if (errno != ENOENT && errno != EPERM) {
      fail();
      return false;
    }
  }
  char own[40];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, own, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
    fail();
    return false;
  }
  by_proc.store(true, std::memory_order_relaxed);
  return true;
#else
  (void)path;
  error_ = std::make_error_code(std::errc::not_supported);
  return false;
#endif
}

bool File::close() noexcept {
  // Closing again, or closing a file that never opened, succeeds and does nothing, so the
  // destructor may follow an explicit close().
  if (fd_ < 0) {
    return true;
  }
  // The descriptor is gone whatever close reports, even EINTR, on Linux: never retry.
  if (::close(std::exchange(fd_, -1)) != 0) {
    fail();
    return false;
  }
  return true;
}

} // namespace bitrell
