// libFuzzer target: the reading of what ffprobe says of a clip, whose JSON
// carries the clip's own text (its tags), on arbitrary bytes. A text is either
// refused or read whole without a crash, an overflow or a read outside it (the
// bytes are libFuzzer's exactly sized copy); and every value read, written
// again as JSON, reads back the same. Built with -fsanitize=fuzzer,address,undefined.

#include "text/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using bitrell::frames::JsonValue;

void write_string(const std::string& text, std::string& out) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void write(const JsonValue& value, std::string& out) {
  switch (value.kind) {
  case JsonValue::Kind::null:
    out += "null";
    return;
  case JsonValue::Kind::boolean:
    out += value.boolean ? "true" : "false";
    return;
  case JsonValue::Kind::number:
    out += value.text;
    return;
  case JsonValue::Kind::string:
    write_string(value.text, out);
    return;
  case JsonValue::Kind::array:
    out += '[';
    for (std::size_t k = 0; k < value.items.size(); ++k) {
      out += k == 0 ? "" : ",";
      write(value.items[k], out);
    }
    out += ']';
    return;
  case JsonValue::Kind::object:
    out += '{';
    for (std::size_t k = 0; k < value.names.size(); ++k) {
      out += k == 0 ? "" : ",";
      write_string(value.names[k], out);
      out += ':';
      write(value.values[k], out);
    }
    out += '}';
    return;
  }
}

bool same(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind || a.text != b.text || a.boolean != b.boolean || a.names != b.names ||
      a.items.size() != b.items.size() || a.values.size() != b.values.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.items.size(); ++k) {
    if (!same(a.items[k], b.items[k])) {
      return false;
    }
  }
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    if (!same(a.values[k], b.values[k])) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value =
      bitrell::frames::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value) {
    std::string again;
    write(*value, again);
    const auto back = bitrell::frames::parse_json(again);
    if (!back || !same(*value, *back)) {
      std::abort();
    }
  }
  return 0;
}
