#pragma once

// The file format's formula, component by component, written from its
// description and not from the kernels: the word that the unit tests and the
// fuzzer expect of each group.

#include <array>
#include <cstdint>

namespace bitrell::reference {

using Word = std::array<unsigned char, 4>;

/// W = (c0 >> 6) << 22 | (c1 >> 6) << 12 | (c2 >> 6) << 2, each component read
/// most significant byte first (or, with `little_endian`, least significant
/// first), W stored most significant byte first.
inline Word word_of(const unsigned char* group, bool little_endian = false) {
  const auto component = [group, little_endian](int i) {
    const unsigned high = group[2 * i + (little_endian ? 1 : 0)];
    const unsigned low = group[2 * i + (little_endian ? 0 : 1)];
    return static_cast<std::uint32_t>(high << 8 | low);
  };
  const std::uint32_t w =
      (component(0) >> 6) << 22 | (component(1) >> 6) << 12 | (component(2) >> 6) << 2;
  return {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
          static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
}

} // namespace bitrell::reference
