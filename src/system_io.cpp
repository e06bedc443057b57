/*
 * Wraps one system file handle, a HANDLE on Windows and a descriptor elsewhere, in a File that can
 * be moved and that closes itself. Both halves report alike: a failed read or seek gives -1, the
 * end of the file a short read, and a failed write a short count. A File that failed to open holds
 * the same empty value as a closed one, so is_open has one thing to test.
 */
#include "system_io.hpp"

#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h> // _write: standard output through the C runtime, whose text mode ends lines in CR LF
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bitrell {

// The source is left empty, so its destructor has nothing to close.
File::File(File&& other) noexcept
#ifdef _WIN32
    : handle_(std::exchange(other.handle_, nullptr)){}
#else
    : fd_(std::exchange(other.fd_, -1)) {
}
#endif

      File
      & File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the handle it is meant to keep.
  if (this != &other) {
    close();
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

// The result of close is dropped here; a caller who must know that closing failed calls close
// itself first.
File::~File() { close(); }

#ifdef _WIN32

namespace {

// Reads and writes go in pieces that a DWORD, or _write's unsigned count, can hold.
constexpr std::int64_t max_transfer = 1 << 30;

} // namespace

// A failure ends the output silently, since the caller gets no result to check.
void console_write(std::string_view text) noexcept {
  while (!text.empty()) {
    const auto piece = static_cast<unsigned>(
        text.size() > static_cast<std::size_t>(max_transfer) ? max_transfer : text.size());
    const int written = _write(1, text.data(), piece);
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

File File::open_for_reading(const PathChar* path) noexcept {
  File file;
  const HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW fails with INVALID_HANDLE_VALUE, which is not null: storing it would make is_open
  // say yes.
  if (handle != INVALID_HANDLE_VALUE) {
    file.handle_ = handle;
  }
  return file;
}

File File::open_for_writing(const PathChar* path) noexcept {
  File file;
  // CREATE_ALWAYS empties an existing file at once, so checks on the output path, such as
  // is_same_file, must come before this call.
  const HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    file.handle_ = handle;
  }
  return file;
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

FileKind File::kind() const noexcept {
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  return GetFileType(handle_) == FILE_TYPE_DISK ? FileKind::regular : FileKind::other;
}

bool File::is_same_file(const PathChar* path) const noexcept {
  // Asks for no access, as only the file's identity is read; the backup flag lets a directory open
  // too. A path that does not open counts as a different file.
  const HANDLE other = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION theirs;
  // Volume and file index together identify a file, so two spellings of a path or two hard links
  // compare equal.
  const bool same = GetFileInformationByHandle(handle_, &mine) != 0 &&
                    GetFileInformationByHandle(other, &theirs) != 0 &&
                    mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                    mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                    mine.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(other);
  return same;
}

namespace {

// Gives the new position counted from the start of the file, or -1; an offset of 0 from
// FILE_CURRENT just asks where the file stands.
std::int64_t move_to(HANDLE handle, std::int64_t offset, DWORD from) noexcept {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  return SetFilePointerEx(handle, distance, &now, from) != 0 ? now.QuadPart : -1;
}

} // namespace

std::int64_t File::seek_end() noexcept { return move_to(handle_, 0, FILE_END); }
bool File::rewind() noexcept { return move_to(handle_, 0, FILE_BEGIN) == 0; }
std::int64_t File::position() noexcept { return move_to(handle_, 0, FILE_CURRENT); }

// Reads on until length bytes or the end of the file, so a short count means the end. An error
// gives -1 even when earlier pieces arrived. A request of 2.5 GiB goes as 1, 1 and 0.5 GiB.
std::int64_t File::read(unsigned char* buffer, std::int64_t length) noexcept {
  std::int64_t done = 0;
  while (done < length) {
    const DWORD piece =
        static_cast<DWORD>(length - done > max_transfer ? max_transfer : length - done);
    DWORD got = 0;
    if (ReadFile(handle_, buffer + done, piece, &got, nullptr) == 0) {
      return -1;
    }
    // Success with no bytes is how ReadFile marks the end of a file.
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

std::int64_t File::write(const unsigned char* data, std::int64_t length) noexcept {
  std::int64_t done = 0;
  while (done < length) {
    const DWORD piece =
        static_cast<DWORD>(length - done > max_transfer ? max_transfer : length - done);
    DWORD put = 0;
    // A write that takes nothing must also stop the loop, or it would spin forever.
    if (WriteFile(handle_, data + done, piece, &put, nullptr) == 0 || put == 0) {
      break;
    }
    done += put;
  }
  return done;
}

Reservation File::reserve(std::int64_t) noexcept { return Reservation::unsupported; }

// The end is set at the file pointer, so the pointer is moved first and stays at length
// afterwards; the POSIX ftruncate leaves it where it was.
bool File::truncate(std::int64_t length) noexcept {
  return move_to(handle_, length, FILE_BEGIN) == length && SetEndOfFile(handle_) != 0;
}

bool File::close() noexcept {
  if (handle_ == nullptr) {
    return true;
  }
  // Emptied before the result is known, so a second close returns true and cannot close the handle
  // twice.
  return CloseHandle(std::exchange(handle_, nullptr)) != 0;
}

#else

void console_write(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    // A signal that arrives before any byte is written fails the call with EINTR; nothing was
    // lost, so the same text is tried again.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

int open_retrying(const char* path, int flags) noexcept {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs this process starts. The mode matters only
    // when the file is created, and the umask narrows it.
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

File File::open_for_reading(const PathChar* path) noexcept {
  File file;
  // A failed open gives -1, the empty value, so it needs no test here.
  file.fd_ = open_retrying(path, O_RDONLY);
  return file;
}

File File::open_for_writing(const PathChar* path) noexcept {
  File file;
  file.fd_ = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC);
  return file;
}

bool File::is_open() const noexcept { return fd_ >= 0; }

FileKind File::kind() const noexcept {
  struct stat status;
  if (::fstat(fd_, &status) != 0) {
    return FileKind::other;
  }
  if (S_ISREG(status.st_mode)) {
    return FileKind::regular;
  }
  if (S_ISBLK(status.st_mode)) {
    return FileKind::block;
  }
  return S_ISDIR(status.st_mode) ? FileKind::directory : FileKind::other;
}

// stat follows symbolic links, so a link to the open file counts as the same file.
bool File::is_same_file(const PathChar* path) const noexcept {
  struct stat mine;
  struct stat theirs;
  return ::fstat(fd_, &mine) == 0 && ::stat(path, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

std::int64_t File::seek_end() noexcept { return ::lseek(fd_, 0, SEEK_END); }
bool File::rewind() noexcept { return ::lseek(fd_, 0, SEEK_SET) == 0; }
std::int64_t File::position() noexcept { return ::lseek(fd_, 0, SEEK_CUR); }

std::int64_t File::read(unsigned char* buffer, std::int64_t length) noexcept {
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd_, buffer + done, static_cast<std::size_t>(length - done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Bytes already read in this call are not reported: after -1 the buffer's contents are of
    // unknown length.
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

std::int64_t File::write(const unsigned char* data, std::int64_t length) noexcept {
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t put = ::write(fd_, data + done, static_cast<std::size_t>(length - done));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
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
    // KEEP_SIZE sets blocks aside without changing the file's length, so the length still tells
    // only what was written.
    status = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, length);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    return Reservation::done;
  }
  // Only a full disk or a file too large is a real refusal; other errors, such as a file system
  // without fallocate, mean no more than that nothing was reserved.
  return errno == ENOSPC || errno == EFBIG ? Reservation::no_room : Reservation::unsupported;
#else
  static_cast<void>(length);
  return Reservation::unsupported;
#endif
}

bool File::truncate(std::int64_t length) noexcept { return ::ftruncate(fd_, length) == 0; }

bool File::close() noexcept {
  if (fd_ < 0) {
    return true;
  }
  // The descriptor is gone whatever close reports, even EINTR, on Linux: never retry.
  return ::close(std::exchange(fd_, -1)) == 0;
}

#endif

} // namespace bitrell
