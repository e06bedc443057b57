// What a DPX header states, read in the file's own byte order.

#include "media/dpx.hpp"

#include "media/dpx_layout.hpp"

#include <bit>
#include <cmath>

namespace bitrell::frames {

using namespace dpx_layout;

namespace {

// A header's fields in the file's byte order.
class FieldReader {
public:
  FieldReader(std::span<const unsigned char, dpx_header_bytes> header, bool little_endian)
      : header_(header), little_(little_endian) {}

  [[nodiscard]] std::uint16_t u16(std::size_t at) const {
    return little_ ? static_cast<std::uint16_t>(header_[at + 1] << 8 | header_[at])
                   : static_cast<std::uint16_t>(header_[at] << 8 | header_[at + 1]);
  }
  [[nodiscard]] std::uint32_t u32(std::size_t at) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = value << 8 | header_[little_ ? at + 3 - i : at + i];
    }
    return value;
  }
  /// A field of all ones is undefined.
  [[nodiscard]] std::optional<std::uint32_t> defined(std::size_t at) const {
    return u32(at) == undefined ? std::nullopt : std::optional<std::uint32_t>(u32(at));
  }
  [[nodiscard]] std::string text(std::size_t at, std::size_t size) const {
    std::string value(reinterpret_cast<const char*>(header_.data() + at), size);
    return value.substr(0, value.find('\0'));
  }
  [[nodiscard]] std::uint8_t u8(std::size_t at) const { return header_[at]; }

private:
  std::span<const unsigned char, dpx_header_bytes> header_;
  bool little_;
};

// The image element whose 72 bytes start at `at`.
DpxElement element_at(const FieldReader& read, std::size_t at) {
  DpxElement described;
  described.low_code = read.u32(at + 4);
  described.high_code = read.u32(at + 12);
  described.descriptor = read.u8(at + 20);
  described.transfer = read.u8(at + 21);
  described.colorimetry = read.u8(at + 22);
  described.bits = read.u8(at + 23);
  described.packing = read.u16(at + 24);
  described.encoding = read.u16(at + 26);
  described.data_offset = read.defined(at + 28);
  described.line_padding = read.defined(at + 32);
  described.image_padding = read.defined(at + 36);
  return described;
}

} // namespace

DpxFacts dpx_facts(std::span<const unsigned char, dpx_header_bytes> header) {
  DpxFacts facts;
  facts.magic = static_cast<std::uint32_t>(header[0]) << 24 |
                static_cast<std::uint32_t>(header[1]) << 16 |
                static_cast<std::uint32_t>(header[2]) << 8 | static_cast<std::uint32_t>(header[3]);
  facts.little_endian = facts.magic == 0x58504453U; // "XPDS": SDPX written least significant first
  const FieldReader read(header, facts.little_endian);
  facts.image_offset = read.u32(4);
  facts.version = read.text(8, 8);
  facts.file_bytes = read.u32(16);
  const std::uint32_t industry_bytes = read.u32(28);
  facts.orientation = read.u16(image_header);
  facts.elements = read.u16(image_header + 2);
  facts.width = read.u32(image_header + 4);
  facts.height = read.u32(image_header + 8);
  const std::size_t described = std::min<std::size_t>(facts.elements, dpx_most_elements);
  for (std::size_t k = 0; k < described; ++k) {
    facts.image_elements.push_back(element_at(read, element + 72 * k));
  }
  if (!facts.image_elements.empty()) {
    const DpxElement& first = facts.image_elements.front();
    facts.descriptor = first.descriptor;
    facts.transfer = first.transfer;
    facts.colorimetry = first.colorimetry;
    facts.bits = first.bits;
    facts.packing = first.packing;
    facts.encoding = first.encoding;
    facts.data_offset = first.data_offset.value_or(0);
    facts.low_code = first.low_code;
    facts.high_code = first.high_code;
  }
  for (std::size_t i = 0; i < dpx_text_count; ++i) {
    facts.texts[i] = read.text(text_fields[i].offset, text_fields[i].size);
  }
  // The orientation header and the industry headers only where the header
  // reaches them: a file whose image data starts at 1664 has neither film nor
  // television header, and what lies there is its picture.
  if (facts.image_offset >= film_header) {
    facts.source_name = read.text(orientation_header + 24, dpx_source_name_bytes);
  }
  const auto holds = [&](std::size_t end) {
    return facts.image_offset >= end &&
           (industry_bytes == undefined || industry_bytes >= end - film_header);
  };
  facts.film_header = holds(television_header);
  facts.television_header = holds(dpx_header_bytes);
  if (facts.film_header) {
    facts.frame_position = read.defined(film_header + 48);
    // Any NaN is no rate: some writers leave the field a quiet NaN.
    if (const std::optional<std::uint32_t> rate = read.defined(film_header + 60);
        rate && !std::isnan(std::bit_cast<float>(*rate))) {
      facts.frame_rate = std::bit_cast<float>(*rate);
    }
  }
  if (facts.television_header) {
    facts.time_code = read.defined(television_header);
    facts.user_bits = read.defined(television_header + 4);
  }
  return facts;
}

} // namespace bitrell::frames
