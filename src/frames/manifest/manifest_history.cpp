#include "manifest/manifest_history.hpp"

#include "manifest/content_hash.hpp"
#include "text/path_text.hpp"

namespace bitrell::frames {

fs::path normal_absolute(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

std::optional<std::int64_t> generation_number(const std::string& name) {
  const std::size_t ending = std::string(generation_ending).size();
  if (name.size() <= ending || name.compare(name.size() - ending, ending, generation_ending) != 0 ||
      name.rfind("._", 0) == 0) {
    return std::nullopt;
  }
  std::size_t digits = 0;
  std::int64_t number = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 15) {
    number = number * 10 + (name[digits] - '0');
    ++digits;
  }
  const bool separated = digits < name.size() && (name[digits] == '_' || name[digits] == '.');
  return digits >= 4 && separated ? std::optional<std::int64_t>(number) : std::nullopt;
}

std::map<std::int64_t, fs::path> generations_in(const fs::path& folder) {
  std::map<std::int64_t, fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    if (const auto number = generation_number(path_bytes(entries->path().filename()))) {
      found.emplace(*number, entries->path());
    }
  }
  return found;
}

HistoryFile read_history_file(const fs::path& path) {
  HistoryFile read;
  File file = File::open_for_reading_now(path.c_str());
  if (!file.is_open() || file.kind() != FileKind::regular) {
    return read;
  }
  if (file.info().size > largest_history_file) {
    read.too_large = true;
    return read;
  }
  // Read up to one byte past the limit: a file that grows while it is read
  // is cut off there too.
  std::string text;
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    const std::int64_t got = file.read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
    if (got < 0) {
      return read;
    }
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    if (static_cast<std::int64_t>(text.size()) > largest_history_file) {
      read.too_large = true;
      return read;
    }
    if (got < static_cast<std::int64_t>(buffer.size())) {
      read.text = std::move(text);
      return read;
    }
  }
}

std::string too_large_for_history() {
  return "larger than the " + std::to_string(largest_history_file >> 20) +
         " MiB a history's file may hold: not read";
}

std::optional<std::vector<ChainLink>> parse_chain(const std::string& text) {
  const std::optional<XmlElement> root = parse_xml(text);
  if (!root || root->name != "ascmhldirectory") {
    return std::nullopt;
  }
  std::vector<ChainLink> links;
  for (const XmlElement& list : root->children) {
    if (list.name != "hashlist") {
      continue;
    }
    const XmlElement* path = list.child("path");
    const XmlElement* c4 = list.child("c4");
    if (path == nullptr || c4 == nullptr) {
      return std::nullopt;
    }
    links.push_back({list.attribute("sequencenr").value_or(""), path->text, c4->text});
  }
  return links;
}

void take_hashes(const XmlElement& list, std::int64_t number,
                 std::map<std::string, KnownHash>& files) {
  const XmlElement* hashes = list.child("hashes");
  if (hashes == nullptr) {
    return;
  }
  for (const XmlElement& hash : hashes->children) {
    const XmlElement* path = hash.child("path");
    if (hash.name != "hash" || path == nullptr) {
      continue;
    }
    KnownHash& known = files[path->text];
    known.last_listed = number;
    for (const XmlElement& entry : hash.children) {
      if (known.format.empty() && hash_format_named(entry.name) &&
          entry.attribute("action") == "original") {
        known.format = entry.name;
        known.hash = entry.text;
        known.generation = number;
      }
    }
  }
}

std::optional<fs::path> history_root(const fs::path& folder) {
  // Named as the folder is spelt while that spelling reaches, then from "/".
  fs::path spelt = folder.lexically_normal();
  fs::path at = normal_absolute(folder);
  for (;;) {
    std::error_code error;
    if (fs::is_directory(at / history_folder, error)) {
      return spelt.empty() ? at : spelt;
    }
    if (!at.has_relative_path()) {
      return std::nullopt;
    }
    at = at.parent_path();
    const bool climbs =
        spelt.empty() || spelt == "." || spelt.filename() == ".." || !spelt.has_parent_path();
    spelt = climbs ? fs::path() : spelt.parent_path();
  }
}

History read_history(const fs::path& root) {
  History history;
  history.root = root;
  const fs::path folder = root / history_folder;
  const fs::path chain_path = folder / chain_name;
  const std::map<std::int64_t, fs::path> generations = generations_in(folder);
  std::map<std::string, std::string> chained; // generation name: its C4 id
  if (const HistoryFile chain = read_history_file(chain_path); chain.text) {
    if (const std::optional<std::vector<ChainLink>> links = parse_chain(*chain.text)) {
      for (const ChainLink& link : *links) {
        chained[link.path] = link.c4;
      }
    } else {
      history.problems.emplace_back(chain_path, "not an ASC MHL chain file");
    }
  } else if (chain.too_large) {
    history.problems.emplace_back(chain_path, too_large_for_history());
  } else {
    history.problems.emplace_back(chain_path, "missing: the history's generations are not chained");
  }
  for (const auto& [name, c4] : chained) {
    if (generation_number(name) && generations.count(*generation_number(name)) == 0) {
      history.problems.emplace_back(folder / path_of(name),
                                    "missing: the chain file names this generation");
    }
  }
  for (const auto& [number, path] : generations) {
    const HistoryFile read = read_history_file(path);
    const std::optional<std::string>& text = read.text;
    const std::optional<XmlElement> list = text ? parse_xml(*text) : std::nullopt;
    if (!list || list->name != "hashlist") {
      history.problems.emplace_back(path, read.too_large ? too_large_for_history()
                                                         : "not an ASC MHL generation");
      continue;
    }
    const auto link = chained.find(path_bytes(path.filename()));
    if (link == chained.end()) {
      history.problems.emplace_back(path, "a generation the chain file does not name");
    } else if (const std::string id = c4_id(*text); link->second != id) {
      history.problems.emplace_back(path, "changed since the chain file named it: its C4 id is " +
                                              id + ", the chain's " + link->second);
    }
    take_hashes(*list, number, history.files);
  }
  return history;
}

} // namespace bitrell::frames
