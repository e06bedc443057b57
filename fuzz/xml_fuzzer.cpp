// libFuzzer target: the reading of a delivery's manifest history, whose XML
// comes from outside, on arbitrary bytes. A text is either refused or read
// whole without a crash, an overflow or a read outside it; and every element's
// character data read, written again as XML text, reads back the same.
// Built with -fsanitize=fuzzer,address,undefined.

#include "text/xml_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void round_trip(const bitrell::frames::XmlElement& element) {
  if (const auto escaped = bitrell::frames::escape_xml(element.text)) {
    const auto back = bitrell::frames::parse_xml("<p>" + *escaped + "</p>");
    if (!back || back->text != element.text) {
      std::abort();
    }
  }
  for (const bitrell::frames::XmlElement& child : element.children) {
    round_trip(child);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto root =
      bitrell::frames::parse_xml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (root) {
    round_trip(*root);
  }
  return 0;
}
