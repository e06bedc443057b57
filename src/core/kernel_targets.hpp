#pragma once

// Which vector kernels this build has, for the files that define them.
//
// x86-64 kernels are each compiled for their own instruction set with a
// function attribute and chosen at run time, so the binary still runs on any
// x86-64 CPU. 64-bit Arm has NEON kernels; other targets, and builds with
// BITRELL_SCALAR_ONLY, have the scalar kernels alone.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(BITRELL_SCALAR_ONLY)
#define BITRELL_X86_KERNELS 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#define BITRELL_TARGET(isa)
#else
#define BITRELL_TARGET(isa) __attribute__((target(isa)))
#endif
#endif

// On 64-bit Arm, NEON is part of the base instruction set: its kernels need no
// check at run time. They assume little-endian lanes, the usual byte order there.
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(BITRELL_SCALAR_ONLY) &&                \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BITRELL_NEON_KERNEL 1
#include <arm_neon.h>
#endif

#if defined(BITRELL_X86_KERNELS) || defined(BITRELL_NEON_KERNEL)
#include "pack.hpp"

namespace bitrell {

// Rounding kernels take each 16-bit component c, in native 16-bit lanes, to
// nearest_in_top_bits(c) (pack.hpp), and then on as the truncating ones do:
// the high half of c * nearest_factor, plus 32. Video-range kernels take it to
// video_code(c) << 6. Truncating kernels take c as it is.
//
// video_code divides y = c * 876 + 32767, below 2^26, by 65535 as
// (y + (y >> 16) + 1) >> 16, which is exact for every such y. In 16-bit lanes,
// y is its high half h = y >> 16 and low half l; y + h + 1 is below 2^32 and
// its high half is h plus the carry out of l + h + 1. The carries are found
// by comparing a sum with its saturated sum, which differ only on a carry.
#ifdef BITRELL_X86_KERNELS
// What an AVX2 or AVX-512 kernel does before its scalar tail: clears the wide
// registers' upper halves, which slow every SSE instruction after them while
// set. GCC leaves them set before a tail call to a function of no vector code.
BITRELL_TARGET("avx") inline void leave_wide_registers() { _mm256_zeroupper(); }

// 1 where a + b carries out of 16 bits, else 0.
BITRELL_TARGET("ssse3") inline __m128i carry_of(__m128i a, __m128i b) {
  return _mm_add_epi16(_mm_cmpeq_epi16(_mm_adds_epu16(a, b), _mm_add_epi16(a, b)),
                       _mm_set1_epi16(1));
}

BITRELL_TARGET("avx2") inline __m256i carry_of(__m256i a, __m256i b) {
  return _mm256_add_epi16(_mm256_cmpeq_epi16(_mm256_adds_epu16(a, b), _mm256_add_epi16(a, b)),
                          _mm256_set1_epi16(1));
}

template <Rounding rounding> BITRELL_TARGET("ssse3") inline __m128i for_top_bits(__m128i c) {
  if constexpr (rounding == Rounding::nearest) {
    const __m128i product = _mm_mulhi_epu16(c, _mm_set1_epi16(static_cast<short>(nearest_factor)));
    return _mm_add_epi16(product, _mm_set1_epi16(32));
  } else if constexpr (rounding == Rounding::video) {
    const __m128i factor = _mm_set1_epi16(876);
    const __m128i product_low = _mm_mullo_epi16(c, factor);
    const __m128i half = _mm_set1_epi16(32767);
    const __m128i low = _mm_add_epi16(product_low, half);
    const __m128i high = _mm_add_epi16(_mm_mulhi_epu16(c, factor), carry_of(product_low, half));
    const __m128i high_plus_one = _mm_add_epi16(high, _mm_set1_epi16(1));
    const __m128i quotient = _mm_add_epi16(high, carry_of(low, high_plus_one));
    return _mm_slli_epi16(_mm_add_epi16(quotient, _mm_set1_epi16(64)), 6);
  } else {
    return c;
  }
}

template <Rounding rounding> BITRELL_TARGET("avx2") inline __m256i for_top_bits(__m256i c) {
  if constexpr (rounding == Rounding::nearest) {
    const __m256i product =
        _mm256_mulhi_epu16(c, _mm256_set1_epi16(static_cast<short>(nearest_factor)));
    return _mm256_add_epi16(product, _mm256_set1_epi16(32));
  } else if constexpr (rounding == Rounding::video) {
    const __m256i factor = _mm256_set1_epi16(876);
    const __m256i product_low = _mm256_mullo_epi16(c, factor);
    const __m256i half = _mm256_set1_epi16(32767);
    const __m256i low = _mm256_add_epi16(product_low, half);
    const __m256i high =
        _mm256_add_epi16(_mm256_mulhi_epu16(c, factor), carry_of(product_low, half));
    const __m256i high_plus_one = _mm256_add_epi16(high, _mm256_set1_epi16(1));
    const __m256i quotient = _mm256_add_epi16(high, carry_of(low, high_plus_one));
    return _mm256_slli_epi16(_mm256_add_epi16(quotient, _mm256_set1_epi16(64)), 6);
  } else {
    return c;
  }
}

// `to`, plus 1 where a + b carries out of 16 bits: where the sum is below a.
BITRELL_TARGET("avx512f,avx512bw")
inline __m512i plus_carry(__m512i to, __m512i a, __m512i b) {
  return _mm512_mask_add_epi16(to, _mm512_cmplt_epu16_mask(_mm512_add_epi16(a, b), a), to,
                               _mm512_set1_epi16(1));
}

template <Rounding rounding>
BITRELL_TARGET("avx512f,avx512bw")
inline __m512i for_top_bits(__m512i c) {
  if constexpr (rounding == Rounding::nearest) {
    const __m512i product =
        _mm512_mulhi_epu16(c, _mm512_set1_epi16(static_cast<short>(nearest_factor)));
    return _mm512_add_epi16(product, _mm512_set1_epi16(32));
  } else if constexpr (rounding == Rounding::video) {
    const __m512i factor = _mm512_set1_epi16(876);
    const __m512i product_low = _mm512_mullo_epi16(c, factor);
    const __m512i half = _mm512_set1_epi16(32767);
    const __m512i low = _mm512_add_epi16(product_low, half);
    const __m512i high = plus_carry(_mm512_mulhi_epu16(c, factor), product_low, half);
    const __m512i high_plus_one = _mm512_add_epi16(high, _mm512_set1_epi16(1));
    const __m512i quotient = plus_carry(high, low, high_plus_one);
    return _mm512_slli_epi16(_mm512_add_epi16(quotient, _mm512_set1_epi16(64)), 6);
  } else {
    return c;
  }
}
#endif

#ifdef BITRELL_NEON_KERNEL
template <Rounding rounding> inline uint16x8_t for_top_bits(uint16x8_t c) {
  if constexpr (rounding == Rounding::nearest) {
    const uint16x8_t factor = vdupq_n_u16(static_cast<std::uint16_t>(nearest_factor));
    const uint32x4_t low = vmull_u16(vget_low_u16(c), vget_low_u16(factor));
    const uint32x4_t high = vmull_high_u16(c, factor);
    // The high 16 bits of each product, in lane order.
    const uint16x8_t product = vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high));
    return vaddq_u16(product, vdupq_n_u16(32));
  } else if constexpr (rounding == Rounding::video) {
    // In 32-bit lanes y fits: (y + 1 + (y >> 16)) >> 16, narrowed.
    const uint32x4_t half = vdupq_n_u32(32767);
    const uint32x4_t low = vmlal_u16(half, vget_low_u16(c), vdup_n_u16(876));
    const uint32x4_t high = vmlal_high_u16(half, c, vdupq_n_u16(876));
    const uint32x4_t one = vdupq_n_u32(1);
    const uint16x8_t quotient =
        vcombine_u16(vshrn_n_u32(vsraq_n_u32(vaddq_u32(low, one), low, 16), 16),
                     vshrn_n_u32(vsraq_n_u32(vaddq_u32(high, one), high, 16), 16));
    return vshlq_n_u16(vaddq_u16(quotient, vdupq_n_u16(64)), 6);
  } else {
    return c;
  }
}
#endif

} // namespace bitrell
#endif

#include "cpu_features.hpp"
#include "pack.hpp"

#include <type_traits>

namespace bitrell {

/// A kernel family as a type, for the kernel files' tables.
template <KernelFamily family> using FamilyTag = std::integral_constant<KernelFamily, family>;

/// The one switch from a family to its kernels, for both kernel files: `pick`
/// is called with the family's tag where this build has the family, else with
/// the scalar family's.
template <class Pick> auto for_family(KernelFamily family, Pick pick) {
  switch (family) {
#ifdef BITRELL_NEON_KERNEL
  case KernelFamily::neon:
    return pick(FamilyTag<KernelFamily::neon>{});
#endif
#ifdef BITRELL_X86_KERNELS
  case KernelFamily::avx512bw:
    return pick(FamilyTag<KernelFamily::avx512bw>{});
  case KernelFamily::avx2:
    return pick(FamilyTag<KernelFamily::avx2>{});
  case KernelFamily::ssse3:
    return pick(FamilyTag<KernelFamily::ssse3>{});
#endif
  default:
    return pick(FamilyTag<KernelFamily::scalar>{});
  }
}

/// The kernel that a kernel file's table, `Table<family, order, rounding>::kernel`,
/// gives for a family (the scalar one where this build lacks it), order and rounding.
template <template <KernelFamily, ByteOrder, Rounding> class Table>
auto table_kernel(KernelFamily family, ByteOrder order, Rounding rounding) {
  return for_family(family, [&](auto tag) {
    constexpr KernelFamily of = decltype(tag)::value;
    const auto of_order = [rounding](auto order_tag) {
      constexpr ByteOrder in = decltype(order_tag)::value;
      switch (rounding) {
      case Rounding::nearest:
        return Table<of, in, Rounding::nearest>::kernel;
      case Rounding::video:
        return Table<of, in, Rounding::video>::kernel;
      case Rounding::truncate:
        break;
      }
      return Table<of, in, Rounding::truncate>::kernel;
    };
    return order == ByteOrder::big
               ? of_order(std::integral_constant<ByteOrder, ByteOrder::big>{})
               : of_order(std::integral_constant<ByteOrder, ByteOrder::little>{});
  });
}

} // namespace bitrell
