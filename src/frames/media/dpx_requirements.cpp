#include "media/dpx_requirements.hpp"

#include "text/path_text.hpp"
#include "text/whole_number.hpp"

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

namespace {

struct Named {
  std::string_view name; ///< as --require takes it
  std::uint16_t code;
  std::string_view shown = {}; ///< as a check names it, where not `name`
};

// SMPTE 268M's descriptors that a check reads.
constexpr Named descriptors[] = {{"r", 1, "R"},        {"g", 2, "G"},       {"b", 3, "B"},
                                 {"a", 4, "A"},        {"luma", 6},         {"rgb", 50, "RGB"},
                                 {"rgba", 51, "RGBA"}, {"abgr", 52, "ABGR"}};
constexpr Named bit_depths[] = {{"8", 8}, {"10", 10}, {"12", 12}, {"16", 16}};
constexpr Named packings[] = {{"packed", 0}, {"filled-a", 1}, {"filled-b", 2}};
constexpr Named byte_orders[] = {{"big-endian", 0}, {"little-endian", 1}};

template <std::size_t N>
std::optional<std::uint16_t> code_of(const Named (&table)[N], std::string_view name) {
  for (const Named& entry : table) {
    if (entry.name == name) {
      return entry.code;
    }
  }
  return std::nullopt;
}

// The name of `code` in `table`, or the code.
template <std::size_t N> std::string name_of(const Named (&table)[N], std::uint16_t code) {
  for (const Named& entry : table) {
    if (entry.code == code) {
      return std::string(entry.name);
    }
  }
  return std::to_string(code);
}

// `items`, each after the one before with `between`, the last with `last`:
// "packed, filled-a or filled-b".
template <class Items, class Text>
std::string joined(const Items& items, Text text, std::string_view between, std::string_view last) {
  std::string list;
  const std::size_t count = std::size(items);
  for (std::size_t k = 0; k < count; ++k) {
    list += k == 0 ? "" : k + 1 == count ? last : between;
    list += text(items[k]);
  }
  return list;
}

template <std::size_t N>
std::string names_of(const Named (&table)[N], std::string_view between = ", ",
                     std::string_view last = " or ") {
  return joined(
      table, [](const Named& entry) { return entry.name; }, between, last);
}

std::string_view itself(const std::string& text) { return text; }

// Each fact --require takes with what its value is, its values' names joined
// as names_of joins them.
std::vector<std::string> fact_forms(std::string_view between, std::string_view last) {
  return {"size=WIDTHxHEIGHT",
          "descriptor=" + names_of(descriptors, between, last),
          "bits=" + names_of(bit_depths, between, last),
          "packing=" + names_of(packings, between, last),
          "byte-order=" + names_of(byte_orders, between, last),
          "offset=BYTES",
          "rate=FPS"};
}

std::string rate_text(float rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(rate));
  return text;
}

// What a fact's value must be, its words: "bits takes 8, 10, 12 or 16".
std::string takes(std::string_view fact, const std::string& values, std::string_view given) {
  std::string text = "--require ";
  text += fact;
  text += " takes ";
  text += values;
  text += ": ";
  text += escape(given);
  return text;
}

// What --require takes, its words for one it does not: "FACT=VALUE (...)".
std::string not_a_requirement(std::string_view text) {
  return "--require takes FACT=VALUE (" + joined(fact_forms(", ", " or "), itself, ", ", " or ") +
         "): " + escape(text);
}

} // namespace

std::string requirement_forms() { return joined(fact_forms("|", "|"), itself, "\n", "\n"); }

std::string descriptor_named(std::uint8_t descriptor) {
  for (const Named& entry : descriptors) {
    if (entry.code == descriptor) {
      return std::string(entry.shown.empty() ? entry.name : entry.shown);
    }
  }
  return "descriptor " + std::to_string(descriptor);
}

std::string read_requirement(std::string_view text, DpxRequirements& requirements) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return not_a_requirement(text);
  }
  const std::string_view fact = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 1);
  if (fact == "size") {
    requirements.size = parse_frame_size(value);
    return requirements.size ? "" : takes(fact, "WIDTHxHEIGHT", value);
  }
  if (fact == "descriptor") {
    const auto code = code_of(descriptors, value);
    requirements.descriptor = code ? std::optional<std::uint8_t>(*code) : std::nullopt;
    return code ? "" : takes(fact, names_of(descriptors), value);
  }
  if (fact == "bits") {
    const std::optional<std::int64_t> bits = whole_number(value, 8, 16);
    const bool valid = bits && code_of(bit_depths, std::to_string(*bits));
    requirements.bits = valid ? std::optional<std::uint8_t>(*bits) : std::nullopt;
    return valid ? "" : takes(fact, names_of(bit_depths), value);
  }
  if (fact == "packing") {
    requirements.packing = code_of(packings, value);
    return requirements.packing ? "" : takes(fact, names_of(packings), value);
  }
  if (fact == "byte-order") {
    const auto code = code_of(byte_orders, value);
    requirements.little_endian = code ? std::optional<bool>(*code == 1) : std::nullopt;
    return code ? "" : takes(fact, names_of(byte_orders), value);
  }
  if (fact == "offset") {
    const std::optional<std::int64_t> offset = whole_number(value, 0, largest_dpx_file);
    requirements.image_offset =
        offset ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*offset)) : std::nullopt;
    return offset ? "" : takes(fact, "a byte's offset", value);
  }
  if (fact == "rate") {
    requirements.frame_rate = parse_frame_rate(value);
    return requirements.frame_rate ? ""
                                   : takes(fact, "a frame rate (24, 23.976, 30000/1001)", value);
  }
  return not_a_requirement(text);
}

std::vector<std::string> requirement_problems(const DpxFacts& facts,
                                              const DpxRequirements& requirements) {
  std::vector<std::string> problems;
  const auto asked = [&](const std::string& what, const std::string& value,
                         const std::string& wanted) {
    if (value != wanted) {
      problems.push_back(what + value + ", where --require asks for " + wanted);
    }
  };
  if (requirements.size) {
    asked("size ", std::to_string(facts.width) + "x" + std::to_string(facts.height),
          std::to_string(requirements.size->width) + "x" +
              std::to_string(requirements.size->height));
  }
  if (requirements.descriptor) {
    asked("", descriptor_named(facts.descriptor), descriptor_named(*requirements.descriptor));
  }
  if (requirements.bits) {
    asked("bit depth ", std::to_string(facts.bits), std::to_string(*requirements.bits));
  }
  if (requirements.packing) {
    asked("packing ", name_of(packings, facts.packing), name_of(packings, *requirements.packing));
  }
  if (requirements.little_endian) {
    asked("", facts.little_endian ? "little-endian" : "big-endian",
          *requirements.little_endian ? "little-endian" : "big-endian");
  }
  if (requirements.image_offset) {
    asked("image data at byte ", std::to_string(facts.image_offset),
          std::to_string(*requirements.image_offset));
  }
  if (requirements.frame_rate) {
    const std::optional<FrameRate> rate =
        facts.frame_rate ? frame_rate_of(*facts.frame_rate) : std::nullopt;
    if (rate != requirements.frame_rate) {
      problems.push_back(
          (facts.frame_rate ? "frame rate " + rate_text(*facts.frame_rate) : "no frame rate") +
          ", where --require asks for " + rate_text(requirements.frame_rate->as_float()));
    }
  }
  return problems;
}

} // namespace bitrell::frames
