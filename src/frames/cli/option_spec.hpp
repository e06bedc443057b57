#pragma once

// One option of the command line, as the parser reads it and --help shows it,
// over the record it fills: the run's options, or the outputs' format.

#include <filesystem>
#include <string>
#include <string_view>

namespace bitrell::frames {

template <class Target> struct OptionSpec {
  /// Whether its value is given only after '=' (and may be left out).
  [[nodiscard]] constexpr bool value_optional() const { return value.starts_with("["); }

  char letter = 0;       ///< the short form's letter, 0 when there is none
  std::string_view name; ///< the long form's name, without "--"
  /// What it takes ("FILE"), empty for a flag; in brackets ("[=HASH]") for a
  /// value given only after '=', without which it is a flag.
  std::string_view value;
  std::string_view help; ///< --help's lines for it, separated by '\n'; "{}" stands for `values`
  /// Reads its value into the target: what is wrong with the value, or "".
  std::string (*read)(Target&, const std::filesystem::path& value) = nullptr;
  void (*flag)(Target&) = nullptr;   ///< what a flag sets, instead of read (or without a value)
  std::string (*values)() = nullptr; ///< the values it names, where its help lists them
};

} // namespace bitrell::frames
