#pragma once

// The file format's formula, component by component, written from its
// description and not from the kernels: the word that the unit tests and the
// fuzzer expect of each group.

#include <array>
#include <cstdint>

namespace bitrell::reference {

using Word = std::array<unsigned char, 4>;

/// How a component becomes its code: its top 10 bits; the code nearest to it,
/// round(c * 1023 / 65535); or its video-range code, round(64 + c * 876 / 65535).
enum class Code { top_bits, nearest, video };

/// A component's 10-bit code. Each rounding is written as (2 * a + b) / (2 * b)
/// for round(a / b): 65535 is odd, and no component lies halfway.
inline std::uint32_t code_of(std::uint32_t c, Code code) {
  switch (code) {
  case Code::nearest:
    return (2 * c * 1023 + 65535) / (2 * 65535);
  case Code::video:
    return (2 * (64 * 65535 + c * 876) + 65535) / (2 * 65535);
  case Code::top_bits:
    break;
  }
  return c >> 6;
}

/// W = code(c0) << 22 | code(c1) << 12 | code(c2) << 2, each component read
/// most significant byte first (or, with `little_endian`, least significant
/// first), W stored most significant byte first.
inline Word word_of(const unsigned char* group, bool little_endian = false,
                    Code code = Code::top_bits) {
  const auto component = [group, little_endian](int i) {
    const unsigned high = group[2 * i + (little_endian ? 1 : 0)];
    const unsigned low = group[2 * i + (little_endian ? 0 : 1)];
    return static_cast<std::uint32_t>(high << 8 | low);
  };
  const std::uint32_t w = code_of(component(0), code) << 22 | code_of(component(1), code) << 12 |
                          code_of(component(2), code) << 2;
  return {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
          static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
}

} // namespace bitrell::reference
