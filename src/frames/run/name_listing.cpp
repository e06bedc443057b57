#include "run/name_listing.hpp"

#include "system_io.hpp"
#include "text/path_text.hpp"

namespace bitrell::frames {

namespace {

constexpr std::size_t piece_bytes = 65536;

} // namespace

std::string listed_name(const fs::path& name, bool null_separated) {
  std::string text = null_separated ? path_bytes(name) : escaped_path(name);
  text += null_separated ? '\0' : '\n';
  return text;
}

void NameListing::add(const fs::path& name) {
  listed_ += listed_name(name, null_separated_);
  if (listed_.size() >= piece_bytes) {
    finish();
  }
}

void NameListing::finish() {
  if (!listed_.empty()) {
    console_write(listed_);
    listed_.clear();
  }
}

} // namespace bitrell::frames
