/*
 * Packs a run of groups, each read and written at its own offset.
 */
#include "pack.hpp"

namespace bitrell {

void pack_chunk(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  for (std::size_t i = 0; i < groups; ++i) {
    pack_group(in + i * group_bytes, out + i * word_bytes);
  }
}

} // namespace bitrell
