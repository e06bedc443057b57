#include "chunk_loop.hpp"

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace bitrell {

void ChunkBuffers::Free::operator()(unsigned char* block) const noexcept { std::free(block); }

// calloc rather than a value-initialised array: large blocks come from the system
// already zeroed, so pages that a small input never reaches are never touched.
ChunkBuffers ChunkBuffers::allocate(std::int64_t input_size) noexcept {
  constexpr auto bytes = static_cast<std::size_t>(chunk_bytes + out_chunk_bytes);
  ChunkBuffers buffers;
#ifdef __linux__
  // An input that fills the buffers is converted markedly faster (a fifth, on a
  // page-cached 512 MiB input) when they sit in one 2 MiB huge page: the copies
  // in and out of the system and the kernel then miss the TLB far less. Such an
  // input touches every page anyway, so zeroing them costs nothing extra.
  constexpr std::size_t huge_page = 2 << 20;
  if (input_size >= chunk_bytes) {
    if (void* block = std::aligned_alloc(huge_page, huge_page)) {
      madvise(block, huge_page, MADV_HUGEPAGE);
      std::memset(block, 0, bytes);
      buffers.block_.reset(static_cast<unsigned char*>(block));
      return buffers;
    }
  }
#else
  static_cast<void>(input_size);
#endif
  buffers.block_.reset(static_cast<unsigned char*>(std::calloc(bytes, 1)));
  return buffers;
}

} // namespace bitrell
