#pragma once

// Where a DPX header's fields are (SMPTE 268M), for the header's writer and
// its reader alike.

#include "media/dpx.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace bitrell::frames::dpx_layout {

// Where each field is, from the start of the file.
inline constexpr std::size_t generic_header = 0;
inline constexpr std::size_t image_header = 768;
inline constexpr std::size_t element = image_header + 12; // the first image element
inline constexpr std::size_t orientation_header = 1408;
inline constexpr std::size_t film_header = 1664;
inline constexpr std::size_t television_header = 1920;
inline constexpr std::uint32_t undefined = 0xffffffffU; // a field with no value

// The text fields --header writes, by SMPTE 268M's offsets and sizes.
inline constexpr std::array<DpxTextField, dpx_text_count> text_fields = {{
    {"creator", generic_header + 160, 100},
    {"project", generic_header + 260, 200},
    {"copyright", generic_header + 460, 200},
    {"frame-id", film_header + 68, 32},
    {"slate", film_header + 100, 100},
    {"input-device", orientation_header + 148, 32},
    {"input-serial", orientation_header + 180, 32},
}};

} // namespace bitrell::frames::dpx_layout
