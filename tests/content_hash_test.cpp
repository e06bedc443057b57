// The manifest's hashes against values that other implementations give
// (RFC 1321's and FIPS 180's examples, Python's hashlib and xxhash, the ASC
// MHL reference tool's C4 ids), whole and fed in pieces of every size.

#include "manifest/content_hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// 0, 1, ..., 255 forty times and "tail": 10,244 bytes, over many blocks and
// ending inside one.
std::vector<unsigned char> long_input() {
  std::vector<unsigned char> data;
  for (int round = 0; round < 40; ++round) {
    for (int byte = 0; byte < 256; ++byte) {
      data.push_back(static_cast<unsigned char>(byte));
    }
  }
  for (const char c : std::string("tail")) {
    data.push_back(static_cast<unsigned char>(c));
  }
  return data;
}

struct Known {
  const char* input; // "" , "abc", or "long" for long_input()
  HashFormat format;
  const char* hash;
};

const Known known[] = {
    {"", HashFormat::md5, "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", HashFormat::md5, "900150983cd24fb0d6963f7d28e17f72"},
    {"long", HashFormat::md5, "a1741fe491dd4bd8cc0ab5611e530c08"},
    {"", HashFormat::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", HashFormat::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"long", HashFormat::sha1, "66643ca69ebb90d107924fdeaa132fdc91a0fe7d"},
    {"", HashFormat::xxh64, "ef46db3751d8e999"},
    {"abc", HashFormat::xxh64, "44bc2cf5ad770999"},
    {"long", HashFormat::xxh64, "143cb86743e23f34"},
    {"", HashFormat::xxh3, "2d06800538d394c2"},
    {"abc", HashFormat::xxh3, "78af5f94892f3950"},
    {"long", HashFormat::xxh3, "420171a7002f213d"},
    {"", HashFormat::xxh128, "99aa06d3014798d86001c324468d497f"},
    {"abc", HashFormat::xxh128, "06b05ab6733a618578af5f94892f3950"},
    {"long", HashFormat::xxh128, "27a5412ec1164fbc420171a7002f213d"},
};

std::vector<unsigned char> input_of(const Known& row) {
  return std::string(row.input) == "long" ? long_input() : bytes(row.input);
}

TEST(ContentHash, GivesTheKnownHashes) {
  for (const Known& row : known) {
    SCOPED_TRACE(std::string(hash_format_name(row.format)) + " of " + row.input);
    EXPECT_EQ(hash_of(row.format, input_of(row)), row.hash);
  }
}

TEST(ContentHash, InPiecesOfAnySizeGivesTheWholeHash) {
  for (const Known& row : known) {
    const std::vector<unsigned char> data = input_of(row);
    for (const std::size_t piece :
         {1U, 3U, 55U, 56U, 63U, 64U, 65U, 111U, 112U, 127U, 128U, 129U, 1000U}) {
      SCOPED_TRACE(std::string(hash_format_name(row.format)) + " of " + row.input +
                   " in pieces of " + std::to_string(piece));
      ContentHash hash(row.format);
      for (std::size_t at = 0; at < data.size(); at += piece) {
        hash.update(data.data() + at, std::min(piece, data.size() - at));
      }
      EXPECT_EQ(hash.finish(), row.hash);
    }
  }
}

TEST(ContentHash, PaddingAroundABlockGivesTheKnownHashes) {
  // 'a' repeated, at the lengths where the padding's length field spills into
  // a block of its own: hashlib's values, and the reference tool's C4 ids
  // (SHA-512, whose blocks are 128 bytes).
  struct Padded {
    std::size_t length;
    const char* md5;
    const char* sha1;
  };
  const Padded padded[] = {
      {55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {57, "652b906d60af96844ebd21b674f35e93", "f08f24908d682555111be7ff6f004e78283d989a"},
      {63, "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {65, "c743a45e0d2e6a95cb859adae0248435", "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {120, "5f61c0ccad4cac44c75ff505e1f1e537", "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const Padded& row : padded) {
    const std::vector<unsigned char> data(row.length, 'a');
    EXPECT_EQ(hash_of(HashFormat::md5, data), row.md5) << row.length;
    EXPECT_EQ(hash_of(HashFormat::sha1, data), row.sha1) << row.length;
  }
  const std::pair<std::size_t, const char*> ids[] = {
      {111, "c461ZQy4MrEUuooHH5Dtqm2rj1UixqCj8U7kwbuYDyi9HuxCd1wvjA84it6FjT58WWEMUY9J2XrVnQXVPiK7e7"
            "jErd"},
      {112, "c44qmzqHwWBXG8sXEk81qUHFvnzpD1w5qK82NPwS5EVUMCZsbyfN1YuHfinsLMdtiTmsymjbE8h2SkMao86U4X"
            "L9jo"},
      {113, "c42ia9A7VVBtgpXVuXypVMqgkxT65hNd8LNSvKib4EQs13JMW155gdRzu6hwx3StgfLnfLRD5mTx3HpEEhadzs"
            "Von4"},
      {127, "c43cMer6hgrcwJET6ALe6DYCYccEEPxLw6vyGBpo1EceveFCr5KWtfqV6Weg7zvhAgisP8uDY3XEkjtN9yYiqS"
            "M36h"},
      {128, "c44fV7ExQPR6G8QeDqcqd5JZQp2BCQpUwn2msqqxzAAGJqfYSv1TSaNDN2RF9H6Vw7ynqwybhGV6zRKiVux8Wk"
            "UkkG"},
      {129, "c42b5fj7cHvHo6BD2yXZVer1mPzbKkTN4jYHpxH5fYHMC3NMvvnP2W4WbFV9VSaybkFzqkYLx2jQPBvKMWh1Pp"
            "PwLc"},
  };
  for (const auto& [length, id] : ids) {
    EXPECT_EQ(c4_id(std::string(length, 'a')), id) << length;
  }
  // Fed a byte at a time, as whole: the same at every length about a block.
  for (const HashFormat format : {HashFormat::md5, HashFormat::sha1}) {
    for (std::size_t length = 50; length < 140; ++length) {
      const std::vector<unsigned char> data(length, 'a');
      ContentHash bytewise(format);
      for (const unsigned char byte : data) {
        bytewise.update(&byte, 1);
      }
      EXPECT_EQ(bytewise.finish(), hash_of(format, data)) << length;
    }
  }
  // One million 'a's: FIPS 180's and RFC 1321's long examples.
  const std::vector<unsigned char> million(1000000, 'a');
  EXPECT_EQ(hash_of(HashFormat::sha1, million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(hash_of(HashFormat::md5, million), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(ContentHash, NamesEachFormatAsAManifestDoes) {
  for (const HashFormat format : {HashFormat::xxh64, HashFormat::xxh3, HashFormat::xxh128,
                                  HashFormat::md5, HashFormat::sha1}) {
    EXPECT_EQ(hash_format_named(hash_format_name(format)), format);
  }
  EXPECT_EQ(hash_format_names(), "xxh64, xxh3, xxh128, md5, sha1");
  for (const char* other : {"", "XXH64", "c4", "sha256", "xxh32"}) {
    EXPECT_FALSE(hash_format_named(other)) << other;
  }
}

TEST(C4Id, IsTheReferenceToolsId) {
  EXPECT_EQ(c4_id(std::span<const unsigned char>()),
            "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4"
            "Hirj75GEmTc1sFT");
  EXPECT_EQ(c4_id(bytes("abc")), "c45S4rnaTNWonxss1u8LzsaJdEph1AJhWUF4sh2waXKMsutyfAxg4ybUeuXVWS9"
                                 "HdNcEypmeXn8FZGonD4w1rj9DZp");
  EXPECT_EQ(c4_id(long_input()), "c41Y23ssSCxrR1z7ykr3YFUaRbz8rAppZNLaqhK62dvANE64fantJugLdsgtT5C"
                                 "sD7K1qGtguQzCnbXxFG4GiJLX4C");
}

} // namespace
