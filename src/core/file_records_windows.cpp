// The records an output keeps of what made it, on Windows: an alternate data
// stream beside its data, where the volume keeps named streams; and what a
// volume's file system tells of the times it can keep.

#include "system_io.hpp"

#include <string>
#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace bitrell {

namespace {

// The stream that holds a file's record, beside its data.
constexpr const wchar_t* record_stream = L":bitrell";

// The volume's file system's name ("NTFS", "FAT32", "exFAT"), empty when unknown.
std::wstring file_system_of(const PathChar* path) {
  wchar_t root[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetVolumePathNameW(path, root, MAX_PATH) == 0 ||
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH) == 0) {
    return {};
  }
  return name;
}

} // namespace

std::string read_record(const PathChar* path) {
  const std::wstring stream = std::wstring(path) + record_stream;
  const HANDLE handle = CreateFileW(stream.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {};
  }
  char value[512];
  DWORD got = 0;
  const bool read = ReadFile(handle, value, sizeof value, &got, nullptr) != 0;
  CloseHandle(handle);
  if (!read || got == sizeof value) { // too long to be ours: another record
    return read ? std::string("(not a record of this program)") : std::string();
  }
  return std::string(value, got);
}

std::int64_t stored_time_step(const PathChar* path) noexcept {
  try {
    const std::wstring name = file_system_of(path);
    if (name == L"FAT" || name == L"FAT12" || name == L"FAT16" || name == L"FAT32") {
      return 2000000000;
    }
    return name == L"exFAT" ? 10000000 : 0;
  } catch (...) { // no memory for a name: the kind is not known
    return 0;
  }
}

bool File::write_record(const PathChar* path, std::string_view record) noexcept {
  // Only where the volume keeps named streams: elsewhere (FAT, and Wine's
  // folders) the stream's name would make a file of its own.
  DWORD flags = 0;
  if (GetVolumeInformationByHandleW(handle_, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ==
          0 ||
      (flags & FILE_NAMED_STREAMS) == 0) {
    error_ = std::make_error_code(std::errc::not_supported);
    return false;
  }
  try {
    const std::wstring stream = std::wstring(path) + record_stream;
    const HANDLE handle = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      fail();
      return false;
    }
    DWORD put = 0;
    const bool written =
        WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &put, nullptr) != 0 &&
        put == record.size();
    if (!written) {
      fail();
    }
    CloseHandle(handle);
    return written;
  } catch (...) { // no memory for the stream's name
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
}

} // namespace bitrell
