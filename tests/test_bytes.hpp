#pragma once

// Bytes for the kernels' tests: random ones from a seed, and buffers that end
// right before a page no kernel may touch.

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define BITRELL_GUARD_PAGES 1
#endif

namespace bitrell::testing {

// n bytes that end right before an inaccessible page, where the system allows it,
// so that a kernel reading or writing one byte too far crashes the test.
class GuardedBytes {
public:
  explicit GuardedBytes(std::size_t n) : size_(n) {
#ifdef BITRELL_GUARD_PAGES
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (n + page - 1) / page * page + page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      throw std::runtime_error("mmap failed");
    }
    base_ = static_cast<unsigned char*>(base);
    if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) {
      throw std::runtime_error("mprotect failed");
    }
    data_ = base_ + mapped_ - page - n;
#else
    fallback_.resize(n);
    data_ = fallback_.data();
#endif
  }
  ~GuardedBytes() {
#ifdef BITRELL_GUARD_PAGES
    munmap(base_, mapped_);
#endif
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  unsigned char* data() { return data_; }
  std::vector<unsigned char> bytes() const { return {data_, data_ + size_}; }

private:
  std::size_t size_;
  unsigned char* data_ = nullptr;
#ifdef BITRELL_GUARD_PAGES
  unsigned char* base_ = nullptr;
  std::size_t mapped_ = 0;
#else
  std::vector<unsigned char> fallback_;
#endif
};

inline std::vector<unsigned char> random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) {
    b = static_cast<unsigned char>(rng());
  }
  return bytes;
}

} // namespace bitrell::testing
