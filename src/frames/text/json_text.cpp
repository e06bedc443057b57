#include "text/json_text.hpp"

#include "text/path_text.hpp"

#include <cstdint>

namespace bitrell::frames {

namespace {

constexpr int deepest = 64;

class JsonReader {
public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> whole() {
    JsonValue value;
    if (!read_value(value, 0)) {
      return std::nullopt;
    }
    skip_space();
    if (at_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

private:
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char wanted) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == wanted) {
      ++at_;
      return true;
    }
    return false;
  }

  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool read_value(JsonValue& value, int depth) {
    if (depth >= deepest) {
      return false;
    }
    skip_space();
    if (at_ >= text_.size()) {
      return false;
    }
    switch (text_[at_]) {
    case '{':
      value.kind = JsonValue::Kind::object;
      return read_object(value, depth);
    case '[':
      value.kind = JsonValue::Kind::array;
      return read_array(value, depth);
    case '"':
      value.kind = JsonValue::Kind::string;
      return read_string(value.text);
    case 't':
      value.kind = JsonValue::Kind::boolean;
      value.boolean = true;
      return take_word("true");
    case 'f':
      value.kind = JsonValue::Kind::boolean;
      return take_word("false");
    case 'n':
      return take_word("null");
    default:
      value.kind = JsonValue::Kind::number;
      return read_number(value.text);
    }
  }

  bool read_object(JsonValue& value, int depth) {
    ++at_; // '{'
    if (take('}')) {
      return true;
    }
    do {
      skip_space();
      std::string name;
      JsonValue member;
      if (at_ >= text_.size() || text_[at_] != '"' || !read_string(name) || !take(':') ||
          !read_value(member, depth + 1)) {
        return false;
      }
      value.names.push_back(std::move(name));
      value.values.push_back(std::move(member));
    } while (take(','));
    return take('}');
  }

  bool read_array(JsonValue& value, int depth) {
    ++at_; // '['
    if (take(']')) {
      return true;
    }
    do {
      JsonValue item;
      if (!read_value(item, depth + 1)) {
        return false;
      }
      value.items.push_back(std::move(item));
    } while (take(','));
    return take(']');
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    return at_ > from;
  }

  bool read_number(std::string& text) {
    const std::size_t from = at_;
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) {
        return false;
      }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
      }
      if (!digits()) {
        return false;
      }
    }
    text.assign(text_.substr(from, at_ - from));
    return true;
  }

  bool read_hex4(std::uint32_t& code) {
    if (text_.size() - at_ < 4) {
      return false;
    }
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) {
        return false;
      }
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // A \u escape, and its low half where it is a surrogate pair's high half.
  bool read_code_point(std::string& text) {
    std::uint32_t code = 0;
    if (!read_hex4(code)) {
      return false;
    }
    if (code >= 0xD800 && code < 0xDC00) {
      std::uint32_t low = 0;
      if (!take_word("\\u") || !read_hex4(low) || low < 0xDC00 || low >= 0xE000) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return false;
    }
    add_utf8(text, code);
    return true;
  }

  bool read_string(std::string& text) {
    ++at_; // '"'
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c != '\\') {
        text += c;
        continue;
      }
      if (at_ >= text_.size()) {
        return false;
      }
      const char escaped = text_[at_++];
      static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      if (const auto found = from.find(escaped); found != std::string_view::npos) {
        text += to[found];
      } else if (escaped != 'u' || !read_code_point(text)) {
        return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

} // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      return &values[k];
    }
  }
  return nullptr;
}

std::optional<std::string> JsonValue::scalar() const {
  if (kind == Kind::string || kind == Kind::number) {
    return text;
  }
  return std::nullopt;
}

std::optional<JsonValue> parse_json(std::string_view text) { return JsonReader(text).whole(); }

} // namespace bitrell::frames
