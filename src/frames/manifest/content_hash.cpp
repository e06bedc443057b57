#include "manifest/content_hash.hpp"

// xxHash as a header alone, so that the programs need no library of it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <array>
#include <cstdint>

namespace bitrell::frames {

namespace {

struct Named {
  HashFormat format;
  std::string_view name;
};

constexpr Named formats[] = {{HashFormat::xxh64, "xxh64"},
                             {HashFormat::xxh3, "xxh3"},
                             {HashFormat::xxh128, "xxh128"},
                             {HashFormat::md5, "md5"},
                             {HashFormat::sha1, "sha1"}};

std::string hex_of(std::span<const unsigned char> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

std::string hex_of(std::uint64_t value) {
  std::array<unsigned char, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  }
  return hex_of(bytes);
}

} // namespace

std::string_view hash_format_name(HashFormat format) {
  for (const Named& named : formats) {
    if (named.format == format) {
      return named.name;
    }
  }
  return {};
}

std::optional<HashFormat> hash_format_named(std::string_view name) {
  for (const Named& named : formats) {
    if (named.name == name) {
      return named.format;
    }
  }
  return std::nullopt;
}

std::string hash_format_names() {
  std::string text;
  for (const Named& named : formats) {
    text += (text.empty() ? "" : ", ") + std::string(named.name);
  }
  return text;
}

struct ContentHash::State {
  XXH64_state_t xxh64;
  XXH3_state_t xxh3; // xxh3 and xxh128 alike
  Md5 md5;
  Sha1 sha1;
};

ContentHash::ContentHash(HashFormat format) : format_(format), state_(std::make_unique<State>()) {
  switch (format_) {
  case HashFormat::xxh64:
    XXH64_reset(&state_->xxh64, 0);
    break;
  case HashFormat::xxh3:
    XXH3_64bits_reset(&state_->xxh3);
    break;
  case HashFormat::xxh128:
    XXH3_128bits_reset(&state_->xxh3);
    break;
  case HashFormat::md5:
  case HashFormat::sha1:
    break;
  }
}

ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;
ContentHash::~ContentHash() = default;

void ContentHash::update(const unsigned char* data, std::size_t length) noexcept {
  switch (format_) {
  case HashFormat::xxh64:
    XXH64_update(&state_->xxh64, data, length);
    break;
  case HashFormat::xxh3:
    XXH3_64bits_update(&state_->xxh3, data, length);
    break;
  case HashFormat::xxh128:
    XXH3_128bits_update(&state_->xxh3, data, length);
    break;
  case HashFormat::md5:
    state_->md5.update(data, length);
    break;
  case HashFormat::sha1:
    state_->sha1.update(data, length);
    break;
  }
}

std::string ContentHash::finish() {
  switch (format_) {
  case HashFormat::xxh64:
    return hex_of(XXH64_digest(&state_->xxh64));
  case HashFormat::xxh3:
    return hex_of(XXH3_64bits_digest(&state_->xxh3));
  case HashFormat::xxh128: {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state_->xxh3));
    return hex_of(canonical.digest);
  }
  case HashFormat::md5:
    return hex_of(state_->md5.finish());
  case HashFormat::sha1:
    return hex_of(state_->sha1.finish());
  }
  return {};
}

std::string hash_of(HashFormat format, std::span<const unsigned char> bytes) {
  ContentHash hash(format);
  hash.update(bytes.data(), bytes.size());
  return hash.finish();
}

std::string c4_id(std::span<const unsigned char> bytes) {
  Sha512 sha;
  sha.update(bytes.data(), bytes.size());
  std::array<unsigned char, 64> number = sha.finish(); // most significant byte first
  constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  constexpr std::size_t digits = 88;
  std::string text(digits, '1'); // '1' is the alphabet's zero
  // Long division by 58, one base-58 digit at a time from the least significant.
  for (std::size_t at = digits; at-- > 0;) {
    unsigned remainder = 0;
    for (unsigned char& byte : number) {
      const unsigned value = remainder * 256 + byte;
      byte = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
    }
    text[at] = alphabet[remainder];
  }
  return "c4" + text;
}

std::string c4_id(std::string_view text) {
  return c4_id({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

} // namespace bitrell::frames
