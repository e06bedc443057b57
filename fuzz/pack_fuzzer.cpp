// libFuzzer target: every packing kernel that the CPU supports, for either order
// of a component's bytes, on arbitrary bytes
// at an arbitrary alignment, checked word by word against the file format's
// per-component formula. Built with -fsanitize=fuzzer,address,undefined, so a
// read or write outside the buffers is caught as well.

#include "pack.hpp"
#include "reference_word.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte shifts the groups off any alignment; the rest are the groups.
  const std::size_t shift = data[0] % 64;
  const std::size_t groups = (size - 1) / bitrell::group_bytes;
  // Exactly sized heap copies, so that the sanitizer sees any access past them.
  std::vector<unsigned char> in(shift + groups * bitrell::group_bytes);
  std::copy(data + 1, data + 1 + groups * bitrell::group_bytes,
            in.begin() + static_cast<std::ptrdiff_t>(shift));
  const unsigned char* groups_at = in.data() + shift;

  for (const bool little_endian : {false, true}) {
    static const std::vector<bitrell::PackKernel> big = bitrell::supported_kernels();
    static const std::vector<bitrell::PackKernel> little =
        bitrell::supported_kernels(bitrell::ByteOrder::little);
    for (const bitrell::PackKernel& kernel : little_endian ? little : big) {
      std::vector<unsigned char> out(groups * bitrell::word_bytes);
      kernel.pack_chunk(groups_at, groups, out.data());
      for (std::size_t i = 0; i < groups; ++i) {
        const bitrell::reference::Word want =
            bitrell::reference::word_of(groups_at + i * bitrell::group_bytes, little_endian);
        if (!std::equal(want.begin(), want.end(),
                        out.begin() + static_cast<std::ptrdiff_t>(i * bitrell::word_bytes))) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
