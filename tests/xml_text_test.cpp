// The XML that a delivery's manifest holds: read back whole (as the ASC MHL
// reference tool and lxml write it), malformed texts refused, text escaped.

#include "text/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace bitrell::frames;

TEST(XmlText, ReadsAGenerationAsTheReferenceToolWritesIt) {
  const std::optional<XmlElement> root = parse_xml(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- made by hand -->\n"
      "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
      "  <hashes>\n"
      "    <hash>\n"
      "      <path size='12' lastmodificationdate=\"2020-01-16T09:15:00+01:00\">a &amp; b/&lt;c&gt;"
      "&#233;&#x1F600;<![CDATA[<raw>]]>.dpx</path>\n"
      "      <ascmhl:xxh64 action = \"original\">0ea03b369a463d9d</ascmhl:xxh64>\n"
      "      <empty/>\n"
      "    </hash>\n"
      "  </hashes>\n"
      "</hashlist>\n");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "hashlist");
  EXPECT_EQ(root->attribute("version"), "2.0");
  const XmlElement* hash = root->child("hashes")->child("hash");
  ASSERT_NE(hash, nullptr);
  const XmlElement* path = hash->child("path");
  EXPECT_EQ(path->text, "a & b/<c>\xC3\xA9\xF0\x9F\x98\x80<raw>.dpx");
  EXPECT_EQ(path->attribute("size"), "12");
  EXPECT_EQ(hash->child("xxh64")->text, "0ea03b369a463d9d");
  EXPECT_EQ(hash->child("xxh64")->attribute("action"), "original");
  EXPECT_NE(hash->child("empty"), nullptr);
  EXPECT_EQ(hash->child("md5"), nullptr);
  EXPECT_FALSE(path->attribute("creationdate"));
}

TEST(XmlText, RefusesWhatIsNotWellFormed) {
  const char* bad[] = {
      "",
      "just text",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a x=1/>",
      "<a x=\"1\"y=\"2\"/>",
      "<a x=\"1/>",
      "<a>&unknown;</a>",
      "<a>&#0;</a>",
      "<a>&#x110000;</a>",
      "<a>&amp</a>",
      "<a>\x01</a>",
      "<a>\xC3</a>",
      "<a>\xC0\xAF</a>",
      "<a/><b/>",
      "<a/>trailing",
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
      "<a><!-- never closed</a>",
      "<a><![CDATA[never closed</a>",
      "<a x=\"<\"/>",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse_xml(text)) << text;
  }
}

TEST(XmlText, RefusesNestingPastItsLimit) {
  std::string deep;
  for (int i = 0; i < 64; ++i) {
    deep = "<a>" + deep + "</a>";
  }
  EXPECT_TRUE(parse_xml(deep));
  EXPECT_FALSE(parse_xml("<a>" + deep + "</a>"));
}

TEST(XmlText, EscapesTextAndRefusesWhatXmlCannotHold) {
  struct Row {
    std::string text;
    bool held;
    std::string escaped;
  };
  const Row rows[] = {
      {"shot.0001.dpx", true, "shot.0001.dpx"},
      {"a&b<c>d\"e'f", true, "a&amp;b&lt;c&gt;d\"e'f"},
      {"line\nbreak\ttab", true, "line\nbreak\ttab"},
      {"cr\r", true, "cr&#13;"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"bell\x07", false, ""},
      {"latin1\xE9", false, ""},
      {std::string("nul\0", 4), false, ""},
  };
  for (const Row& row : rows) {
    const std::optional<std::string> out = escape_xml(row.text);
    EXPECT_EQ(out.has_value(), row.held) << row.text;
    if (out && row.held) {
      EXPECT_EQ(*out, row.escaped);
      const std::optional<XmlElement> back = parse_xml("<p>" + *out + "</p>");
      ASSERT_TRUE(back) << *out;
      EXPECT_EQ(back->text, row.text);
    }
  }
}

} // namespace
