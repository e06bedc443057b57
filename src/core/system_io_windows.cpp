#include "system_io.hpp"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h> // _write: standard streams through the C runtime, whose text mode ends lines in CR LF
#include <windows.h>

namespace bitrell {

namespace {

// Reads and writes go in pieces that a DWORD, or _write's unsigned count, can hold.
template <class Count> DWORD piece_of(Count remaining) noexcept {
  constexpr Count max_transfer = 1 << 30;
  return static_cast<DWORD>(remaining > max_transfer ? max_transfer : remaining);
}

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const int written = _write(fd, text.data(), piece_of(text.size()));
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::int64_t move_to(HANDLE handle, std::int64_t offset, DWORD from) noexcept {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  return SetFilePointerEx(handle, distance, &now, from) != 0 ? now.QuadPart : -1;
}

// FILETIME counts 100 ns steps from 1601; these are the steps up to 1970.
constexpr std::int64_t filetime_of_1970 = 116444736000000000;

std::uint64_t joined(DWORD high, DWORD low) noexcept {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

PathInfo info_of(const BY_HANDLE_FILE_INFORMATION& data) noexcept {
  PathInfo info;
  info.exists = true;
  info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                      : FileKind::regular;
  info.size = static_cast<std::int64_t>(joined(data.nFileSizeHigh, data.nFileSizeLow));
  const auto ticks = static_cast<std::int64_t>(
      joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
  // Counted in whole seconds and the 100 ns steps past them, so that no time
  // Windows keeps (to the year 30828) passes what 64 bits of nanoseconds hold.
  std::int64_t seconds = (ticks - filetime_of_1970) / 10000000;
  std::int64_t steps = (ticks - filetime_of_1970) % 10000000;
  if (steps < 0) { // before 1970: the steps count up from the second below
    --seconds;
    steps += 10000000;
  }
  info.modified = {seconds, static_cast<std::int32_t>(steps * 100)};
  info.id = {data.dwVolumeSerialNumber, joined(data.nFileIndexHigh, data.nFileIndexLow)};
  info.links = data.nNumberOfLinks;
  return info;
}

} // namespace

void console_write(std::string_view text) noexcept { write_all(1, text); }
void error_write(std::string_view text) noexcept { write_all(2, text); }

// Windows has neither signal: a closed pipe fails the write, and there is no
// file-size limit of a process.
void ignore_pipe_and_size_signals() noexcept {}

PathInfo path_info(const PathChar* path) noexcept {
  // Opened for no access at all, which neither reads the file nor stands in the
  // way of anyone else's use of it, for the identity that only a handle gives.
  const HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {};
  }
  BY_HANDLE_FILE_INFORMATION data;
  const bool known = GetFileInformationByHandle(handle, &data) != 0;
  CloseHandle(handle);
  return known ? info_of(data) : PathInfo{};
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::exchange(other.error_, {})) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::exchange(other.error_, {});
  }
  return *this;
}

File::~File() { close(); }

void File::fail() noexcept {
  error_ = std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

File File::standard_input() noexcept {
  File file;
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0) {
    file.fail();
  } else {
    file.handle_ = copy;
  }
  return file;
}

File File::open_as(const PathChar* path, OpenMode mode) noexcept {
  // A read that must not wait opens as any read does: a Windows named pipe is
  // not a name in a folder of frames.
  // A new file (a temporary output) may be renamed by its handle: DELETE access.
  static constexpr DWORD access[] = {GENERIC_READ, GENERIC_WRITE, FILE_APPEND_DATA,
                                     GENERIC_WRITE | DELETE, GENERIC_READ};
  static constexpr DWORD disposition[] = {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, CREATE_NEW,
                                          OPEN_EXISTING};
  const auto m = static_cast<int>(mode);
  File file;
  const HANDLE handle = CreateFileW(path, access[m], FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    disposition[m], FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file.fail();
  } else {
    file.handle_ = handle;
  }
  return file;
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

FileKind File::kind() const noexcept {
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  return GetFileType(handle_) == FILE_TYPE_DISK ? FileKind::regular : FileKind::other;
}

PathInfo File::info() const noexcept {
  BY_HANDLE_FILE_INFORMATION data;
  if (GetFileType(handle_) != FILE_TYPE_DISK || GetFileInformationByHandle(handle_, &data) == 0) {
    return {};
  }
  return info_of(data);
}

bool File::is_same_file(const PathChar* path) const noexcept {
  const HANDLE other = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION theirs;
  const bool same = GetFileInformationByHandle(handle_, &mine) != 0 &&
                    GetFileInformationByHandle(other, &theirs) != 0 &&
                    mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                    mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                    mine.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(other);
  return same;
}

std::int64_t File::seek_end() noexcept { return move_to(handle_, 0, FILE_END); }
bool File::rewind() noexcept { return move_to(handle_, 0, FILE_BEGIN) == 0; }
std::int64_t File::position() noexcept { return move_to(handle_, 0, FILE_CURRENT); }

namespace {

// Reads until `length` bytes or the end: `one_read(done, got)` makes one
// ReadFile after the `done` bytes read so far. A read that fails with
// `end_error` (a pipe whose writer closed it, an offset past a file's end)
// meets the end. The bytes read, or -1 with the system's code left for fail().
template <class OneRead>
std::int64_t read_until(std::int64_t length, DWORD end_error, OneRead one_read) noexcept {
  std::int64_t done = 0;
  while (done < length) {
    DWORD got = 0;
    if (!one_read(done, got)) {
      if (GetLastError() == end_error) {
        break;
      }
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
  const std::int64_t done = read_until(length, ERROR_BROKEN_PIPE, [&](std::int64_t at, DWORD& got) {
    return ReadFile(handle_, buffer + at, piece_of(length - at), &got, nullptr) != 0;
  });
  if (done < 0) {
    fail();
  }
  return done;
}

std::int64_t File::read_at(unsigned char* buffer, std::int64_t length,
                           std::int64_t offset) noexcept {
  const std::int64_t done = read_until(length, ERROR_HANDLE_EOF, [&](std::int64_t at, DWORD& got) {
    OVERLAPPED place{};
    const auto position = static_cast<std::uint64_t>(offset + at);
    place.Offset = static_cast<DWORD>(position);
    place.OffsetHigh = static_cast<DWORD>(position >> 32);
    return ReadFile(handle_, buffer + at, piece_of(length - at), &got, &place) != 0;
  });
  if (done < 0) {
    fail();
  }
  return done;
}

std::int64_t File::read_some(unsigned char* buffer, std::int64_t length) noexcept {
  DWORD got = 0;
  if (ReadFile(handle_, buffer, piece_of(length), &got, nullptr) == 0) {
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      return 0; // a pipe's writer closed its end: the pipe's end
    }
    fail();
    return -1;
  }
  return got;
}

// A read from an anonymous pipe cannot be waited on with a time limit: it waits
// in the read itself.
bool File::wait_readable(int) noexcept { return true; }

void File::widen_pipe() noexcept {} // a pipe's buffer is set by its maker

std::int64_t File::write(const unsigned char* data, std::int64_t length) noexcept {
  std::int64_t done = 0;
  while (done < length) {
    DWORD put = 0;
    if (WriteFile(handle_, data + done, piece_of(length - done), &put, nullptr) == 0) {
      fail();
      break;
    }
    if (put == 0) {
      error_.clear();
      break;
    }
    done += put;
  }
  return done;
}

std::int64_t File::write_after(const unsigned char* first, std::int64_t first_length,
                               const unsigned char* data, std::int64_t length) noexcept {
  const std::int64_t done = write(first, first_length);
  return done < first_length ? done : done + write(data, length);
}

Reservation File::reserve(std::int64_t) noexcept { return Reservation::unsupported; }

bool File::truncate(std::int64_t length) noexcept {
  return move_to(handle_, length, FILE_BEGIN) == length && SetEndOfFile(handle_) != 0;
}

bool File::set_modified(FileTime modified) noexcept {
  const std::int64_t ticks =
      modified.seconds * 10000000 + modified.nanoseconds / 100 + filetime_of_1970;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  if (SetFileTime(handle_, nullptr, nullptr, &written) == 0) {
    fail();
    return false;
  }
  return true;
}

bool File::sync() noexcept {
  if (FlushFileBuffers(handle_) == 0) {
    fail();
    return false;
  }
  return true;
}

Lock File::try_lock() noexcept {
  OVERLAPPED from_the_start{};
  if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &from_the_start) != 0) {
    return Lock::acquired;
  }
  fail();
  return GetLastError() == ERROR_LOCK_VIOLATION ? Lock::held_elsewhere : Lock::unsupported;
}

File File::create_unnamed(const PathChar*) noexcept {
  File file; // Windows has no file without a name: temporaries are named
  file.error_ = std::make_error_code(std::errc::not_supported);
  return file;
}

bool File::link_as(const PathChar*) noexcept {
  error_ = std::make_error_code(std::errc::not_supported);
  return false;
}

bool File::rename(const PathChar*, const PathChar* to) noexcept {
  // The new name as a full path: the system reads a relative one from the
  // process's current folder.
  std::vector<wchar_t> full;
  try {
    DWORD length = GetFullPathNameW(to, 0, nullptr, nullptr);
    full.resize(length + 1);
    length = GetFullPathNameW(to, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
      fail();
      return false;
    }
    full.resize(length);
  } catch (...) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
  // FILE_RENAME_INFO ends in the new name: room for it after the structure.
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t);
  std::vector<unsigned char> block;
  try {
    block.resize(bytes);
  } catch (...) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::char_traits<wchar_t>::copy(info->FileName, full.data(), full.size());
  info->FileName[full.size()] = L'\0';
  if (SetFileInformationByHandle(handle_, FileRenameInfo, info, static_cast<DWORD>(bytes)) == 0) {
    fail();
    return false;
  }
  return true;
}

bool File::close() noexcept {
  if (handle_ == nullptr) {
    return true;
  }
  if (CloseHandle(std::exchange(handle_, nullptr)) == 0) {
    fail();
    return false;
  }
  return true;
}

} // namespace bitrell
