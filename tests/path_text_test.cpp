// Paths as lines for people: no name breaks or forges a line.

#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace bitrell::frames;

TEST(Escaping, NoNameBreaksOrForgesALine) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain name.rgba16", "plain name.rgba16"},
      {"a\n9 frames: 9 converted", "a\\n9 frames: 9 converted"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {std::string("nul\0bell\a\x1b[31m\x7f", 15), "nul\\x00bell\\x07\\x1b[31m\\x7f"},
      {"\xc3\xbc"
       "n\xc3\xaf"
       "c\xc3\xb6"
       "d\xc3\xa9",
       "\xc3\xbc"
       "n\xc3\xaf"
       "c\xc3\xb6"
       "d\xc3\xa9"}, // UTF-8 as it is
#ifdef _WIN32
      {"a\\b", "a\\b"}, // a separator: Windows names hold no control characters
#else
      {"a\\nb", "a\\\\nb"}, // a backslash and an n: not a line break
#endif
  };
  for (const auto& [text, escaped] : rows) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(escape(text), escaped);
  }
}

TEST(PathBytes, AnyNameHasItsBytesAndBack) {
  // UTF-8 on every system, whatever the characters' width in UTF-16.
  for (const std::string bytes : {"plain.rgba16", "\xc3\xa9t\xc3\xa9.rgba16",
                                  "\xe6\x9d\xb1\xe4\xba\xac", "\xf0\x9f\x98\x80 four bytes"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(path_bytes(path_of(bytes)), bytes);
  }
#ifdef _WIN32
  // A Windows name may hold a surrogate without its pair: shown by its own three
  // bytes, never an exception, and given back as it was.
  const fs::path lone(std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0xDFFF));
  EXPECT_EQ(path_bytes(lone), "a\xed\xa0\x80"
                              "b\xed\xbf\xbf");
  EXPECT_EQ(path_of(path_bytes(lone)), lone);
  EXPECT_EQ(path_of("a\xff").native(), std::wstring(L"a\xFFFD"));
#endif
}

} // namespace
