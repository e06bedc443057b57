#pragma once

// A file's hash as a delivery's manifest names it: xxh64 (the default), xxh3,
// xxh128, md5 or sha1, in lower-case hexadecimal, most significant byte first
// (xxHash's canonical form), fed the file's bytes in pieces as they are
// written. And the C4 id (SHA-512 in base 58) that names a manifest's
// generation in its chain.

#include "text/message_digest.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bitrell::frames {

enum class HashFormat { xxh64, xxh3, xxh128, md5, sha1 };

/// The format's name in a manifest ("xxh64"), which --manifest takes too.
std::string_view hash_format_name(HashFormat format);

/// The format `name` names, if it names one.
std::optional<HashFormat> hash_format_named(std::string_view name);

/// The names of every format, for --help: "xxh64 (the default), xxh3, ...".
std::string hash_format_names();

/// One file's hash, fed as it is written.
class ContentHash {
public:
  explicit ContentHash(HashFormat format);
  ContentHash(ContentHash&&) noexcept;
  ContentHash& operator=(ContentHash&&) noexcept;
  ~ContentHash();

  void update(const unsigned char* data, std::size_t length) noexcept;
  /// The hash of every byte fed, in hexadecimal; the hash is spent.
  std::string finish();

  /// update() for callers that know only a function and its state (the chunk loop).
  static void take(void* self, const unsigned char* data, std::size_t length) noexcept {
    static_cast<ContentHash*>(self)->update(data, length);
  }

private:
  struct State;
  HashFormat format_;
  std::unique_ptr<State> state_;
};

/// The hash of `bytes` whole.
std::string hash_of(HashFormat format, std::span<const unsigned char> bytes);

/// The C4 id of `bytes`: "c4" and the SHA-512 of them in base 58, 90 characters.
std::string c4_id(std::span<const unsigned char> bytes);
/// The C4 id of a text's bytes.
std::string c4_id(std::string_view text);

} // namespace bitrell::frames
