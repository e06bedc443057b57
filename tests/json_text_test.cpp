// The JSON reader of ffprobe's output, whose strings are a clip's own text.

#include "text/json_text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

TEST(JsonText, ReadsEveryKindOfValue) {
  const auto value = parse_json(
      R"( {"a": [1, -2.5e3, 0], "b": {"c": "x\"\\\/\b\f\n\r\t\u00e9\ud83c\udfac"},
          "d": true, "e": false, "f": null, "a": "second"} )");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind, JsonValue::Kind::object);
  const JsonValue* a = value->member("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->items.size(), 3u);
  EXPECT_EQ(a->items[1].text, "-2.5e3");
  EXPECT_EQ(value->member("b")->member("c")->text, "x\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x8e\xac");
  EXPECT_TRUE(value->member("d")->boolean);
  EXPECT_EQ(value->member("e")->kind, JsonValue::Kind::boolean);
  EXPECT_FALSE(value->member("e")->boolean);
  EXPECT_EQ(value->member("f")->kind, JsonValue::Kind::null);
  EXPECT_EQ(value->member("missing"), nullptr);
}

TEST(JsonText, RefusesWhatIsNotJson) {
  const std::string deep(65, '[');
  for (const std::string& text :
       std::vector<std::string>{"", "{", "{\"a\" 1}", "[1,]", "[01]", "[1.]", "[-]", "\"a",
                                "\"\x01\"", "\"\\x\"", "\"\\ud83c\"", "\"\\udfac\"", "\"\\u12g4\"",
                                "tru", "[1] 2", "{\"a\":1,}", "nul", deep + std::string(65, ']')}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text));
  }
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']')));
}

TEST(JsonText, AnEscapeCutAtTheTextsEndIsNotReadPastIt) {
  // Each text in a buffer of exactly its length, so that AddressSanitizer
  // names any read beyond it.
  for (const std::string& cut :
       std::vector<std::string>{"\"\\u00e", "\"\\u0", "\"\\u", "\"\\ud83c\\udfa", "\"\\"}) {
    SCOPED_TRACE(cut);
    const std::unique_ptr<char[]> exact(new char[cut.size()]);
    std::copy(cut.begin(), cut.end(), exact.get());
    EXPECT_FALSE(parse_json(std::string_view(exact.get(), cut.size())));
  }
}

} // namespace
