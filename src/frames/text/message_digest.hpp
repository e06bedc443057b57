#pragma once

// MD5 (RFC 1321), SHA-1 and SHA-512 (FIPS 180-4), fed in pieces of any length:
// the hashes a delivery's manifest may name besides xxHash's, and SHA-512 for
// the C4 ids that its chain file gives each generation. Byte by byte, so the
// same on every host's byte order.

#include <array>
#include <cstddef>
#include <cstdint>

namespace bitrell::frames {

/// The block-by-block part every one of them shares: pieces collected into
/// blocks of `Block` bytes, each handed to `Digest::compress`.
template <class Digest, std::size_t Block> class BlockFeed {
public:
  void update(const unsigned char* data, std::size_t length) noexcept {
    total_ += length;
    if (held_ > 0) {
      const std::size_t taken = length < Block - held_ ? length : Block - held_;
      for (std::size_t i = 0; i < taken; ++i) {
        block_[held_ + i] = data[i];
      }
      held_ += taken;
      data += taken;
      length -= taken;
      if (held_ < Block) {
        return;
      }
      static_cast<Digest*>(this)->compress(block_.data());
      held_ = 0;
    }
    for (; length >= Block; data += Block, length -= Block) {
      static_cast<Digest*>(this)->compress(data);
    }
    for (std::size_t i = 0; i < length; ++i) {
      block_[i] = data[i];
    }
    held_ = length;
  }

protected:
  /// Pads the last block (0x80, zeros, the length in bits in `length_bytes`
  /// bytes, most or least significant first) and compresses it.
  void pad(std::size_t length_bytes, bool big_endian) noexcept {
    const std::uint64_t bits = static_cast<std::uint64_t>(total_) * 8;
    block_[held_++] = 0x80;
    if (held_ > Block - length_bytes) {
      while (held_ < Block) {
        block_[held_++] = 0;
      }
      static_cast<Digest*>(this)->compress(block_.data());
      held_ = 0;
    }
    while (held_ < Block) {
      block_[held_++] = 0;
    }
    for (std::size_t i = 0; i < 8; ++i) {
      const auto byte = static_cast<unsigned char>(bits >> (8 * i));
      block_[big_endian ? Block - 1 - i : Block - 8 + i] = byte;
    }
    static_cast<Digest*>(this)->compress(block_.data());
  }

private:
  std::array<unsigned char, Block> block_{};
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

class Md5 : public BlockFeed<Md5, 64> {
public:
  std::array<unsigned char, 16> finish() noexcept;
  void compress(const unsigned char* block) noexcept;

private:
  std::array<std::uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

class Sha1 : public BlockFeed<Sha1, 64> {
public:
  std::array<unsigned char, 20> finish() noexcept;
  void compress(const unsigned char* block) noexcept;

private:
  std::array<std::uint32_t, 5> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
};

class Sha512 : public BlockFeed<Sha512, 128> {
public:
  std::array<unsigned char, 64> finish() noexcept;
  void compress(const unsigned char* block) noexcept;

private:
  std::array<std::uint64_t, 8> state_{0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
};

} // namespace bitrell::frames
