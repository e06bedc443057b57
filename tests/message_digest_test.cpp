// MD5, SHA-1 and SHA-512 against the standards' own vectors and Python's
// hashlib, fed whole and in pieces that straddle every block boundary.

#include "text/message_digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

template <std::size_t N> std::string hex(const std::array<unsigned char, N>& digest) {
  std::string text;
  for (const unsigned char byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

// The digest of `data` fed `piece` bytes at a time (0: whole).
template <class Digest>
std::string digest_of(const std::vector<unsigned char>& data, std::size_t piece) {
  Digest digest;
  if (piece == 0) {
    digest.update(data.data(), data.size());
  } else {
    for (std::size_t at = 0; at < data.size(); at += piece) {
      digest.update(data.data() + at, std::min(piece, data.size() - at));
    }
  }
  return hex(digest.finish());
}

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(MessageDigest, TheStandardsVectors) {
  EXPECT_EQ(digest_of<Sha512>(bytes(""), 0),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff83"
            "18d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(digest_of<Sha512>(bytes("abc"), 0),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba"
            "3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(digest_of<Md5>(bytes("abc"), 0), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(digest_of<Sha1>(bytes("abc"), 0), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(MessageDigest, AnyPiecesGiveTheWholesDigest) {
  // 1,280 bytes: ten SHA-512 blocks, twenty of MD5's and SHA-1's.
  std::vector<unsigned char> data;
  for (int k = 0; k < 5; ++k) {
    for (int b = 0; b < 256; ++b) {
      data.push_back(static_cast<unsigned char>(b));
    }
  }
  for (const std::size_t piece :
       {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
        std::size_t{127}, std::size_t{129}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(digest_of<Sha512>(data, piece),
              "c93f55ccf2fa8c82699ff9b58afe3591242b135d908a6d865e17e38adb41c21d1d5359e51273036373"
              "d54d20b5659cc87e6e7b381ff027d33f971416cc590f90");
    EXPECT_EQ(digest_of<Md5>(data, piece), "82829f1f3f2bb0f18b25f278e5bba8bd");
    EXPECT_EQ(digest_of<Sha1>(data, piece), "e37a04cb2353309f5cff4ee036cfb91a5e31cefd");
  }
}

} // namespace
