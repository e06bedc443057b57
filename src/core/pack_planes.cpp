/*
 * Packs three planes of 16-bit components into 32-bit words of 10 bits a component, by a scalar
 * loop and by vector kernels compiled where the build has x86 or NEON. A vector kernel takes whole
 * groups of 8 or 16 pixels and hands the rest to the scalar loop through pack_planes_tail. Byte
 * order and rounding are template parameters, so the choice between them is made at compile time,
 * not per pixel. PlanesKernelOf ties a family and those two parameters to a function pointer, and
 * the public functions at the end choose from it. The kernels keep no state between calls.
 */
#include "pack_planes.hpp"

#include "cpu_features.hpp"
#include "kernel_targets.hpp"

#include <cstring>

namespace bitrell {

namespace {

// The planes come in the order G, B, R, while word_of_components takes R, G, B. All three pointers
// have one type, so the compiler would not notice two of them swapped, here or in the kernels
// below.
template <ByteOrder order, Rounding rounding>
void pack_planes_one_by_one(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                            std::size_t pixels, unsigned char* out) noexcept {
  for (std::size_t i = 0; i < pixels; ++i) {
    // Offsets are in bytes, not pixels: pixel 3 reads bytes 6 and 7 of each plane and writes bytes
    // 12 to 15 of the output.
    const std::size_t at = i * plane_component_bytes;
    store_be32(out + i * word_bytes, word_of_components<rounding>(load_component<order>(r + at),
                                                                  load_component<order>(g + at),
                                                                  load_component<order>(b + at)));
  }
}

// The pixels from `done` on, which a vector kernel leaves, by the scalar kernel.
template <ByteOrder order, Rounding rounding>
void pack_planes_tail(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                      std::size_t pixels, std::size_t done, unsigned char* out) noexcept {
  // With 21 pixels of which 16 are done, the planes advance 32 bytes and the output 64, and 5
  // pixels remain. When done equals pixels, the scalar loop runs zero times.
  const std::size_t at = done * plane_component_bytes;
  pack_planes_one_by_one<order, rounding>(g + at, b + at, r + at, pixels - done,
                                          out + done * word_bytes);
}

} // namespace

#ifdef BITRELL_X86_KERNELS
namespace {

// Each vector kernel widens every plane's components to 32-bit lanes, in pixel
// order, shifts each component's top 10 bits to its field and ORs the three,
// then stores each lane's word most significant byte first. Big-endian
// components have the two bytes of each swapped first; a rounding kernel then
// takes them through for_top_bits.

// pshufb indices within a 16-byte lane: each 16-bit or 32-bit value's bytes reversed.
constexpr std::int8_t swap16[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
constexpr std::int8_t swap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

BITRELL_TARGET("ssse3")
inline __m128i indices128(const std::int8_t (&bytes)[16]) {
  // Copied rather than loaded through a cast pointer, because the int8_t tables promise no 16-byte
  // alignment.
  __m128i v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// Eight components from the 16 bytes at p, each as a value 0 to 1023 in its 16-bit lane. The
// caller makes to_native once, outside its loop; little-endian instantiations do not use it.
template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("ssse3")
inline __m128i top_bits128(const unsigned char* p, __m128i to_native) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (order == ByteOrder::big) {
    v = _mm_shuffle_epi8(v, to_native);
  }
  // The shift drops the 16 - 10 = 6 low bits: 0x8040 becomes 0x201. It is a logical shift, so a
  // component with its top bit set does not turn negative.
  return _mm_srli_epi16(for_top_bits<rounding>(v), 6);
}

// The words of four pixels, from their 10-bit components in 32-bit lanes.
BITRELL_TARGET("ssse3")
inline __m128i words128(__m128i r, __m128i g, __m128i b) {
  // The fields do not overlap, so OR is enough, and bits 1 and 0 stay zero. For example R = 0x200,
  // G = 1 and B = 0x3ff give 0x80000000 | 0x1000 | 0xffc = 0x80001ffc, which is stored as the
  // bytes 80 00 1f fc.
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 22), _mm_slli_epi32(g, 12)),
                      _mm_slli_epi32(b, 2));
}

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("ssse3")
void pack_planes_ssse3(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                       std::size_t pixels, unsigned char* out) noexcept {
  constexpr std::size_t step = 8; // pixels per iteration: 16 bytes of each plane, 32 out
  const __m128i to_native = indices128(swap16);
  const __m128i to_big_endian = indices128(swap32);
  const __m128i zero = _mm_setzero_si128();
  // Rounded down to a multiple of step, so that no load or store passes the end of a plane or of
  // the output: 21 pixels give 16 here and 5 to the tail, and fewer than 8 skip the loop
  // altogether.
  const std::size_t vector_pixels = pixels - pixels % step;
  for (std::size_t i = 0; i < vector_pixels; i += step) {
    const std::size_t at = i * plane_component_bytes;
    const __m128i rv = top_bits128<order, rounding>(r + at, to_native);
    const __m128i gv = top_bits128<order, rounding>(g + at, to_native);
    const __m128i bv = top_bits128<order, rounding>(b + at, to_native);
    // Interleaving with zero widens 16-bit lanes to 32 bits: the low halves hold pixels 0 to 3 and
    // the high halves pixels 4 to 7, so low must be stored before high in the output.
    const __m128i low = words128(_mm_unpacklo_epi16(rv, zero), _mm_unpacklo_epi16(gv, zero),
                                 _mm_unpacklo_epi16(bv, zero));
    const __m128i high = words128(_mm_unpackhi_epi16(rv, zero), _mm_unpackhi_epi16(gv, zero),
                                  _mm_unpackhi_epi16(bv, zero));
    unsigned char* const o = out + i * word_bytes;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(low, to_big_endian));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_shuffle_epi8(high, to_big_endian));
  }
  pack_planes_tail<order, rounding>(g, b, r, pixels, vector_pixels, out);
}

// The swap and for_top_bits still work on 128 bits, eight 16-bit components. Only then does
// cvtepu16 widen them, across the whole register and in pixel order; a 256-bit unpack would work
// within each half and leave the pixels out of order.
template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("avx2")
inline __m256i top_bits256(const unsigned char* p, __m128i to_native) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (order == ByteOrder::big) {
    v = _mm_shuffle_epi8(v, to_native);
  }
  return _mm256_srli_epi32(_mm256_cvtepu16_epi32(for_top_bits<rounding>(v)), 6);
}

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("avx2")
void pack_planes_avx2(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                      std::size_t pixels, unsigned char* out) noexcept {
  constexpr std::size_t step = 8; // 16 bytes of each plane, 32 out
  const __m128i to_native = indices128(swap16);
  // The 256-bit byte shuffle looks up indices within each 128-bit half separately, so both halves
  // need the same 16 indices.
  const __m256i to_big_endian = _mm256_broadcastsi128_si256(indices128(swap32));
  const std::size_t vector_pixels = pixels - pixels % step;
  for (std::size_t i = 0; i < vector_pixels; i += step) {
    const std::size_t at = i * plane_component_bytes;
    const __m256i w = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(top_bits256<order, rounding>(r + at, to_native), 22),
                        _mm256_slli_epi32(top_bits256<order, rounding>(g + at, to_native), 12)),
        _mm256_slli_epi32(top_bits256<order, rounding>(b + at, to_native), 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * word_bytes),
                        _mm256_shuffle_epi8(w, to_big_endian));
  }
  // Called after the last 256-bit operation and before the scalar tail; wide code added to this
  // function belongs above it.
  leave_wide_registers();
  pack_planes_tail<order, rounding>(g, b, r, pixels, vector_pixels, out);
}

// The zero-masking forms with every lane selected are the plain instructions;
// GCC 12 warns falsely of an uninitialised value in the unmasked ones.
constexpr __mmask16 every_lane = 0xffff;

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("avx512f,avx512bw")
inline __m512i top_bits512(const unsigned char* p, __m256i to_native) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (order == ByteOrder::big) {
    v = _mm256_shuffle_epi8(v, to_native);
  }
  return _mm512_maskz_srli_epi32(
      every_lane, _mm512_maskz_cvtepu16_epi32(every_lane, for_top_bits<rounding>(v)), 6);
}

// Moves ten-bit values up to the field that starts at bit `shift`; the mask selects all 16 lanes,
// so none is zeroed.
BITRELL_TARGET("avx512f,avx512bw")
inline __m512i field512(__m512i components, unsigned int shift) {
  return _mm512_maskz_slli_epi32(every_lane, components, shift);
}

template <ByteOrder order, Rounding rounding>
BITRELL_TARGET("avx512f,avx512bw")
void pack_planes_avx512bw(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                          std::size_t pixels, unsigned char* out) noexcept {
  constexpr std::size_t step = 16; // 32 bytes of each plane, 64 out
  // As with the AVX2 output shuffle, the indices apply within each 128-bit half, hence the same 16
  // in both.
  const __m256i to_native = _mm256_broadcastsi128_si256(indices128(swap16));
  // The same indices as swap32, written as 32-bit numbers: 0x00010203 lies in memory as the bytes
  // 3, 2, 1, 0. setr4 repeats the four numbers in each of the four 128-bit lanes.
  const __m512i to_big_endian = _mm512_setr4_epi32(0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f);
  const std::size_t vector_pixels = pixels - pixels % step;
  for (std::size_t i = 0; i < vector_pixels; i += step) {
    const std::size_t at = i * plane_component_bytes;
    const __m512i w = _mm512_or_si512(
        _mm512_or_si512(field512(top_bits512<order, rounding>(r + at, to_native), 22),
                        field512(top_bits512<order, rounding>(g + at, to_native), 12)),
        field512(top_bits512<order, rounding>(b + at, to_native), 2));
    _mm512_storeu_si512(out + i * word_bytes, _mm512_shuffle_epi8(w, to_big_endian));
  }
  leave_wide_registers();
  pack_planes_tail<order, rounding>(g, b, r, pixels, vector_pixels, out);
}

} // namespace
#endif

#ifdef BITRELL_NEON_KERNEL
namespace {

// 8 pixels per iteration: each plane's components, kept at their top 10 bits
// (& 0xffc0), move to their fields by R << 16, G << 6 and B >> 4.
template <ByteOrder order, Rounding rounding> uint16x8_t plane_top_bits(const unsigned char* p) {
  uint8x16_t bytes = vld1q_u8(p); // byte loads: any alignment
  if constexpr (order == ByteOrder::big) {
    bytes = vrev16q_u8(bytes);
  }
  // The mask must clear the low 6 bits because the components are not shifted down first. Left in,
  // R's would land in bits 21 to 16, inside G's field, G's in bits 11 to 6, inside B's, and B's
  // upper two in bits 1 and 0.
  return vandq_u16(for_top_bits<rounding>(vreinterpretq_u16_u8(bytes)), vdupq_n_u16(0xffc0));
}

uint32x4_t plane_words(uint16x4_t r, uint16x4_t g, uint16x4_t b) {
  // A component's kept bits 15 to 6 move to 31 to 22 for R, 21 to 12 for G and 11 to 2 for B. R
  // and G widen as they shift, so no high bit is lost; B moves down and can shift before it
  // widens.
  return vorrq_u32(vorrq_u32(vshll_n_u16(r, 16), vshll_n_u16(g, 6)), vmovl_u16(vshr_n_u16(b, 4)));
}

template <ByteOrder order, Rounding rounding>
void pack_planes_neon(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                      std::size_t pixels, unsigned char* out) noexcept {
  constexpr std::size_t step = 8;
  const std::size_t vector_pixels = pixels - pixels % step;
  for (std::size_t i = 0; i < vector_pixels; i += step) {
    const std::size_t at = i * plane_component_bytes;
    const uint16x8_t rv = plane_top_bits<order, rounding>(r + at);
    const uint16x8_t gv = plane_top_bits<order, rounding>(g + at);
    const uint16x8_t bv = plane_top_bits<order, rounding>(b + at);
    unsigned char* const o = out + i * word_bytes;
    const uint32x4_t low = plane_words(vget_low_u16(rv), vget_low_u16(gv), vget_low_u16(bv));
    const uint32x4_t high = plane_words(vget_high_u16(rv), vget_high_u16(gv), vget_high_u16(bv));
    // Reversing the bytes of each 32-bit lane puts its most significant byte first in memory.
    vst1q_u8(o, vrev32q_u8(vreinterpretq_u8_u32(low)));
    vst1q_u8(o + 16, vrev32q_u8(vreinterpretq_u8_u32(high)));
  }
  pack_planes_tail<order, rounding>(g, b, r, pixels, vector_pixels, out);
}

} // namespace
#endif

namespace {

// Each family's planar kernel for components in `order`, rounded or not: the
// table that for_family (kernel_targets.hpp) reads.
template <KernelFamily family, ByteOrder order, Rounding rounding> struct PlanesKernelOf {
  // The fallback for each family without a specialization below, so looking up a family that this
  // build lacks yields the scalar kernel, not a null pointer.
  static constexpr PackPlanes kernel = pack_planes_one_by_one<order, rounding>;
};
#ifdef BITRELL_NEON_KERNEL
template <ByteOrder order, Rounding rounding>
struct PlanesKernelOf<KernelFamily::neon, order, rounding> {
  static constexpr PackPlanes kernel = pack_planes_neon<order, rounding>;
};
#endif
#ifdef BITRELL_X86_KERNELS
// These specializations stand under the same macro as the kernels they name. A new family needs
// both, since without a specialization it quietly gets the scalar kernel.
template <ByteOrder order, Rounding rounding>
struct PlanesKernelOf<KernelFamily::avx512bw, order, rounding> {
  static constexpr PackPlanes kernel = pack_planes_avx512bw<order, rounding>;
};
template <ByteOrder order, Rounding rounding>
struct PlanesKernelOf<KernelFamily::avx2, order, rounding> {
  static constexpr PackPlanes kernel = pack_planes_avx2<order, rounding>;
};
template <ByteOrder order, Rounding rounding>
struct PlanesKernelOf<KernelFamily::ssse3, order, rounding> {
  static constexpr PackPlanes kernel = pack_planes_ssse3<order, rounding>;
};
#endif

} // namespace

PackPlanes pack_planes_of(KernelFamily family, ByteOrder order, Rounding rounding) {
  return table_kernel<PlanesKernelOf>(family, order, rounding);
}

std::vector<PlanesKernel> supported_plane_kernels(ByteOrder order, Rounding rounding) {
  std::vector<PlanesKernel> kernels;
  // Keeps the order of runnable_families(), which is what makes the list run from fastest to
  // scalar.
  for (const KernelFamily family : runnable_families()) {
    kernels.push_back({family_name(family), pack_planes_of(family, order, rounding), family});
  }
  return kernels;
}

PackPlanes best_pack_planes(ByteOrder order, Rounding rounding) {
  // Relies on runnable_families() holding at least one family, since front() of an empty vector is
  // undefined.
  return pack_planes_of(runnable_families().front(), order, rounding);
}

} // namespace bitrell
