#pragma once

// A reader of JSON text (RFC 8259), for what ffprobe says of a clip: the whole
// value, or nothing when the text is not JSON. Nesting deeper than 64 levels is
// refused, so that no text can exhaust the stack.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bitrell::frames {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  std::string text;             ///< a string's characters (UTF-8), or a number as written
  bool boolean = false;         ///< a boolean's value
  std::vector<JsonValue> items; ///< an array's values
  std::vector<std::pair<std::string, JsonValue>> members; ///< an object's, in order

  /// An object's member of that name (the first, if several), or nullptr.
  [[nodiscard]] const JsonValue* member(std::string_view name) const;
  /// A string's characters, or a number as written; nothing for other kinds.
  [[nodiscard]] std::optional<std::string> scalar() const;
};

std::optional<JsonValue> parse_json(std::string_view text);

} // namespace bitrell::frames
