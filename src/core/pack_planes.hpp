#pragma once

// Planar frames: three planes of unsigned 16-bit components, G, then B, then R
// (the layout ffmpeg calls gbrp16), each plane a component of every pixel in
// turn. Pixel i's word is the one its components make in an input group
// (pack.hpp, word_of_components): R's code at 31..22, G's at 21..12, B's at 11..2.

#include "pack.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bitrell {

inline constexpr std::size_t plane_component_bytes = 2;

/// Packs `pixels` pixels, whose components start at `g`, `b` and `r`, into as
/// many words at `out`. Reads exactly 2 * pixels bytes of each plane and writes
/// exactly 4 * pixels bytes.
using PackPlanes = void (*)(const unsigned char* g, const unsigned char* b, const unsigned char* r,
                            std::size_t pixels, unsigned char* out) noexcept;

struct PlanesKernel {
  const char* name;
  PackPlanes pack_planes;
  KernelFamily family;
};

/// The planar kernel of `family` (the scalar one where this build lacks the
/// family), whether or not this CPU can run it: for tests and benchmarks that
/// pin a family, after runnable_families() says the CPU runs it.
PackPlanes pack_planes_of(KernelFamily family, ByteOrder order,
                          Rounding rounding = Rounding::truncate);

/// The planar kernels of this build that this CPU can run for components in
/// `order`, fastest first, scalar last: the scalar kernel is the reference of the others.
std::vector<PlanesKernel> supported_plane_kernels(ByteOrder order,
                                                  Rounding rounding = Rounding::truncate);

/// The fastest planar kernel that this CPU can run; ask once, before the loop.
PackPlanes best_pack_planes(ByteOrder order, Rounding rounding = Rounding::truncate);

} // namespace bitrell
