#include "pack.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Group = std::array<unsigned char, 8>;
using Word = std::array<unsigned char, 4>;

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

// The word of one group, component by component, as the file format states it.
Word word_at(const std::vector<unsigned char>& out, std::size_t i) {
  return {out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]};
}

Word expected_word(const unsigned char* g) {
  const auto component = [g](int i) {
    return static_cast<std::uint32_t>(g[2 * i] << 8 | g[2 * i + 1]);
  };
  const std::uint32_t w =
      (component(0) >> 6) << 22 | (component(1) >> 6) << 12 | (component(2) >> 6) << 2;
  return {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
          static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
}

TEST(PackGroup, MatchesTable) {
  for (const Row& row : table) {
    SCOPED_TRACE(::testing::PrintToString(row.group));
    Word word{};
    bitrell::pack_group(row.group.data(), word.data());
    EXPECT_EQ(word, row.word);
  }
}

TEST(PackChunk, MatchesTableRowsInOneChunk) {
  std::vector<unsigned char> in;
  for (const Row& row : table) {
    in.insert(in.end(), row.group.begin(), row.group.end());
  }
  std::vector<unsigned char> out(std::size(table) * 4 + 4, 0xAA);
  bitrell::pack_chunk(in.data(), std::size(table), out.data());
  for (std::size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(word_at(out, i), table[i].word)
        << "group " << i;
  }
  // Nothing past the last word is written.
  EXPECT_EQ(word_at(out, std::size(table)), (Word{0xAA, 0xAA, 0xAA, 0xAA}));
}

// A group cut to k bytes yields floor(k / 2) bytes that may be written, and those
// depend only on its first k bytes, whatever follows in the buffer.
TEST(PackGroup, CutGroupDependsOnlyOnBytesThatArrived) {
  const Group group{0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x10, 0x00};
  const Word full{0x80, 0x10, 0x02, 0x00};
  for (std::size_t k = 1; k < 8; ++k) {
    SCOPED_TRACE(k);
    for (const int filler : {0x00, 0xFF, 0x5A}) {
      Group cut = group;
      std::fill(cut.begin() + static_cast<std::ptrdiff_t>(k), cut.end(), static_cast<unsigned char>(filler));
      Word word{};
      bitrell::pack_group(cut.data(), word.data());
      for (std::size_t b = 0; b < k / 2; ++b) {
        EXPECT_EQ(word[b], full[b]) << "byte " << b << " filler " << filler;
      }
    }
  }
}

TEST(PackChunk, RandomDataMatchesComponentFormula) {
  std::mt19937_64 rng(20261215);
  std::vector<unsigned char> in(8 * 4099);
  for (auto& b : in) {
    b = static_cast<unsigned char>(rng());
  }
  std::vector<unsigned char> out(4 * 4099);
  bitrell::pack_chunk(in.data(), 4099, out.data());
  for (std::size_t i = 0; i < 4099; ++i) {
    const Word want = expected_word(&in[8 * i]);
    ASSERT_EQ(word_at(out, i), want)
        << "group " << i;
  }
}

} // namespace
