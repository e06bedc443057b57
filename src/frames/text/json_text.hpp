#pragma once

// A reader of JSON text (RFC 8259), for what ffprobe says of a clip: the whole
// value, or nothing when the text is not JSON. Nesting deeper than 64 levels is
// refused, so that no text can exhaust the stack.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  std::string text;             ///< a string's characters (UTF-8), or a number as written
  bool boolean = false;         ///< a boolean's value
  std::vector<JsonValue> items; ///< an array's values
  /// An object's members, in order: their names, and their values at the same
  /// places (a pair would hold this type before it is complete).
  std::vector<std::string> names;
  std::vector<JsonValue> values;

  /// An object's member of that name (the first, if several), or nullptr.
  [[nodiscard]] const JsonValue* member(std::string_view name) const;
  /// A string's characters, or a number as written; nothing for other kinds.
  [[nodiscard]] std::optional<std::string> scalar() const;
};

std::optional<JsonValue> parse_json(std::string_view text);

} // namespace bitrell::frames
