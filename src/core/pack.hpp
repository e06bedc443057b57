#pragma once

#include "cpu_features.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_MSC_VER) && !defined(__clang__)
#include <cstdlib> // _byteswap_uint64, _byteswap_ulong
#endif

// An input group is 8 bytes: four unsigned 16-bit components c0..c3, each most
// significant byte first. Its output word is one 32-bit value W, most significant
// byte first:
//
//   input   | c0 hi | c0 lo | c1 hi | c1 lo | c2 hi | c2 lo | c3 hi | c3 lo |
//   W bits  | 31..22: c0 >> 6 | 21..12: c1 >> 6 | 11..2: c2 >> 6 | 1..0: 0 |
//
// The low 6 bits of c0..c2 and all of c3 are dropped: no rounding, no clamping.
// Kernels that round (Rounding::nearest) give each field the 10-bit code nearest
// to its component instead, round(c * 1023 / 65535), and video-range kernels
// (Rounding::video) the video-range code 64 + (c * 876 + 32767) div 65535.

namespace bitrell {

inline constexpr std::size_t group_bytes = 8;
inline constexpr std::size_t word_bytes = 4;

/// The output's length for `input_bytes` of input: a word for each group, and
/// for a cut last group the bytes that depend on its own data alone; half the
/// input, rounded down, whatever the length.
constexpr std::int64_t packed_bytes(std::int64_t input_bytes) noexcept {
  return input_bytes / static_cast<std::int64_t>(group_bytes / word_bytes);
}

#if defined(_MSC_VER) && !defined(__clang__)
#define BITRELL_BSWAP64(x) _byteswap_uint64(x)
#define BITRELL_BSWAP32(x) _byteswap_ulong(x)
#elif defined(__GNUC__) || defined(__clang__)
#define BITRELL_BSWAP64(x) __builtin_bswap64(x)
#define BITRELL_BSWAP32(x) __builtin_bswap32(x)
#endif

inline std::uint64_t swap64(std::uint64_t x) noexcept {
#ifdef BITRELL_BSWAP64
  return BITRELL_BSWAP64(x);
#else
  x = (x >> 32) | (x << 32);
  x = ((x & 0xffff0000ffff0000u) >> 16) | ((x & 0x0000ffff0000ffffu) << 16);
  return ((x & 0xff00ff00ff00ff00u) >> 8) | ((x & 0x00ff00ff00ff00ffu) << 8);
#endif
}

inline std::uint32_t swap32(std::uint32_t x) noexcept {
#ifdef BITRELL_BSWAP32
  return static_cast<std::uint32_t>(BITRELL_BSWAP32(x));
#else
  x = (x >> 16) | (x << 16);
  return ((x & 0xff00ff00u) >> 8) | ((x & 0x00ff00ffu) << 8);
#endif
}

// memcpy, not a pointer cast: the bytes need not be aligned, and the compiler
// turns it into one load (and one byte swap on a little-endian host).
inline std::uint64_t load_be64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::little ? swap64(v) : v;
}

inline void store_be32(unsigned char* p, std::uint32_t v) noexcept {
  v = std::endian::native == std::endian::little ? swap32(v) : v;
  std::memcpy(p, &v, sizeof v);
}

// With the group loaded as G (c0 in bits 63..48, c1 in 47..32, c2 in 31..16):
// in G >> 6, c0's top 10 bits in 57..48; in G, c1's top 10 in 47..38 and c2's in 31..22.
inline constexpr std::uint64_t c0_after_shift = 0x03ff000000000000u;
inline constexpr std::uint64_t c1_top = 0x0000ffc000000000u;
inline constexpr std::uint64_t c2_top = 0x00000000ffc00000u;

// One group into one word: after the second shift c0 sits in 51..42 and c1 in
// 41..32, so that with c2 in 31..22 a final shift by 20 lands them at 31..2.
inline std::uint32_t pack_value(std::uint64_t g) noexcept {
  const std::uint64_t v = ((((g >> 6) & c0_after_shift) | (g & c1_top)) >> 6) | (g & c2_top);
  return static_cast<std::uint32_t>(v >> 20);
}

/// How a component becomes its 10-bit field: its top 10 bits (the format's
/// own); the 10-bit code nearest to its value, round(c * 1023 / 65535), which
/// gives back unchanged a 10-bit code widened to 16 bits by repeating its bits;
/// or its full range mapped to video range, the code nearest to
/// 64 + c * 876 / 65535 (video_code).
enum class Rounding { truncate, nearest, video };

inline constexpr std::uint32_t nearest_factor = 65473;

/// The 16-bit value whose top 10 bits are the code nearest to `c`: every
/// rounding kernel takes its components through this, and then their top 10
/// bits as the truncating kernels do. (c * 65473) >> 16 is at most 65471, so
/// adding 32 stays within 16 bits, and (((c * 65473) >> 16) + 32) >> 6 is
/// (c * 65473 + 2^21) >> 22, which equals round(c * 1023 / 65535) for every c.
constexpr std::uint32_t nearest_in_top_bits(std::uint32_t c) noexcept {
  return ((c * nearest_factor) >> 16) + 32u;
}

/// The video-range code of a full-range component: 64 for 0, 940 for 65535.
/// 65535 is odd and 876 * 2 not a multiple of it, so no component lies halfway.
constexpr std::uint32_t video_code(std::uint32_t c) noexcept {
  return 64u + (c * 876u + 32767u) / 65535u;
}

/// A component's 10-bit code.
template <Rounding rounding> constexpr std::uint32_t code_of(std::uint32_t c) noexcept {
  if constexpr (rounding == Rounding::nearest) {
    return nearest_in_top_bits(c) >> 6;
  } else if constexpr (rounding == Rounding::video) {
    return video_code(c);
  } else {
    return c >> 6;
  }
}

/// The word of a pixel's three components, as numbers.
template <Rounding rounding>
constexpr std::uint32_t word_of_components(std::uint32_t r, std::uint32_t g,
                                           std::uint32_t b) noexcept {
  return code_of<rounding>(r) << 22 | code_of<rounding>(g) << 12 | code_of<rounding>(b) << 2;
}

/// Packs the 8 bytes at `group` into the 4 bytes at `word`.
inline void pack_group(const unsigned char* group, unsigned char* word) noexcept {
  store_be32(word, pack_value(load_be64(group)));
}

/// The order of the two bytes of each input component: most significant first
/// (the format's own, ffmpeg's rgba64be), or least significant first (rgba64le,
/// what ffmpeg's rgba64 and numpy write on x86 and Arm).
enum class ByteOrder { big, little };

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::big ? swap64(v) : v;
}

// With a group of little-endian components loaded little-endian as L (c0 in bits
// 15..0, c1 in 31..16, c2 in 47..32), each field's top 10 bits move to the word's
// place in one shift: c0's 15..6 to 31..22, c1's 31..22 to 21..12, c2's 47..38 to 11..2.
inline std::uint32_t pack_value_le(std::uint64_t l) noexcept {
  return static_cast<std::uint32_t>(((l & 0xffc0u) << 16) | ((l & 0xffc00000u) >> 10) |
                                    ((l >> 36) & 0xffcu));
}

/// pack_group for a group of little-endian components.
inline void pack_group_le(const unsigned char* group, unsigned char* word) noexcept {
  store_be32(word, pack_value_le(load_le64(group)));
}

/// A 16-bit component stored in `order`.
template <ByteOrder order> std::uint32_t load_component(const unsigned char* p) noexcept {
  if constexpr (order == ByteOrder::big) {
    return static_cast<std::uint32_t>(p[0] << 8 | p[1]);
  } else {
    return static_cast<std::uint32_t>(p[1] << 8 | p[0]);
  }
}

/// Packs `groups` consecutive groups from `in` into as many words at `out`. Reads
/// exactly 8 * groups bytes and writes exactly 4 * groups bytes.
using PackChunk = void (*)(const unsigned char* in, std::size_t groups,
                           unsigned char* out) noexcept;

/// The reference kernel, one group at a time; every other kernel must match it.
void pack_chunk_scalar(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept;
/// The same for little-endian components: the reference of their kernels.
void pack_chunk_scalar_le(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept;

struct PackKernel {
  const char* name;
  PackChunk pack_chunk;
  KernelFamily family;
};

/// The kernel of `family` (the scalar one where this build lacks the family),
/// whether or not this CPU can run it: for tests and benchmarks that pin a
/// family, after runnable_families() says the CPU runs it.
PackChunk pack_chunk_of(KernelFamily family, ByteOrder order = ByteOrder::big,
                        Rounding rounding = Rounding::truncate);

/// The kernels of this build that this CPU can run for components in `order`,
/// fastest first, scalar last: the scalar kernel is the reference of the others.
std::vector<PackKernel> supported_kernels(ByteOrder order = ByteOrder::big,
                                          Rounding rounding = Rounding::truncate);

/// The fastest kernel that this CPU can run; ask once, before the loop.
PackChunk best_pack_chunk(ByteOrder order = ByteOrder::big, Rounding rounding = Rounding::truncate);

} // namespace bitrell
