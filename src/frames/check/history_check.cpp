#include "check/history_check.hpp"

#include "manifest/content_hash.hpp"
#include "manifest/manifest.hpp"
#include "text/path_text.hpp"

#include "chunk_loop.hpp"

#include <set>

namespace bitrell::frames {

namespace {

// The rest of `file` after its first `read` bytes (`start`), fed to `hash`:
// what went wrong, or "".
std::string hash_rest(File& file, std::span<const unsigned char> start, ContentHash& hash) {
  hash.update(start.data(), start.size());
  std::vector<unsigned char> buffer(static_cast<std::size_t>(chunk_bytes));
  for (;;) {
    const std::int64_t got = file.read(buffer.data(), chunk_bytes);
    if (got < 0) {
      return "cannot read it: " + file.error().message();
    }
    hash.update(buffer.data(), static_cast<std::size_t>(got));
    if (got < chunk_bytes) {
      return {};
    }
  }
}

} // namespace

std::optional<History> history_of(const std::vector<Frame>& files) {
  if (files.empty()) {
    return std::nullopt;
  }
  std::vector<fs::path> paths;
  for (const Frame& frame : files) {
    paths.push_back(frame.input);
  }
  const std::optional<fs::path> root = history_root(common_folder(paths));
  return root ? std::optional<History>(read_history(*root)) : std::nullopt;
}

std::optional<std::string> against_history(const History& history, const fs::path& path, File& file,
                                           std::span<const unsigned char> start) {
  const std::optional<std::string> name = history_name(history.root, path);
  const auto known = name ? history.files.find(*name) : history.files.end();
  if (known == history.files.end() || known->second.format.empty()) {
    return "not in the manifest history";
  }
  ContentHash hash(*hash_format_named(known->second.format));
  if (std::string failure = hash_rest(file, start, hash); !failure.empty()) {
    return failure;
  }
  const std::string found = hash.finish();
  if (found == known->second.hash) {
    return std::nullopt;
  }
  return known->second.format + " " + found + ", but the manifest history's generation " +
         std::to_string(known->second.generation) + " gives " + known->second.hash;
}

std::vector<std::pair<fs::path, std::int64_t>> listed_but_missing(const History& history,
                                                                  const std::vector<Frame>& files) {
  std::set<std::string> checked;
  for (const Frame& frame : files) {
    if (std::optional<std::string> name = history_name(history.root, frame.input)) {
      checked.insert(std::move(*name));
    }
  }
  std::vector<std::pair<fs::path, std::int64_t>> missing;
  for (const auto& [name, known] : history.files) {
    const fs::path relative = path_of(name).lexically_normal();
    if (checked.count(name) != 0 || relative.empty() || relative.has_root_path() ||
        *relative.begin() == "..") {
      continue;
    }
    const fs::path path = history.root / relative;
    if (!path_info(path.c_str()).exists) {
      missing.emplace_back(path, known.last_listed);
    }
  }
  return missing;
}

} // namespace bitrell::frames
