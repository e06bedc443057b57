// Loaded into the tool with LD_PRELOAD by the end-to-end tests (never part of the
// tool): makes reads, writes and the closing of regular files fail on cue, so
// that every failure after both files are open can be provoked deterministically.
//
//   BITRELL_FAULT_READ_ERROR_AT=N   a read starting at offset N fails (EIO)
//   BITRELL_FAULT_SHRINK_TO=N       reads see the file end at offset N
//   BITRELL_FAULT_WRITE_ERROR_AT=N  writes stop at offset N: the one that crosses
//                                   it is cut short there, the next fails (EIO)
//   BITRELL_FAULT_CLOSE_ERROR=1     closing a file open for writing fails (EIO)
//   BITRELL_FAULT_GROW_BY=N         before the first read, N bytes of 0xFF are
//                                   appended to the file being read
//   BITRELL_FAULT_NO_MEMORY=1       blocks of 1 MiB or more cannot be allocated

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class Fn> Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// -1 when the variable is not set.
off_t setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? static_cast<off_t>(std::strtoll(value, nullptr, 10)) : -1;
}

// Only regular files are touched; the console and the loader's reads pass through.
bool regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

off_t offset(int fd) { return lseek(fd, 0, SEEK_CUR); }

// Appends `bytes` bytes of 0xFF to the file open as `fd`, through a second
// descriptor of its own.
void grow(int fd, off_t bytes) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int appender = open(path, O_WRONLY | O_APPEND);
  if (appender < 0) {
    std::abort();
  }
  char ones[4096];
  std::memset(ones, 0xff, sizeof ones);
  for (off_t left = bytes; left > 0;) {
    const auto n = static_cast<size_t>(left < off_t{sizeof ones} ? left : off_t{sizeof ones});
    if (write(appender, ones, n) != static_cast<ssize_t>(n)) {
      std::abort();
    }
    left -= static_cast<off_t>(n);
  }
  close(appender);
}

// How much of a `count`-byte write at the current offset may pass, or -1 to fail.
ssize_t allowed_write(int fd, size_t count) {
  const off_t stop = setting("BITRELL_FAULT_WRITE_ERROR_AT");
  if (stop < 0 || !regular(fd)) {
    return static_cast<ssize_t>(count);
  }
  const off_t room = stop - offset(fd);
  if (room <= 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(static_cast<size_t>(room) < count ? static_cast<size_t>(room)
                                                                : count);
}

} // namespace

namespace {
bool large_block_refused(size_t bytes) {
  return bytes >= (size_t{1} << 20) && setting("BITRELL_FAULT_NO_MEMORY") == 1;
}
} // namespace

// The next allocator may be glibc's or a sanitizer's: whichever it is also frees.
extern "C" void* calloc(size_t count, size_t size) {
  static const auto real = next<void* (*)(size_t, size_t)>("calloc");
  if (large_block_refused(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(count, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  static const auto real = next<void* (*)(size_t, size_t)>("aligned_alloc");
  if (large_block_refused(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(alignment, size);
}

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (regular(fd)) {
    static bool grown = false;
    if (const off_t bytes = setting("BITRELL_FAULT_GROW_BY"); bytes > 0 && !grown) {
      grown = true;
      grow(fd, bytes);
    }
    const off_t at = offset(fd);
    if (at == setting("BITRELL_FAULT_READ_ERROR_AT")) {
      errno = EIO;
      return -1;
    }
    const off_t end = setting("BITRELL_FAULT_SHRINK_TO");
    if (end >= 0) {
      const off_t left = end > at ? end - at : 0;
      if (static_cast<size_t>(left) < count) {
        count = static_cast<size_t>(left);
      }
    }
  }
  return real(fd, buf, count);
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t allowed = allowed_write(fd, count);
  return allowed < 0 ? -1 : real(fd, buf, static_cast<size_t>(allowed));
}

extern "C" ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  size_t total = 0;
  for (int i = 0; i < iovcnt; ++i) {
    total += iov[i].iov_len;
  }
  const ssize_t allowed = allowed_write(fd, total);
  if (allowed < 0) {
    return -1;
  }
  if (static_cast<size_t>(allowed) == total) {
    return real(fd, iov, iovcnt);
  }
  // Cut short: write the first `allowed` bytes of the vector, one piece at a time.
  size_t left = static_cast<size_t>(allowed);
  ssize_t done = 0;
  for (int i = 0; i < iovcnt && left > 0; ++i) {
    const size_t part = iov[i].iov_len < left ? iov[i].iov_len : left;
    const ssize_t n = write(fd, iov[i].iov_base, part);
    if (n < 0) {
      return done > 0 ? done : -1;
    }
    done += n;
    left -= static_cast<size_t>(n);
  }
  return done;
}

extern "C" int fclose(FILE* stream) {
  static const auto real = next<int (*)(FILE*)>("fclose");
  const int fd = fileno(stream);
  const bool fail = setting("BITRELL_FAULT_CLOSE_ERROR") == 1 && regular(fd) &&
                    (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
  const int result = real(stream);
  if (fail) {
    errno = EIO;
    return EOF;
  }
  return result;
}
