// Paths as lines for people: no name breaks or forges a line.

#include "path_text.hpp"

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

} // namespace
