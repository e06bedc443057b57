#pragma once

// DPX headers for the check's tests: this tool's own, and other makers' in
// either byte order, written here from the standard; and the words of the
// problems a check finds.

#include "check/dpx_check.hpp"
#include "media/dpx.hpp"
#include "media/timecode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace bitrell::testing {

using bitrell::frames::dpx_facts;
using bitrell::frames::dpx_header;
using bitrell::frames::dpx_header_bytes;
using bitrell::frames::DpxFacts;
using bitrell::frames::DpxFields;
using bitrell::frames::FileProblem;
using bitrell::frames::FrameRate;
using bitrell::frames::timecode_after;

// The words of each problem a sequence's file adds.
inline std::vector<std::string> texts(const std::vector<FileProblem>& problems) {
  std::vector<std::string> words;
  for (const FileProblem& problem : problems) {
    words.push_back(problem.text);
  }
  return words;
}

constexpr std::int64_t file_bytes = 2048 + 4 * 2 * 4; // a 4 x 2 picture

// The facts of the header this tool writes for frame `number` of a 4 x 2
// sequence at 25 frames a second, 10:00:00:00 on frame 1.
inline DpxFacts written(std::int64_t number) {
  DpxFields fields;
  fields.size = {4, 2};
  fields.frame_name = "A001C003";
  fields.frame_number = number;
  fields.choices.frame_rate = FrameRate{25, 1};
  fields.time_code = timecode_after({10, 0, 0, 0, false}, number - 1, {25, 1}).bcd({25, 1});
  return dpx_facts(dpx_header(fields));
}

// A DPX header as other makers write one, in either byte order: the fields a
// check reads, at SMPTE 268M's places, written here from the standard.
struct Element {
  std::uint8_t descriptor = 50, bits = 10;
  std::uint16_t packing = 1, encoding = 0;
  std::uint32_t data_offset = 0xffffffffU, line_padding = 0, image_padding = 0;
};
struct Vendor {
  bool little_endian = false;
  std::uint32_t image_offset = 8192, industry_bytes = 384;
  std::uint32_t width = 5, height = 3;
  std::vector<Element> elements = std::vector<Element>(1); // one, of the defaults
  std::uint16_t counted = 0; // the elements the header counts; 0: as many as it has
};

inline std::array<unsigned char, dpx_header_bytes> vendor_header(const Vendor& v) {
  std::array<unsigned char, dpx_header_bytes> h{};
  h.fill(0x5a); // what lies beyond a header that ends early: never read as a field
  const auto u32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      h[at + (v.little_endian ? i : 3 - i)] = static_cast<unsigned char>(value >> (8 * i));
    }
  };
  const auto u16 = [&](std::size_t at, std::uint16_t value) {
    h[at + (v.little_endian ? 0 : 1)] = static_cast<unsigned char>(value);
    h[at + (v.little_endian ? 1 : 0)] = static_cast<unsigned char>(value >> 8);
  };
  const auto text = [&](std::size_t at, std::size_t size, const std::string& value) {
    std::fill_n(h.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
    std::copy(value.begin(), value.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
  };
  u32(0, 0x53445058U); // "SDPX", in the file's order
  u32(4, v.image_offset);
  text(8, 8, "V1.0");
  u32(16, 0); // the file's size: set by the caller
  u32(24, 1664);
  u32(28, v.industry_bytes);
  std::fill_n(h.begin() + 36, 1408 - 36, 0);
  u16(768, 0);
  u16(770, v.counted != 0 ? v.counted : static_cast<std::uint16_t>(v.elements.size()));
  u32(772, v.width);
  u32(776, v.height);
  for (std::size_t k = 0; k < v.elements.size(); ++k) {
    const std::size_t at = 780 + 72 * k;
    const Element& e = v.elements[k];
    u32(at + 12, 1023);
    h[at + 20] = e.descriptor;
    h[at + 23] = e.bits;
    u16(at + 24, e.packing);
    u16(at + 26, e.encoding);
    u32(at + 28, e.data_offset);
    u32(at + 32, e.line_padding);
    u32(at + 36, e.image_padding);
  }
  if (v.image_offset >= 1664) {
    std::fill_n(h.begin() + 1408, 256, 0);
    text(1432, 100, "reel_7");
  }
  if (v.image_offset >= 1920) {
    std::fill_n(h.begin() + 1664, 256, 0xff);
    u32(1712, 86400);
    const float rate = 24.0F;
    u32(1724, std::bit_cast<std::uint32_t>(rate));
  }
  if (v.image_offset >= 2048) {
    std::fill_n(h.begin() + 1920, 128, 0xff);
    u32(1920, 0x01000000U);
  }
  return h;
}

inline DpxFacts vendor_facts(const Vendor& v, std::uint32_t file_size) {
  std::array<unsigned char, dpx_header_bytes> header = vendor_header(v);
  for (std::size_t i = 0; i < 4; ++i) {
    header[16 + (v.little_endian ? i : 3 - i)] = static_cast<unsigned char>(file_size >> (8 * i));
  }
  return dpx_facts(header);
}

} // namespace bitrell::testing
