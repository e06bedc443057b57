#pragma once

// Paths as text: the bytes a path is shown as, the same escaped for a line
// that people or the joblog read, and where a path's file name starts.

#include <filesystem>
#include <string>
#include <string_view>

namespace bitrell::frames {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;

/// Whether a path's character separates its folders ('/', and '\\' on Windows).
constexpr bool is_separator(fs::path::value_type c) noexcept {
  return c == '/' || c == fs::path::preferred_separator;
}

/// Where the file name starts in a path's text: after its last separator.
std::size_t name_start(const NativeString& path);

/// A path as bytes: UTF-8 on Windows. Raw: for lists (-n -0) and messages
/// before they are escaped.
std::string display(const fs::path& path);
/// Text as a line for people or the joblog shows it: control characters as
/// \n, \t, \r or \xHH, and, where a name can hold them (not on Windows, whose
/// names cannot, and whose paths are full of backslashes), backslashes as \\;
/// so that a name never breaks or forges a line.
std::string escape(std::string_view text);
/// A path, escaped.
std::string shown(const fs::path& path);
/// The path that `display` shows as these bytes: a name from a list or from
/// within an argument.
fs::path path_of(std::string_view bytes);

} // namespace bitrell::frames
