#include "text/xml_text.hpp"

#include "text/path_text.hpp"

#include <cstdint>
#include <iterator>

namespace bitrell::frames {

namespace {

constexpr int deepest = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == ':' || c == '-' || c == '.';
}

// Whether XML 1.0 allows the character `code` in a document.
bool allowed(std::uint32_t code) {
  return code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code <= 0xd7ff) ||
         (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
}

// The character of UTF-8 text at `at` (moved past it); false when it is not UTF-8.
bool next_character(std::string_view text, std::size_t& at, std::uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
  } else if (lead >= 0xc2 && lead < 0xe0) {
    length = 2, code = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead < 0xf0) {
    length = 3, code = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead < 0xf5) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at < length) {
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto follow = static_cast<unsigned char>(text[at + i]);
    if ((follow & 0xc0) != 0x80) {
      return false;
    }
    code = code << 6 | (follow & 0x3f);
  }
  at += length;
  return code >= least && !(code >= 0xd800 && code <= 0xdfff);
}

// The character an entity of XML's own names ("amp" for '&'), if it is one.
std::optional<char> named_entity(std::string_view entity) {
  constexpr std::string_view names[] = {"amp", "lt", "gt", "quot", "apos"};
  constexpr char characters[] = {'&', '<', '>', '"', 0x27};
  for (std::size_t k = 0; k < std::size(names); ++k) {
    if (entity == names[k]) {
      return characters[k];
    }
  }
  return std::nullopt;
}

// The character a character reference names ("#233", "#xE9"), if it names
// one that XML allows.
std::optional<std::uint32_t> character_reference(std::string_view entity) {
  if (entity.size() < 2 || entity[0] != '#') {
    return std::nullopt;
  }
  const bool hex = entity[1] == 'x';
  const std::string_view digits = entity.substr(hex ? 2 : 1);
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t code = 0;
  for (const char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (code > 0x10ffff) {
      return std::nullopt;
    }
  }
  return allowed(code) ? std::optional<std::uint32_t>(code) : std::nullopt;
}

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<XmlElement> document() {
    if (starts("\xEF\xBB\xBF")) {
      at_ += 3; // a byte order mark
    }
    skip_misc();
    if (starts("<?xml")) {
      const std::size_t end = text_.find("?>", at_);
      if (end == std::string_view::npos) {
        return std::nullopt;
      }
      at_ = end + 2;
    }
    skip_misc();
    XmlElement root;
    if (!element(root, 0)) {
      return std::nullopt;
    }
    skip_misc();
    return at_ == text_.size() && !failed_ ? std::optional<XmlElement>(std::move(root))
                                           : std::nullopt;
  }

private:
  bool starts(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

  // Spaces, comments and processing instructions outside the root.
  void skip_misc() {
    for (;;) {
      while (at_ < text_.size() && is_space(text_[at_])) {
        ++at_;
      }
      if (starts("<!--")) {
        if (!comment()) {
          failed_ = true;
          return;
        }
      } else if (starts("<?") && !starts("<?xml")) {
        const std::size_t end = text_.find("?>", at_);
        if (end == std::string_view::npos) {
          failed_ = true;
          return;
        }
        at_ = end + 2;
      } else {
        return;
      }
    }
  }

  bool comment() {
    const std::size_t end = text_.find("-->", at_ + 4);
    if (end == std::string_view::npos) {
      return false;
    }
    at_ = end + 3;
    return true;
  }

  bool name(std::string& out) {
    const std::size_t begin = at_;
    while (at_ < text_.size() && is_name_char(text_[at_])) {
      ++at_;
    }
    if (at_ == begin) {
      return false;
    }
    out.assign(text_.substr(begin, at_ - begin));
    return true;
  }

  static std::string local(const std::string& qualified) {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
  }

  // An entity or character reference at '&', resolved into `out`.
  bool reference(std::string& out) {
    const std::size_t end = text_.find(';', at_);
    if (end == std::string_view::npos || end - at_ > 12) {
      return false;
    }
    const std::string_view entity = text_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    if (const std::optional<char> character = named_entity(entity)) {
      out += *character;
      return true;
    }
    const std::optional<std::uint32_t> code = character_reference(entity);
    if (code) {
      add_utf8(out, *code);
    }
    return code.has_value();
  }

  // Character data up to `stop` ('<', or a quote in an attribute), references resolved.
  bool characters(char stop, std::string& out) {
    while (at_ < text_.size() && text_[at_] != stop) {
      if (text_[at_] == '&') {
        if (!reference(out)) {
          return false;
        }
        continue;
      }
      if (stop != '<' && text_[at_] == '<') {
        return false;
      }
      const std::size_t begin = at_;
      std::uint32_t code = 0;
      if (!next_character(text_, at_, code) || !allowed(code)) {
        return false;
      }
      out.append(text_.substr(begin, at_ - begin));
    }
    return at_ < text_.size();
  }

  bool attributes(XmlElement& element) {
    for (;;) {
      const std::size_t before = at_;
      while (at_ < text_.size() && is_space(text_[at_])) {
        ++at_;
      }
      if (at_ >= text_.size()) {
        return false;
      }
      if (text_[at_] == '>' || text_[at_] == '/') {
        return true;
      }
      std::string key;
      if (at_ == before || !name(key)) {
        return false; // attributes are set apart by spaces
      }
      while (at_ < text_.size() && is_space(text_[at_])) {
        ++at_;
      }
      if (at_ >= text_.size() || text_[at_] != '=') {
        return false;
      }
      ++at_;
      while (at_ < text_.size() && is_space(text_[at_])) {
        ++at_;
      }
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
        return false;
      }
      const char quote = text_[at_++];
      std::string value;
      if (!characters(quote, value)) {
        return false;
      }
      ++at_;
      element.attributes.emplace_back(local(key), std::move(value));
    }
  }

  bool element(XmlElement& element, int depth) {
    if (depth >= deepest || !starts("<")) {
      return false;
    }
    ++at_;
    std::string qualified;
    if (!name(qualified) || !attributes(element)) {
      return false;
    }
    element.name = local(qualified);
    if (starts("/>")) {
      at_ += 2;
      return true;
    }
    ++at_; // '>'
    for (;;) {
      if (!characters('<', element.text)) {
        return false;
      }
      if (starts("</")) {
        at_ += 2;
        std::string closing;
        if (!name(closing) || closing != qualified) {
          return false;
        }
        while (at_ < text_.size() && is_space(text_[at_])) {
          ++at_;
        }
        if (!starts(">")) {
          return false;
        }
        ++at_;
        return true;
      }
      if (starts("<!--")) {
        if (!comment()) {
          return false;
        }
      } else if (starts("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", at_);
        if (end == std::string_view::npos) {
          return false;
        }
        element.text.append(text_.substr(at_ + 9, end - at_ - 9));
        at_ = end + 3;
      } else if (starts("<?")) {
        const std::size_t end = text_.find("?>", at_);
        if (end == std::string_view::npos) {
          return false;
        }
        at_ = end + 2;
      } else if (starts("<!")) {
        return false; // a declaration inside an element: not XML
      } else {
        element.children.emplace_back();
        if (!this->element(element.children.back(), depth + 1)) {
          return false;
        }
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

} // namespace

const XmlElement* XmlElement::child(std::string_view wanted) const {
  for (const XmlElement& element : children) {
    if (element.name == wanted) {
      return &element;
    }
  }
  return nullptr;
}

std::optional<std::string> XmlElement::attribute(std::string_view wanted) const {
  for (const auto& [key, value] : attributes) {
    if (key == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<XmlElement> parse_xml(std::string_view text) { return Reader(text).document(); }

std::optional<std::string> escape_xml(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    std::uint32_t code = 0;
    if (!next_character(text, at, code) || !allowed(code)) {
      return std::nullopt;
    }
    switch (code) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '\r':
      out += "&#13;"; // a parser would read a bare one as a line break
      break;
    default:
      out.append(text.substr(begin, at - begin));
    }
  }
  return out;
}

} // namespace bitrell::frames
