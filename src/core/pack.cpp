#include "pack.hpp"

#include "cpu_features.hpp"
#include "kernel_targets.hpp"

namespace bitrell {

void pack_chunk_scalar(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  for (std::size_t i = 0; i < groups; ++i) {
    pack_group(in + i * group_bytes, out + i * word_bytes);
  }
}

void pack_chunk_scalar_le(const unsigned char* in, std::size_t groups,
                          unsigned char* out) noexcept {
  for (std::size_t i = 0; i < groups; ++i) {
    pack_group_le(in + i * group_bytes, out + i * word_bytes);
  }
}

namespace {

// The scalar kernel for components in `order`: the reference of the vector
// kernels, which finish with it.
template <ByteOrder order, Rounding rounding>
void pack_scalar(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  if constexpr (rounding != Rounding::truncate) {
    for (std::size_t i = 0; i < groups; ++i) {
      const unsigned char* const group = in + i * group_bytes;
      store_be32(out + i * word_bytes,
                 word_of_components<rounding>(load_component<order>(group),
                                              load_component<order>(group + 2),
                                              load_component<order>(group + 4)));
    }
  } else if constexpr (order == ByteOrder::big) {
    pack_chunk_scalar(in, groups, out);
  } else {
    pack_chunk_scalar_le(in, groups, out);
  }
}

} // namespace

#ifdef BITRELL_X86_KERNELS
namespace {

// All vector kernels work on 32-bit lanes, one lane per group, in three steps:
//
// 1. Byte shuffles build, for each group, X = c0 << 16 | c1 (bytes 0..3 reversed)
//    and Y = c1 << 16 | c2 (bytes 2..5 reversed), as native 32-bit lanes; a
//    rounding kernel then takes each 16-bit half through for_top_bits.
// 2. W = (X & 0xffc00000) | madd(Y >> 6 per 16-bit half, {4, 4096}):
//    X's mask leaves (c0 >> 6) << 22; the multiply-add of the 16-bit halves
//    (c2 >> 6, c1 >> 6) by (4, 4096) gives (c1 >> 6) << 12 | (c2 >> 6) << 2, which
//    is below bit 22, so OR and ADD agree.
// 3. One more shuffle stores each W most significant byte first.
//
// pshufb only moves bytes within a 16-byte lane: each lane of the first input
// vector fills the low half of the matching lane of X and Y, the second input
// vector the high half, and wider kernels put the 8-byte pieces back in group
// order with one qword permutation at the end.

constexpr std::uint32_t c0_lane_mask = 0xffc00000u;      // in X: c0's top 10 bits, at 31..22
constexpr std::uint32_t madd_factors = 4096u << 16 | 4u; // c1 field to 21..12, c2 field to 11..2

// Byte indices for pshufb within a 16-byte lane of two groups, as four 32-bit
// values (the first index in the low byte); an index of -1 clears the byte.
struct LanePattern {
  int d0, d1, d2, d3;
};
constexpr LanePattern swap_lanes{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};

// The shuffles that build X and Y from the first and the second input vector.
// Little-endian components only take their bytes from other places.
struct Shuffles {
  LanePattern x_from_first, x_from_second, y_from_first, y_from_second;
};
template <ByteOrder order> constexpr Shuffles shuffles() {
  if constexpr (order == ByteOrder::big) {
    return {{0x00010203, 0x08090a0b, -1, -1}, // bytes 3 2 1 0, 11 10 9 8
            {-1, -1, 0x00010203, 0x08090a0b},
            {0x02030405, 0x0a0b0c0d, -1, -1}, // bytes 5 4 3 2, 13 12 11 10
            {-1, -1, 0x02030405, 0x0a0b0c0d}};
  } else {
    return {{0x01000302, 0x09080b0a, -1, -1}, // bytes 2 3 0 1, 10 11 8 9
            {-1, -1, 0x01000302, 0x09080b0a},
            {0x03020504, 0x0b0a0d0c, -1, -1}, // bytes 4 5 2 3, 12 13 10 11
            {-1, -1, 0x03020504, 0x0b0a0d0c}};
  }
}

BITRELL_TARGET("ssse3")
inline __m128i lanes128(LanePattern p) { return _mm_setr_epi32(p.d0, p.d1, p.d2, p.d3); }

BITRELL_TARGET("avx2")
inline __m256i lanes256(LanePattern p) {
  return _mm256_setr_epi32(p.d0, p.d1, p.d2, p.d3, p.d0, p.d1, p.d2, p.d3);
}

BITRELL_TARGET("avx512f")
inline __m512i lanes512(LanePattern p) { return _mm512_setr4_epi32(p.d0, p.d1, p.d2, p.d3); }

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("ssse3")
void pack_chunk_ssse3(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  constexpr Shuffles from = shuffles<order>();
  constexpr std::size_t step = 4; // groups per iteration: 32 bytes in, 16 out
  const __m128i x_lo = lanes128(from.x_from_first);
  const __m128i x_hi = lanes128(from.x_from_second);
  const __m128i y_lo = lanes128(from.y_from_first);
  const __m128i y_hi = lanes128(from.y_from_second);
  const __m128i to_big_endian = lanes128(swap_lanes);
  const __m128i c0_mask = _mm_set1_epi32(static_cast<int>(c0_lane_mask));
  const __m128i factors = _mm_set1_epi32(static_cast<int>(madd_factors));
  const std::size_t vector_groups = groups - groups % step;
  for (std::size_t i = 0; i < vector_groups; i += step) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * group_bytes));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * group_bytes + 16));
    const __m128i x =
        for_top_bits<rounding>(_mm_or_si128(_mm_shuffle_epi8(a, x_lo), _mm_shuffle_epi8(b, x_hi)));
    const __m128i y =
        for_top_bits<rounding>(_mm_or_si128(_mm_shuffle_epi8(a, y_lo), _mm_shuffle_epi8(b, y_hi)));
    const __m128i w =
        _mm_or_si128(_mm_and_si128(x, c0_mask), _mm_madd_epi16(_mm_srli_epi16(y, 6), factors));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * word_bytes),
                     _mm_shuffle_epi8(w, to_big_endian));
  }
  pack_scalar<order, rounding>(in + vector_groups * group_bytes, groups - vector_groups,
                               out + vector_groups * word_bytes);
}

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("avx2")
void pack_chunk_avx2(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  constexpr Shuffles from = shuffles<order>();
  constexpr std::size_t step = 8; // 64 bytes in, 32 out
  const __m256i x_lo = lanes256(from.x_from_first);
  const __m256i x_hi = lanes256(from.x_from_second);
  const __m256i y_lo = lanes256(from.y_from_first);
  const __m256i y_hi = lanes256(from.y_from_second);
  const __m256i to_big_endian = lanes256(swap_lanes);
  const __m256i c0_mask = _mm256_set1_epi32(static_cast<int>(c0_lane_mask));
  const __m256i factors = _mm256_set1_epi32(static_cast<int>(madd_factors));
  const std::size_t vector_groups = groups - groups % step;
  for (std::size_t i = 0; i < vector_groups; i += step) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * group_bytes));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * group_bytes + 32));
    const __m256i x = for_top_bits<rounding>(
        _mm256_or_si256(_mm256_shuffle_epi8(a, x_lo), _mm256_shuffle_epi8(b, x_hi)));
    const __m256i y = for_top_bits<rounding>(
        _mm256_or_si256(_mm256_shuffle_epi8(a, y_lo), _mm256_shuffle_epi8(b, y_hi)));
    const __m256i w = _mm256_or_si256(_mm256_and_si256(x, c0_mask),
                                      _mm256_madd_epi16(_mm256_srli_epi16(y, 6), factors));
    // Lanes hold groups {0, 1, 4, 5} and {2, 3, 6, 7}: qwords 0, 2, 1, 3 are in order.
    const __m256i ordered = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(w, to_big_endian), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * word_bytes), ordered);
  }
  leave_wide_registers();
  pack_scalar<order, rounding>(in + vector_groups * group_bytes, groups - vector_groups,
                               out + vector_groups * word_bytes);
}

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("avx512f,avx512bw")
void pack_chunk_avx512bw(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  constexpr Shuffles from = shuffles<order>();
  constexpr std::size_t step = 16; // 128 bytes in, 64 out
  const __m512i x_lo = lanes512(from.x_from_first);
  const __m512i x_hi = lanes512(from.x_from_second);
  const __m512i y_lo = lanes512(from.y_from_first);
  const __m512i y_hi = lanes512(from.y_from_second);
  const __m512i to_big_endian = lanes512(swap_lanes);
  const __m512i c0_mask = _mm512_set1_epi32(static_cast<int>(c0_lane_mask));
  const __m512i factors = _mm512_set1_epi32(static_cast<int>(madd_factors));
  // Lane k holds groups 2k, 2k+1 (first vector) and 2k+8, 2k+9 (second vector).
  const __m512i group_order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const std::size_t vector_groups = groups - groups % step;
  for (std::size_t i = 0; i < vector_groups; i += step) {
    const __m512i a = _mm512_loadu_si512(in + i * group_bytes);
    const __m512i b = _mm512_loadu_si512(in + i * group_bytes + 64);
    const __m512i x = for_top_bits<rounding>(
        _mm512_or_si512(_mm512_shuffle_epi8(a, x_lo), _mm512_shuffle_epi8(b, x_hi)));
    const __m512i y = for_top_bits<rounding>(
        _mm512_or_si512(_mm512_shuffle_epi8(a, y_lo), _mm512_shuffle_epi8(b, y_hi)));
    // Bitwise select: X where the mask is set, the multiply-add elsewhere.
    const __m512i w = _mm512_ternarylogic_epi32(
        x, _mm512_madd_epi16(_mm512_srli_epi16(y, 6), factors), c0_mask, 0xe4);
    // The zero-masking form with every lane selected is the plain permutation;
    // GCC 12 warns falsely of an uninitialised value in the unmasked one.
    const __m512i ordered =
        _mm512_maskz_permutexvar_epi64(0xff, group_order, _mm512_shuffle_epi8(w, to_big_endian));
    _mm512_storeu_si512(out + i * word_bytes, ordered);
  }
  leave_wide_registers();
  pack_scalar<order, rounding>(in + vector_groups * group_bytes, groups - vector_groups,
                               out + vector_groups * word_bytes);
}

} // namespace
#endif

#ifdef BITRELL_NEON_KERNEL
namespace {

// 8 groups per iteration. Unzipping the 16-bit lanes twice puts component k of
// each group, in group order, in one vector, still most significant byte first.
// Kept at its top 10 bits (& 0xffc0), c0 moves to 31..22 by << 16, c1 to 21..12
// by << 6, and c2 to 11..2 by >> 4.
template <ByteOrder order, Rounding rounding> uint16x8_t top_bits(uint16x8_t components) {
  uint16x8_t native = components; // little-endian lanes, as loaded
  if constexpr (order == ByteOrder::big) {
    native = vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(components)));
  }
  return vandq_u16(for_top_bits<rounding>(native), vdupq_n_u16(0xffc0));
}

uint32x4_t words(uint16x4_t c0, uint16x4_t c1, uint16x4_t c2) {
  return vorrq_u32(vorrq_u32(vshll_n_u16(c0, 16), vshll_n_u16(c1, 6)),
                   vmovl_u16(vshr_n_u16(c2, 4)));
}

void store_big_endian(unsigned char* out, uint32x4_t w) {
  vst1q_u8(out, vrev32q_u8(vreinterpretq_u8_u32(w)));
}

template <ByteOrder order, Rounding rounding>
void pack_chunk_neon(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept {
  constexpr std::size_t step = 8; // 64 bytes in, 32 out
  const std::size_t vector_groups = groups - groups % step;
  for (std::size_t i = 0; i < vector_groups; i += step) {
    const unsigned char* const g = in + i * group_bytes; // byte loads: any alignment
    const uint16x8_t a = vreinterpretq_u16_u8(vld1q_u8(g));
    const uint16x8_t b = vreinterpretq_u16_u8(vld1q_u8(g + 16));
    const uint16x8_t c = vreinterpretq_u16_u8(vld1q_u8(g + 32));
    const uint16x8_t d = vreinterpretq_u16_u8(vld1q_u8(g + 48));
    // Even lanes hold c0 and c2 of each group, odd lanes c1 and c3.
    const uint16x8_t even_ab = vuzp1q_u16(a, b);
    const uint16x8_t even_cd = vuzp1q_u16(c, d);
    const uint16x8_t c0 = top_bits<order, rounding>(vuzp1q_u16(even_ab, even_cd));
    const uint16x8_t c1 = top_bits<order, rounding>(vuzp1q_u16(vuzp2q_u16(a, b), vuzp2q_u16(c, d)));
    const uint16x8_t c2 = top_bits<order, rounding>(vuzp2q_u16(even_ab, even_cd));
    unsigned char* const o = out + i * word_bytes;
    store_big_endian(o, words(vget_low_u16(c0), vget_low_u16(c1), vget_low_u16(c2)));
    store_big_endian(o + 16, words(vget_high_u16(c0), vget_high_u16(c1), vget_high_u16(c2)));
  }
  pack_scalar<order, rounding>(in + vector_groups * group_bytes, groups - vector_groups,
                               out + vector_groups * word_bytes);
}

} // namespace
#endif

namespace {

// Each family's kernel for components in `order`, rounded or not: the table
// that for_family (kernel_targets.hpp) reads.
template <KernelFamily family, ByteOrder order, Rounding rounding> struct ChunkKernel {
  static constexpr PackChunk kernel = pack_scalar<order, rounding>;
};
#ifdef BITRELL_NEON_KERNEL
template <ByteOrder order, Rounding rounding>
struct ChunkKernel<KernelFamily::neon, order, rounding> {
  static constexpr PackChunk kernel = pack_chunk_neon<order, rounding>;
};
#endif
#ifdef BITRELL_X86_KERNELS
template <ByteOrder order, Rounding rounding>
struct ChunkKernel<KernelFamily::avx512bw, order, rounding> {
  static constexpr PackChunk kernel = pack_chunk_avx512bw<order, rounding>;
};
template <ByteOrder order, Rounding rounding>
struct ChunkKernel<KernelFamily::avx2, order, rounding> {
  static constexpr PackChunk kernel = pack_chunk_avx2<order, rounding>;
};
template <ByteOrder order, Rounding rounding>
struct ChunkKernel<KernelFamily::ssse3, order, rounding> {
  static constexpr PackChunk kernel = pack_chunk_ssse3<order, rounding>;
};
#endif

} // namespace

PackChunk pack_chunk_of(KernelFamily family, ByteOrder order, Rounding rounding) {
  return table_kernel<ChunkKernel>(family, order, rounding);
}

std::vector<PackKernel> supported_kernels(ByteOrder order, Rounding rounding) {
  std::vector<PackKernel> kernels;
  for (const KernelFamily family : runnable_families()) {
    kernels.push_back({family_name(family), pack_chunk_of(family, order, rounding), family});
  }
  return kernels;
}

PackChunk best_pack_chunk(ByteOrder order, Rounding rounding) {
  return pack_chunk_of(runnable_families().front(), order, rounding);
}

} // namespace bitrell
