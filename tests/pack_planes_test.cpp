#include "pack_planes.hpp"
#include "reference_word.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bitrell::ByteOrder;
using bitrell::Rounding;
using bitrell::testing::GuardedBytes;
using bitrell::testing::random_bytes;

// The order and rounding a kernel was asked for travel with it: the tests need them to lay out the
// planes and to pick the expected words.
struct OrderedPlanesKernel {
  bitrell::PlanesKernel kernel;
  ByteOrder order;
  Rounding rounding;
};

std::string planes_kernel_label(const OrderedPlanesKernel& k) {
  const char* const suffix = k.rounding == Rounding::nearest ? "_round"
                             : k.rounding == Rounding::video ? "_video"
                                                             : "";
  return std::string(k.kernel.name) + (k.order == ByteOrder::little ? "_le" : "") + suffix;
}

bitrell::reference::Code reference_code(Rounding rounding) {
  return rounding == Rounding::nearest ? bitrell::reference::Code::nearest
         : rounding == Rounding::video ? bitrell::reference::Code::video
                                       : bitrell::reference::Code::top_bits;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; otherwise failures would show the parameter as raw bytes.
void PrintTo(const OrderedPlanesKernel& k, std::ostream* os) { *os << planes_kernel_label(k); }

std::vector<OrderedPlanesKernel> every_planes_kernel() {
  std::vector<OrderedPlanesKernel> kernels;
  for (const Rounding rounding : {Rounding::truncate, Rounding::nearest, Rounding::video}) {
    for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
      for (const bitrell::PlanesKernel& kernel :
           bitrell::supported_plane_kernels(order, rounding)) {
        kernels.push_back({kernel, order, rounding});
      }
    }
  }
  return kernels;
}

std::string planes_kernel_name(const ::testing::TestParamInfo<OrderedPlanesKernel>& info) {
  return planes_kernel_label(info.param);
}

// A component's two bytes, in the order of the planes.
void put_component(unsigned char* at, std::uint16_t value, ByteOrder order) {
  // For 0xBEEF the big-endian bytes are BE EF and the little-endian ones EF BE.
  const auto high = static_cast<unsigned char>(value >> 8);
  const auto low = static_cast<unsigned char>(value);
  at[0] = order == ByteOrder::big ? high : low;
  at[1] = order == ByteOrder::big ? low : high;
}

// The word the same pixel makes as an interleaved RGBA group, most significant
// byte first: what the planes must pack to.
bitrell::reference::Word group_word(std::uint16_t r, std::uint16_t g, std::uint16_t b,
                                    bitrell::reference::Code code) {
  unsigned char group[8];
  put_component(group, r, ByteOrder::big);
  put_component(group + 2, g, ByteOrder::big);
  put_component(group + 4, b, ByteOrder::big);
  put_component(group + 6, 0xBEEF, ByteOrder::big); // alpha, always dropped
  return bitrell::reference::word_of(group, false, code);
}

// Shares its name with bitrell::PlanesKernel, so the kernel's own type is written with its
// namespace throughout.
class PlanesKernel : public ::testing::TestWithParam<OrderedPlanesKernel> {};

INSTANTIATE_TEST_SUITE_P(Supported, PlanesKernel, ::testing::ValuesIn(every_planes_kernel()),
                         planes_kernel_name);

// Every one of the 65,536 values in each plane, each beside other values in
// the other two, packs to the word of the same pixel as an RGBA group.
TEST_P(PlanesKernel, EveryComponentValueInEveryPlane) {
  constexpr std::size_t pixels = 65536;
  const ByteOrder order = GetParam().order;
  std::vector<unsigned char> g(2 * pixels), b(2 * pixels), r(2 * pixels);
  const auto value = [](std::size_t i, std::size_t factor, std::size_t add) {
    return static_cast<std::uint16_t>((i * factor + add) & 0xffff); // odd factors: every value
  };
  for (std::size_t i = 0; i < pixels; ++i) {
    put_component(&r[2 * i], value(i, 1, 0), order);
    put_component(&g[2 * i], value(i, 40503, 7), order);
    put_component(&b[2 * i], value(i, 25173, 13849), order);
  }
  std::vector<unsigned char> out(4 * pixels);
  GetParam().kernel.pack_planes(g.data(), b.data(), r.data(), pixels, out.data());
  for (std::size_t i = 0; i < pixels; ++i) {
    const bitrell::reference::Word word{out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]};
    ASSERT_EQ(word, group_word(value(i, 1, 0), value(i, 40503, 7), value(i, 25173, 13849),
                               reference_code(GetParam().rounding)))
        << "pixel " << i;
  }
}

// Around one vector of every kernel (8 and 16 pixels) and several with a
// tail: each plane read only up to its end, nothing written past the words.
TEST_P(PlanesKernel, MatchesScalarAtEveryLengthWithinBounds) {
  // The scalar kernel is last in the list; the assertion below guards that, since any other kernel
  // would be a poor yardstick.
  const bitrell::PlanesKernel scalar =
      bitrell::supported_plane_kernels(GetParam().order, GetParam().rounding).back();
  ASSERT_STREQ(scalar.name, "scalar");
  // From no pixels at all to 70, which is four vectors of 16 pixels, or eight of 8, and a tail of
  // 6.
  for (std::size_t pixels = 0; pixels <= 70; ++pixels) {
    SCOPED_TRACE(pixels);
    // Six bytes a pixel, as three planes one after another: G from 0, B from 2 * pixels, R from 4
    // * pixels.
    const auto data = random_bytes(6 * pixels, pixels + 1);
    // Each plane has a buffer of its own. In the joined data a read past the end of G would land
    // in B and go unnoticed.
    GuardedBytes g(2 * pixels), b(2 * pixels), r(2 * pixels), out(4 * pixels);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(2 * pixels), g.data());
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(2 * pixels),
              data.begin() + static_cast<std::ptrdiff_t>(4 * pixels), b.data());
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(4 * pixels), data.end(), r.data());
    std::vector<unsigned char> reference(4 * pixels);
    scalar.pack_planes(data.data(), data.data() + 2 * pixels, data.data() + 4 * pixels, pixels,
                       reference.data());
    GetParam().kernel.pack_planes(g.data(), b.data(), r.data(), pixels, out.data());
    ASSERT_EQ(out.bytes(), reference);
  }
}

TEST(PlanesKernelChoice, TheSameFamiliesAsTheInterleavedKernels) {
  for (const Rounding rounding : {Rounding::truncate, Rounding::nearest, Rounding::video}) {
    for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
      const auto planes = bitrell::supported_plane_kernels(order, rounding);
      const auto interleaved = bitrell::supported_kernels(order, rounding);
      ASSERT_EQ(planes.size(), interleaved.size());
      for (std::size_t i = 0; i < planes.size(); ++i) {
        EXPECT_STREQ(planes[i].name, interleaved[i].name);
      }
      EXPECT_EQ(bitrell::best_pack_planes(order, rounding), planes.front().pack_planes);
    }
  }
}

} // namespace
