#include "cpu_features.hpp"
#include "pack.hpp"
#include "reference_word.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

#include <array>
#include <cstdint>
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

// A kernel, and the order of the components it reads.
struct OrderedKernel {
  bitrell::PackKernel kernel;
  ByteOrder order;
};

void PrintTo(const OrderedKernel& k, std::ostream* os) {
  *os << k.kernel.name << (k.order == ByteOrder::little ? "_le" : "");
}

std::vector<OrderedKernel> every_kernel() {
  std::vector<OrderedKernel> kernels;
  for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    for (const bitrell::PackKernel& kernel : bitrell::supported_kernels(order)) {
      kernels.push_back({kernel, order});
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

class Kernel : public ::testing::TestWithParam<OrderedKernel> {
protected:
  void pack(const unsigned char* in, std::size_t groups, unsigned char* out) const {
    GetParam().kernel.pack_chunk(in, groups, out);
  }
};

std::string kernel_name(const ::testing::TestParamInfo<OrderedKernel>& info) {
  return std::string(info.param.kernel.name) + (info.param.order == ByteOrder::little ? "_le" : "");
}

INSTANTIATE_TEST_SUITE_P(Supported, Kernel, ::testing::ValuesIn(every_kernel()), kernel_name);

TEST_P(Kernel, MatchesTableInEveryPosition) {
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

TEST_P(Kernel, MatchesComponentFormulaOnRandomData) {
  constexpr std::size_t groups = 4099;
  const auto in = random_bytes(8 * groups, 20261215);
  const bool little_endian = GetParam().order == ByteOrder::little;
  std::vector<unsigned char> out(4 * groups);
  pack(in.data(), groups, out.data());
  for (std::size_t i = 0; i < groups; ++i) {
    ASSERT_EQ(word_at(out, i), bitrell::reference::word_of(&in[8 * i], little_endian))
        << "group " << i;
  }
}

TEST_P(Kernel, MatchesScalarAtAwkwardLengthsWithinBounds) {
  // Around one vector of every kernel (4, 8 and 16 groups), several vectors
  // plus a tail, and a whole 1 MiB chunk.
  const std::size_t counts[] = {0,  1,  2,  3,  4,  5,  7,  8,          9,      15,    16,
                                17, 31, 32, 33, 63, 64, 65, 16 * 9 + 5, 131071, 131072};
  for (const std::size_t groups : counts) {
    SCOPED_TRACE(groups);
    const auto data = random_bytes(8 * groups, groups);
    GuardedBytes in(8 * groups);
    std::copy(data.begin(), data.end(), in.data());
    GuardedBytes out(4 * groups);
    std::vector<unsigned char> reference(4 * groups);
    const bitrell::PackChunk scalar = GetParam().order == ByteOrder::big
                                          ? bitrell::pack_chunk_scalar
                                          : bitrell::pack_chunk_scalar_le;
    scalar(data.data(), groups, reference.data());
    pack(in.data(), groups, out.data());
    ASSERT_EQ(out.bytes(), reference);
  }
}

TEST(KernelChoice, ScalarIsAlwaysThereAndLast) {
  const auto kernels = bitrell::supported_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.back().name, "scalar");
  EXPECT_EQ(bitrell::best_pack_chunk(), kernels.front().pack_chunk);
  // The same kernels for little-endian components, each its own function.
  const auto le = bitrell::supported_kernels(ByteOrder::little);
  ASSERT_EQ(le.size(), kernels.size());
  for (std::size_t i = 0; i < le.size(); ++i) {
    EXPECT_STREQ(le[i].name, kernels[i].name);
    EXPECT_NE(le[i].pack_chunk, kernels[i].pack_chunk);
  }
  EXPECT_EQ(bitrell::best_pack_chunk(ByteOrder::little), le.front().pack_chunk);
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
