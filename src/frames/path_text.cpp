#include "path_text.hpp"

#include <algorithm>
#include <cstdio>

namespace bitrell::frames {

std::string display(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string escape(std::string_view text) {
#ifdef _WIN32
  constexpr bool backslash_escaped = false;
#else
  constexpr bool backslash_escaped = true;
#endif
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a plain char may be negative from 0x80 on, and the control character test
    // below would then take UTF-8's bytes for controls.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && backslash_escaped) {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(byte));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string shown(const fs::path& path) { return escape(display(path)); }

std::size_t name_start(const NativeString& path) {
  // The distance from rend counts the characters up to and including the last separator: 4 for
  // "out/a.dpx", 0 without a separator, the whole length when the path ends in one.
  return static_cast<std::size_t>(path.rend() -
                                  std::find_if(path.rbegin(), path.rend(), is_separator));
}

fs::path path_of(std::string_view bytes) {
  return fs::path(std::u8string(bytes.begin(), bytes.end()));
}

NativeString folded(NativeString name) {
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  return name;
}

} // namespace bitrell::frames
