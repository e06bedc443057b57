// libFuzzer target: every packing kernel that the CPU supports, interleaved and
// planar, for either order of a component's bytes, truncating, rounding or
// mapping to video range, on arbitrary bytes at an arbitrary alignment, checked word by word
// against the file format's per-component formula. Built with -fsanitize=fuzzer,address,undefined,
// so a read or write outside the buffers is caught as well.

#include "pack.hpp"
#include "pack_planes.hpp"
#include "reference_word.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using bitrell::Rounding;
using bitrell::reference::Code;

// Each order of a component's bytes (little-endian or not), and each way of
// making codes, as the kernels and the reference name it.
struct Form {
  bool little_endian;
  Rounding rounding;
  Code code;
  [[nodiscard]] bitrell::ByteOrder order() const {
    return little_endian ? bitrell::ByteOrder::little : bitrell::ByteOrder::big;
  }
};
constexpr Form every_form[] = {
    {false, Rounding::truncate, Code::top_bits}, {true, Rounding::truncate, Code::top_bits},
    {false, Rounding::nearest, Code::nearest},   {true, Rounding::nearest, Code::nearest},
    {false, Rounding::video, Code::video},       {true, Rounding::video, Code::video}};

// The kernels of each form, asked for once.
const std::vector<bitrell::PackKernel>& kernels_of(std::size_t form) {
  static const std::vector<std::vector<bitrell::PackKernel>> kernels = [] {
    std::vector<std::vector<bitrell::PackKernel>> each;
    for (const Form& f : every_form) {
      each.push_back(bitrell::supported_kernels(f.order(), f.rounding));
    }
    return each;
  }();
  return kernels[form];
}

// The same bytes as three planes (G, B, R), each an exactly sized heap copy at
// the same shift, packed by every planar kernel: each pixel's word must be that
// of a group of its R, G and B, most significant byte first.
void check_planes(const std::uint8_t* data, std::size_t size, std::size_t shift) {
  const std::size_t pixels = size / (3 * bitrell::plane_component_bytes);
  const std::size_t plane_bytes = pixels * bitrell::plane_component_bytes;
  std::vector<unsigned char> planes[3];
  for (std::size_t p = 0; p < 3; ++p) {
    planes[p].resize(shift + plane_bytes);
    std::copy(data + p * plane_bytes, data + (p + 1) * plane_bytes,
              planes[p].begin() + static_cast<std::ptrdiff_t>(shift));
  }
  const unsigned char* const g = planes[0].data() + shift;
  const unsigned char* const b = planes[1].data() + shift;
  const unsigned char* const r = planes[2].data() + shift;
  for (const Form& form : every_form) {
    const bool little_endian = form.little_endian;
    for (const bitrell::PlanesKernel& kernel :
         bitrell::supported_plane_kernels(form.order(), form.rounding)) {
      std::vector<unsigned char> out(pixels * bitrell::word_bytes);
      kernel.pack_planes(g, b, r, pixels, out.data());
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::size_t at = i * bitrell::plane_component_bytes;
        const std::size_t high = little_endian ? 1 : 0;
        const unsigned char group[8] = {r[at + high],
                                        r[at + 1 - high],
                                        g[at + high],
                                        g[at + 1 - high],
                                        b[at + high],
                                        b[at + 1 - high],
                                        0,
                                        0};
        const bitrell::reference::Word want = bitrell::reference::word_of(group, false, form.code);
        if (!std::equal(want.begin(), want.end(),
                        out.begin() + static_cast<std::ptrdiff_t>(i * bitrell::word_bytes))) {
          std::abort();
        }
      }
    }
  }
}

} // namespace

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

  for (std::size_t form = 0; form < std::size(every_form); ++form) {
    for (const bitrell::PackKernel& kernel : kernels_of(form)) {
      std::vector<unsigned char> out(groups * bitrell::word_bytes);
      kernel.pack_chunk(groups_at, groups, out.data());
      for (std::size_t i = 0; i < groups; ++i) {
        const bitrell::reference::Word want =
            bitrell::reference::word_of(groups_at + i * bitrell::group_bytes,
                                        every_form[form].little_endian, every_form[form].code);
        if (!std::equal(want.begin(), want.end(),
                        out.begin() + static_cast<std::ptrdiff_t>(i * bitrell::word_bytes))) {
          std::abort();
        }
      }
    }
  }
  check_planes(data + 1, size - 1, shift);
  return 0;
}
