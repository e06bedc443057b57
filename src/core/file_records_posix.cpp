// The records an output keeps of what made it, on POSIX systems: an extended
// attribute (user.bitrell) where the system has them (Linux); and what a
// volume's file system tells of the times it can keep.

#include "system_io.hpp"

#include <cerrno>
#include <string>
#include <sys/types.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

namespace bitrell {

#ifdef __linux__
namespace {
constexpr const char* record_name = "user.bitrell";
} // namespace

std::string read_record(const PathChar* path) {
  char value[512];
  const ssize_t length = ::getxattr(path, record_name, value, sizeof value);
  if (length < 0) {
    // Too long to be ours is another record, never the one asked for.
    return errno == ERANGE ? std::string("(not a record of this program)") : std::string();
  }
  return std::string(value, static_cast<std::size_t>(length));
}

std::int64_t stored_time_step(const PathChar* path) noexcept {
  constexpr unsigned long fat = 0x4d44;         // MSDOS_SUPER_MAGIC
  constexpr unsigned long exfat = 0x2011BAB0UL; // EXFAT_SUPER_MAGIC
  struct statfs volume;
  if (::statfs(path, &volume) != 0) {
    return 0;
  }
  const auto kind = static_cast<unsigned long>(volume.f_type);
  return kind == fat ? 2000000000 : kind == exfat ? 10000000 : 0;
}

bool File::write_record(const PathChar*, std::string_view record) noexcept {
  if (::fsetxattr(fd_, record_name, record.data(), record.size(), 0) != 0) {
    fail();
    return false;
  }
  return true;
}
#else
std::string read_record(const PathChar*) { return {}; }
std::int64_t stored_time_step(const PathChar*) noexcept { return 0; }
bool File::write_record(const PathChar*, std::string_view) noexcept { return false; }
#endif

} // namespace bitrell
