#include "cpu_features.hpp"
#include "pack.hpp"
#include "pack_planes.hpp"
#include "reference_word.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bitrell::testing::GuardedBytes;
using bitrell::testing::random_bytes;
using Group = std::array<unsigned char, 8>;
using bitrell::reference::Word;

struct Row {
  Group group;
  Word word;
};

// Literal vectors: every component at its extremes, each field on its own, and
// the bits that must be dropped (the low 6 of c0..c2 and all of c3).
constexpr Row table[] = {
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFC}},
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x10, 0x00}, {0x80, 0x10, 0x02, 0x00}},
    {{0x00, 0x3F, 0x00, 0x3F, 0x00, 0x3F, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
    {{0xFF, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xC0, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x00, 0xFF, 0xC0, 0x12, 0x34}, {0x00, 0x00, 0x0F, 0xFC}},
    {{0x00, 0x00, 0xFF, 0xC0, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x3F, 0xF0, 0x00}},
    {{0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x00}, {0x00, 0x40, 0x10, 0x04}},
};

// The word at index i of a packed buffer.
Word word_at(const std::vector<unsigned char>& out, std::size_t i) {
  return {out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]};
}

TEST(PackGroup, MatchesTable) {
  for (const Row& row : table) {
    SCOPED_TRACE(::testing::PrintToString(row.group));
    Word word{};
    bitrell::pack_group(row.group.data(), word.data());
    EXPECT_EQ(word, row.word);
  }
}

// A group cut to k bytes yields floor(k / 2) bytes that may be written, and those
// depend only on its first k bytes, whatever follows in the buffer: in either
// order of a component's bytes.
TEST(PackGroup, CutGroupDependsOnlyOnBytesThatArrived) {
  const Word full{0x80, 0x10, 0x02, 0x00};
  const struct {
    Group group;
    void (*pack)(const unsigned char*, unsigned char*) noexcept;
  } forms[] = {
      {{0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x10, 0x00}, bitrell::pack_group},
      {{0x00, 0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x10}, bitrell::pack_group_le},
  };
  for (const auto& form : forms) {
    for (std::size_t k = 1; k < 8; ++k) {
      SCOPED_TRACE(k);
      for (const int filler : {0x00, 0xFF, 0x5A}) {
        Group cut = form.group;
        std::fill(cut.begin() + static_cast<std::ptrdiff_t>(k), cut.end(),
                  static_cast<unsigned char>(filler));
        Word word{};
        form.pack(cut.data(), word.data());
        for (std::size_t b = 0; b < k / 2; ++b) {
          EXPECT_EQ(word[b], full[b]) << "byte " << b << " filler " << filler;
        }
      }
    }
  }
}

using bitrell::ByteOrder;
using bitrell::Rounding;

// A kernel, the order of the components it reads, and how it rounds.
struct OrderedKernel {
  bitrell::PackKernel kernel;
  ByteOrder order;
  Rounding rounding;
};

// The suffix of a kernel's name in the test lists for how it makes codes.
const char* rounding_suffix(Rounding rounding) {
  switch (rounding) {
  case Rounding::nearest:
    return "_round";
  case Rounding::video:
    return "_video";
  case Rounding::truncate:
    break;
  }
  return "";
}

std::string kernel_label(const OrderedKernel& k) {
  return std::string(k.kernel.name) + (k.order == ByteOrder::little ? "_le" : "") +
         rounding_suffix(k.rounding);
}

// The reference's name for a kernel's way of making codes.
bitrell::reference::Code reference_code(Rounding rounding) {
  switch (rounding) {
  case Rounding::nearest:
    return bitrell::reference::Code::nearest;
  case Rounding::video:
    return bitrell::reference::Code::video;
  case Rounding::truncate:
    break;
  }
  return bitrell::reference::Code::top_bits;
}

void PrintTo(const OrderedKernel& k, std::ostream* os) { *os << kernel_label(k); }

std::vector<OrderedKernel> kernels_rounding(std::initializer_list<Rounding> roundings) {
  std::vector<OrderedKernel> kernels;
  for (const Rounding rounding : roundings) {
    for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
      for (const bitrell::PackKernel& kernel : bitrell::supported_kernels(order, rounding)) {
        kernels.push_back({kernel, order, rounding});
      }
    }
  }
  return kernels;
}

// Bytes of big-endian groups as an input in `order`: for little-endian
// components, the two bytes of each trade places.
std::vector<unsigned char> as_input(std::vector<unsigned char> big_endian, ByteOrder order) {
  if (order == ByteOrder::little) {
    for (std::size_t i = 0; i + 1 < big_endian.size(); i += 2) {
      std::swap(big_endian[i], big_endian[i + 1]);
    }
  }
  return big_endian;
}

// A 16-bit value's two bytes, most significant first.
void put_big_endian(std::vector<unsigned char>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<unsigned char>(value >> 8));
  bytes.push_back(static_cast<unsigned char>(value));
}

class Kernel : public ::testing::TestWithParam<OrderedKernel> {
protected:
  void pack(const unsigned char* in, std::size_t groups, unsigned char* out) const {
    GetParam().kernel.pack_chunk(in, groups, out);
  }
  [[nodiscard]] bitrell::reference::Code code() const {
    return reference_code(GetParam().rounding);
  }
  [[nodiscard]] bool little_endian() const { return GetParam().order == ByteOrder::little; }
};

std::string kernel_name(const ::testing::TestParamInfo<OrderedKernel>& info) {
  return kernel_label(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Supported, Kernel,
    ::testing::ValuesIn(kernels_rounding({Rounding::truncate, Rounding::nearest, Rounding::video})),
    kernel_name);

// The table is of the top 10 bits; RoundsToTheNearestCode has the rounding's.
class TruncatingKernel : public Kernel {};

INSTANTIATE_TEST_SUITE_P(Supported, TruncatingKernel,
                         ::testing::ValuesIn(kernels_rounding({Rounding::truncate})), kernel_name);

TEST_P(TruncatingKernel, MatchesTableInEveryPosition) {
  // 40 groups: every row of the table at every position of a 16-group vector
  // and in the scalar tail.
  constexpr std::size_t groups = 40;
  std::vector<unsigned char> in;
  std::vector<unsigned char> expected;
  for (std::size_t i = 0; i < groups; ++i) {
    const Row& row = table[(i * 3) % std::size(table)];
    in.insert(in.end(), row.group.begin(), row.group.end());
    expected.insert(expected.end(), row.word.begin(), row.word.end());
  }
  in = as_input(in, GetParam().order);
  std::vector<unsigned char> out(4 * groups + 4, 0xAA);
  pack(in.data(), groups, out.data());
  for (std::size_t i = 0; i < groups; ++i) {
    EXPECT_EQ(word_at(out, i), word_at(expected, i)) << "group " << i;
  }
  // Nothing past the last word is written.
  EXPECT_EQ(word_at(out, groups), (Word{0xAA, 0xAA, 0xAA, 0xAA}));
}

// Components either side of the codes' midpoints, worked out by hand from
// c * 1023 / 65535 and 64 + c * 876 / 65535: where rounding and the top 10 bits
// part, and where they agree; the video range's ends and steps.
TEST_P(Kernel, GivesEachComponentItsCode) {
  struct Case {
    std::uint32_t component, nearest, top_bits, video;
  };
  constexpr Case cases[] = {
      {0, 0, 0, 64},
      {32, 0, 0, 64},
      {33, 1, 0, 64},
      {37, 1, 0, 64},
      {38, 1, 0, 65},
      {96, 1, 1, 65},
      {97, 2, 1, 65},
      {112, 2, 1, 65},
      {113, 2, 1, 66},
      {32767, 511, 511, 502},
      {32768, 512, 512, 502},
      {65497, 1022, 1023, 939},
      {65498, 1022, 1023, 940},
      {65502, 1022, 1023, 940},
      {65503, 1023, 1023, 940},
      {65535, 1023, 1023, 940},
      {0x5555, 341, 341, 356},
      {0xAAAA, 682, 682, 648},
  };
  // Each value as c0, c1 and c2 of its own group, beside a 16-group vector's worth.
  std::vector<unsigned char> in;
  for (int copy = 0; copy < 2; ++copy) {
    for (const Case& c : cases) {
      for (const std::uint32_t value : {c.component, 0xFFFFu - c.component, 0x1234u, 0xABCDu}) {
        put_big_endian(in, value);
      }
    }
  }
  in = as_input(in, GetParam().order);
  const std::size_t groups = in.size() / 8;
  std::vector<unsigned char> out(4 * groups);
  pack(in.data(), groups, out.data());
  for (std::size_t i = 0; i < groups; ++i) {
    const Case& c = cases[i % std::size(cases)];
    const std::uint32_t word = std::uint32_t{out[4 * i]} << 24 |
                               std::uint32_t{out[4 * i + 1]} << 16 |
                               std::uint32_t{out[4 * i + 2]} << 8 | out[4 * i + 3];
    const std::uint32_t expected = code() == bitrell::reference::Code::video     ? c.video
                                   : code() == bitrell::reference::Code::nearest ? c.nearest
                                                                                 : c.top_bits;
    EXPECT_EQ(word >> 22, expected) << "component " << c.component;
  }
}

// Every one of the 65,536 values as each of c0, c1 and c2, beside other
// values: against the formula, and against the scalar kernel.
TEST_P(Kernel, EveryComponentValueInEveryField) {
  constexpr std::uint32_t groups = 65536;
  std::vector<unsigned char> big_endian;
  for (std::uint32_t i = 0; i < groups; ++i) {
    put_big_endian(big_endian, i);
    put_big_endian(big_endian, (i * 40503 + 7) & 0xFFFF); // odd factors: every value
    put_big_endian(big_endian, (i * 25173 + 13849) & 0xFFFF);
    put_big_endian(big_endian, 0xBEEF);
  }
  const auto in = as_input(big_endian, GetParam().order);
  std::vector<unsigned char> out(4 * groups);
  pack(in.data(), groups, out.data());
  for (std::size_t i = 0; i < groups; ++i) {
    ASSERT_EQ(word_at(out, i), bitrell::reference::word_of(&in[8 * i], little_endian(), code()))
        << "group " << i;
  }
  std::vector<unsigned char> scalar(4 * groups);
  bitrell::supported_kernels(GetParam().order, GetParam().rounding)
      .back()
      .pack_chunk(in.data(), groups, scalar.data());
  ASSERT_EQ(out, scalar);
}

// The kernels of full range, which keep a 10-bit code's value.
class FullRangeKernel : public Kernel {};

INSTANTIATE_TEST_SUITE_P(
    Supported, FullRangeKernel,
    ::testing::ValuesIn(kernels_rounding({Rounding::truncate, Rounding::nearest})), kernel_name);

// A 10-bit code widened to 16 bits by repeating its bits (c << 6 | c >> 4) comes
// back as itself, rounded or not.
TEST_P(FullRangeKernel, GivesBackWidenedCodes) {
  std::vector<unsigned char> big_endian;
  for (std::uint32_t code = 0; code < 1024; ++code) {
    for (int field = 0; field < 4; ++field) {
      put_big_endian(big_endian, code << 6 | code >> 4);
    }
  }
  const auto in = as_input(big_endian, GetParam().order);
  std::vector<unsigned char> out(4 * 1024);
  pack(in.data(), 1024, out.data());
  for (std::uint32_t code = 0; code < 1024; ++code) {
    const std::uint32_t w = code << 22 | code << 12 | code << 2;
    ASSERT_EQ(word_at(out, code),
              (Word{static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                    static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)}))
        << "code " << code;
  }
}

TEST_P(Kernel, MatchesComponentFormulaOnRandomData) {
  constexpr std::size_t groups = 4099;
  const auto in = random_bytes(8 * groups, 20261215);
  std::vector<unsigned char> out(4 * groups);
  pack(in.data(), groups, out.data());
  for (std::size_t i = 0; i < groups; ++i) {
    ASSERT_EQ(word_at(out, i), bitrell::reference::word_of(&in[8 * i], little_endian(), code()))
        << "group " << i;
  }
}

TEST_P(Kernel, MatchesScalarAtAwkwardLengthsWithinBounds) {
  // Around one vector of every kernel (4, 8 and 16 groups), several vectors
  // plus a tail, and a whole 1 MiB chunk.
  const std::size_t counts[] = {0,  1,  2,  3,  4,  5,  7,  8,          9,      15,    16,
                                17, 31, 32, 33, 63, 64, 65, 16 * 9 + 5, 131071, 131072};
  const bitrell::PackKernel scalar =
      bitrell::supported_kernels(GetParam().order, GetParam().rounding).back();
  ASSERT_STREQ(scalar.name, "scalar");
  for (const std::size_t groups : counts) {
    SCOPED_TRACE(groups);
    const auto data = random_bytes(8 * groups, groups);
    GuardedBytes in(8 * groups);
    std::copy(data.begin(), data.end(), in.data());
    GuardedBytes out(4 * groups);
    std::vector<unsigned char> reference(4 * groups);
    scalar.pack_chunk(data.data(), groups, reference.data());
    pack(in.data(), groups, out.data());
    ASSERT_EQ(out.bytes(), reference);
  }
}

TEST(KernelChoice, ScalarIsAlwaysThereAndLast) {
  const auto kernels = bitrell::supported_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.back().name, "scalar");
  EXPECT_EQ(kernels.back().family, bitrell::KernelFamily::scalar);
  // A family pinned gets the kernel the lists give it, in every kind; one this
  // build lacks gets the scalar kernel.
  for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    for (const Rounding rounding : {Rounding::truncate, Rounding::nearest, Rounding::video}) {
      for (const auto& kernel : bitrell::supported_kernels(order, rounding)) {
        EXPECT_EQ(bitrell::pack_chunk_of(kernel.family, order, rounding), kernel.pack_chunk);
      }
      for (const auto& kernel : bitrell::supported_plane_kernels(order, rounding)) {
        EXPECT_EQ(bitrell::pack_planes_of(kernel.family, order, rounding), kernel.pack_planes);
      }
#if !(defined(__aarch64__) && defined(__ARM_NEON))
      EXPECT_EQ(bitrell::pack_chunk_of(bitrell::KernelFamily::neon, order, rounding),
                bitrell::supported_kernels(order, rounding).back().pack_chunk);
      EXPECT_EQ(bitrell::pack_planes_of(bitrell::KernelFamily::neon, order, rounding),
                bitrell::supported_plane_kernels(order, rounding).back().pack_planes);
#endif
    }
  }
  EXPECT_EQ(bitrell::best_pack_chunk(), kernels.front().pack_chunk);
  // The same kernels for little-endian components, each its own function.
  const auto le = bitrell::supported_kernels(ByteOrder::little);
  ASSERT_EQ(le.size(), kernels.size());
  for (std::size_t i = 0; i < le.size(); ++i) {
    EXPECT_STREQ(le[i].name, kernels[i].name);
    EXPECT_NE(le[i].pack_chunk, kernels[i].pack_chunk);
  }
  EXPECT_EQ(bitrell::best_pack_chunk(ByteOrder::little), le.front().pack_chunk);
  // And the rounding and video-range kernels, again each its own function.
  for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    const auto truncating = bitrell::supported_kernels(order);
    const auto rounding = bitrell::supported_kernels(order, Rounding::nearest);
    const auto video = bitrell::supported_kernels(order, Rounding::video);
    ASSERT_EQ(rounding.size(), truncating.size());
    ASSERT_EQ(video.size(), truncating.size());
    for (std::size_t i = 0; i < rounding.size(); ++i) {
      EXPECT_STREQ(rounding[i].name, truncating[i].name);
      EXPECT_STREQ(video[i].name, truncating[i].name);
      EXPECT_NE(rounding[i].pack_chunk, truncating[i].pack_chunk);
      EXPECT_NE(video[i].pack_chunk, truncating[i].pack_chunk);
      EXPECT_NE(video[i].pack_chunk, rounding[i].pack_chunk);
    }
    EXPECT_EQ(bitrell::best_pack_chunk(order, Rounding::nearest), rounding.front().pack_chunk);
    EXPECT_EQ(bitrell::best_pack_chunk(order, Rounding::video), video.front().pack_chunk);
  }
#if defined(__aarch64__) && !defined(BITRELL_SCALAR_ONLY) && defined(__ARM_NEON) &&                \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // NEON is part of every 64-bit Arm CPU.
  EXPECT_STREQ(kernels.front().name, "neon");
#endif
}

// What each combination of CPUID and XCR0 bits allows: an instruction set counts
// only when the operating system also saves its registers.
TEST(KernelChoice, X86FeaturesFollowCpuidAndSavedState) {
  constexpr std::uint32_t ssse3 = 1u << 9, osxsave = 1u << 27, avx = 1u << 28;
  constexpr std::uint32_t avx2 = 1u << 5, avx512f = 1u << 16, avx512bw = 1u << 30;
  constexpr std::uint64_t ymm_state = 0x07, zmm_state = 0xe7;
  struct Case {
    const char* cpu;
    bitrell::X86Cpuid cpuid;
    bool ssse3, avx2, avx512bw;
  };
  const Case cases[] = {
      {"baseline x86-64", {0, 0, 0}, false, false, false},
      {"SSSE3", {ssse3, 0, 0}, true, false, false},
      {"AVX2", {ssse3 | osxsave | avx, avx2, ymm_state}, true, true, false},
      {"AVX2, system saves no YMM", {ssse3 | osxsave | avx, avx2, 0x03}, true, false, false},
      {"AVX2 without OSXSAVE", {ssse3 | avx, avx2, ymm_state}, true, false, false},
      {"AVX2 flag without AVX", {ssse3 | osxsave, avx2, ymm_state}, true, false, false},
      {"AVX-512F without BW",
       {ssse3 | osxsave | avx, avx2 | avx512f, zmm_state},
       true,
       true,
       false},
      {"AVX-512BW without F",
       {ssse3 | osxsave | avx, avx2 | avx512bw, zmm_state},
       true,
       true,
       false},
      {"AVX-512BW",
       {ssse3 | osxsave | avx, avx2 | avx512f | avx512bw, zmm_state},
       true,
       true,
       true},
      {"AVX-512BW, system saves only YMM",
       {ssse3 | osxsave | avx, avx2 | avx512f | avx512bw, ymm_state},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu);
    const bitrell::X86Features features = bitrell::x86_features(c.cpuid);
    EXPECT_EQ(features.ssse3, c.ssse3);
    EXPECT_EQ(features.avx2, c.avx2);
    EXPECT_EQ(features.avx512bw, c.avx512bw);
  }
}

} // namespace
