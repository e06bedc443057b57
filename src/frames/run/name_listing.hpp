#pragma once

// -n's list of names on standard output: for programs (-0) each name as it is,
// ended by a NUL; for people one a line, escaped so that no name spans two.

#include "gather/frame.hpp"

#include <string>

namespace bitrell::frames {

/// A name as -n lists it.
std::string listed_name(const fs::path& name, bool null_separated);

/// The list, written in pieces of 64 KiB as it grows and the rest by finish.
class NameListing {
public:
  explicit NameListing(bool null_separated) : null_separated_(null_separated) {}

  void add(const fs::path& name);
  /// Writes what is left of the list.
  void finish();

private:
  bool null_separated_;
  std::string listed_;
};

} // namespace bitrell::frames
