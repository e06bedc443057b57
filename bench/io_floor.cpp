// The I/O floor for the end-to-end benchmark: opens, sizes, reads and writes
// exactly as Bitrell.exe does (unbuffered streams, one read of up to 1 MiB and
// one write of half of it per pass, from buffers placed as the tool places them),
// but packs nothing and prints nothing.
// Usage: bitrell_io_floor <input file> <output file>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#ifdef __linux__
#include <sys/mman.h>
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    return 1;
  }
  constexpr std::int64_t chunk_bytes = 1048576;
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(argv[1], std::ios::binary);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(argv[2], std::ios::binary | std::ios::trunc);
  if (!in.is_open() || !out.is_open()) {
    return 1;
  }
  in.seekg(0, std::ios::end);
  const std::int64_t size = static_cast<std::streamoff>(in.tellg());
  in.seekg(0, std::ios::beg);

  // As the tool: one block for both buffers, in a huge page for large inputs.
  constexpr std::size_t block_bytes = chunk_bytes + chunk_bytes / 2;
  void* block = nullptr;
#ifdef __linux__
  constexpr std::size_t huge_page = 2 << 20;
  if (size >= chunk_bytes && (block = std::aligned_alloc(huge_page, huge_page)) != nullptr) {
    madvise(block, huge_page, MADV_HUGEPAGE);
    std::memset(block, 0, block_bytes);
  }
#endif
  if (block == nullptr) {
    block = std::calloc(block_bytes, 1);
  }
  const auto release = [](char* p) { std::free(p); };
  const std::unique_ptr<char, decltype(release)> buffers(static_cast<char*>(block), release);
  if (!buffers) {
    return 1;
  }
  char* const in_buffer = buffers.get();
  char* const out_buffer = buffers.get() + chunk_bytes;
  for (std::int64_t bytes_read = 0;;) {
    static_cast<void>(in.tellg()); // the tool asks for the position every pass
    const std::int64_t length = std::min(chunk_bytes, size - bytes_read);
    if (length <= 0) {
      break;
    }
    in.read(in_buffer, length);
    bytes_read += length;
    if (!out.write(out_buffer, in.gcount() / 2)) {
      return 1;
    }
  }
  return 0;
}
