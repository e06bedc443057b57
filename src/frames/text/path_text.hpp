#pragma once

// Paths as text: the bytes a path is shown as, the same escaped for a line
// that people or the joblog read, and where a path's file name starts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace bitrell::frames {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;

/// Whether a path's character separates its folders ('/', and '\\' on Windows).
constexpr bool is_separator(fs::path::value_type c) noexcept {
  return c == '/' || c == fs::path::preferred_separator;
}

/// Whether text may be cut before its unit at `at`: not inside a UTF-8
/// character, nor between the two halves of a UTF-16 pair (Windows' names).
template <class Text> bool starts_a_character(const Text& text, std::size_t at) {
  using Unit = std::make_unsigned_t<typename Text::value_type>;
  const auto unit = static_cast<std::uint32_t>(static_cast<Unit>(text[at]));
  if constexpr (sizeof(Unit) == 1) {
    return (unit & 0xC0U) != 0x80U;
  } else {
    return unit < 0xDC00U || unit > 0xDFFFU;
  }
}

/// Where the file name starts in a path's text: after its last separator.
std::size_t name_start(const NativeString& path);

/// A character in ASCII lower case: what a file system that ignores case
/// makes of it, for the names this program compares.
constexpr fs::path::value_type ascii_lower(fs::path::value_type c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<fs::path::value_type>(c - 'A' + 'a') : c;
}
/// A name folded to lower case (ASCII), for finding it in a folder whose file
/// system may ignore case.
NativeString folded(NativeString name);

/// Appends a code point to `text` as UTF-8; a lone surrogate as the three bytes
/// its number gives (WTF-8), so that any Windows name has bytes, and has them back.
void add_utf8(std::string& text, char32_t c);

/// A path as bytes: UTF-8 on Windows (a lone surrogate as WTF-8's three bytes).
/// Raw: for lists (-n -0) and messages
/// before they are escaped.
std::string path_bytes(const fs::path& path);
/// Text as a line for people or the joblog shows it: control characters as
/// \n, \t, \r or \xHH, and, where a name can hold them (not on Windows, whose
/// names cannot, and whose paths are full of backslashes), backslashes as \\;
/// so that a name never breaks or forges a line.
std::string escape(std::string_view text);
/// A path, escaped.
std::string escaped_path(const fs::path& path);
/// The path that `path_bytes` shows as these bytes: a name from a list or from
/// within an argument.
fs::path path_of(std::string_view bytes);
/// The folder that holds `path`: "." for a name without one.
fs::path folder_of(const fs::path& path);

} // namespace bitrell::frames
