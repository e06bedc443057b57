#include "manifest.hpp"

#include "dpx.hpp"
#include "path_text.hpp"
#include "xml_text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>

namespace bitrell::frames {

namespace {

constexpr const char* chain_name = "ascmhl_chain.xml";
constexpr const char* generation_ending = ".mhl";
constexpr const char* tool_name = "bitrell-frames";

// How long a run waits for another run's generation (a farm's tasks ending at
// once) before it gives up on its own.
constexpr auto lock_patience = std::chrono::minutes(5);

fs::path normal_absolute(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

// The generation's number in a file name "0012_root_....mhl", if it is one.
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

// The generations in a history's folder, by number.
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

std::optional<std::string> read_whole(const fs::path& path) {
  File file = File::open_for_reading_now(path.c_str());
  if (!file.is_open() || file.kind() != FileKind::regular) {
    return std::nullopt;
  }
  std::string text;
  unsigned char buffer[65536];
  for (;;) {
    const std::int64_t got = file.read(buffer, sizeof buffer);
    if (got < 0) {
      return std::nullopt;
    }
    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    if (got < static_cast<std::int64_t>(sizeof buffer)) {
      return text;
    }
  }
}

std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A generation as its chain names it.
struct ChainLink {
  std::string number; // sequencenr, as written
  std::string path;   // the generation's name, in the history's folder
  std::string c4;
};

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

std::string xml_text(std::string_view text) {
  std::string out;
  if (!escape_xml(text, out)) {
    out.clear();
    escape_xml(escape(text), out); // the host's name as the console shows it
  }
  return out;
}

// Writes `content` to `path` whole, by way of a temporary renamed into place.
std::string write_whole(const fs::path& path, const std::string& content,
                        const WriterIdentity& writer) {
  TemporaryOutput temporary(path, writer);
  if (!temporary.is_open()) {
    return "cannot create " + escaped_path(temporary.path()) + ": " + temporary.error().message();
  }
  File& file = temporary.file();
  const auto length = static_cast<std::int64_t>(content.size());
  if (file.write(bytes_of(content).data(), length) != length || !file.sync()) {
    return "cannot write " + escaped_path(temporary.path()) + ": " + file.error().message();
  }
  if (temporary.replace(path) != TemporaryOutput::Placed::done) {
    return "cannot write " + escaped_path(path) + ": " + temporary.error().message();
  }
  return {};
}

// Takes the history's folder's lock (`folder`, open), waiting for another run's;
// false when it stayed held past our patience. A file system without locks,
// or a system that cannot lock a folder, is written without one.
bool lock_folder(File& folder) {
  if (!folder.is_open()) {
    return true;
  }
  const auto given_up = std::chrono::steady_clock::now() + lock_patience;
  for (;;) {
    switch (folder.try_lock()) {
    case Lock::acquired:
    case Lock::unsupported:
      return true;
    case Lock::held_elsewhere:
      break;
    }
    if (std::chrono::steady_clock::now() >= given_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The hash each path has in the generations read so far, latest first.
void add_generation(const XmlElement& list, std::int64_t number,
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
    for (const XmlElement& entry : hash.children) {
      if (hash_format_named(entry.name) && entry.attribute("action") != "failed") {
        files[path->text] = {entry.name, entry.text, number};
        break;
      }
    }
  }
}

std::string generation_text(const ManifestPlan& plan, const std::vector<ManifestEntry>& entries,
                            const std::string& host, double now,
                            const std::map<std::string, KnownHash>& known,
                            GenerationWritten& written) {
  const std::string_view format = hash_format_name(plan.format);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                     "  <creatorinfo>\n"
                     "    <creationdate>" +
                     manifest_time(now) +
                     "</creationdate>\n"
                     "    <hostname>" +
                     xml_text(host) +
                     "</hostname>\n"
                     "    <tool version=\"" BITRELL_VERSION "\">" +
                     tool_name +
                     "</tool>\n"
                     "  </creatorinfo>\n"
                     "  <processinfo>\n"
                     "    <process>in-place</process>\n"
                     "    <ignore>\n"
                     "      <pattern>.DS_Store</pattern>\n"
                     "      <pattern>ascmhl</pattern>\n"
                     "      <pattern>ascmhl/</pattern>\n"
                     "    </ignore>\n"
                     "  </processinfo>\n";
  // By name, each once (the last word on it): its name, and as XML.
  std::map<std::string, std::pair<std::string, const ManifestEntry*>> listed;
  const fs::path root = normal_absolute(plan.root);
  std::error_code error;
  const fs::path here = fs::current_path(error); // once, not for each output
  for (const ManifestEntry& entry : entries) {
    const std::optional<std::string> name =
        history_name(root, error || entry.path.is_absolute() ? entry.path : here / entry.path);
    std::string escaped;
    if (!name || !escape_xml(*name, escaped)) {
      written.left_out.push_back(entry.path);
      continue;
    }
    listed[*name] = {std::move(escaped), &entry};
  }
  if (listed.empty()) {
    return {};
  }
  text += "  <hashes>\n";
  for (const auto& [plain, named] : listed) {
    const auto& [name, entry] = named;
    const auto before = known.find(plain);
    const bool same = before != known.end() && before->second.format == format &&
                      before->second.hash == entry->hash;
    text += "    <hash>\n"
            "      <path size=\"" +
            std::to_string(entry->size) + "\" lastmodificationdate=\"" +
            manifest_time(static_cast<double>(entry->modified.seconds)) + "\">" + name +
            "</path>\n"
            "      <" +
            std::string(format) + " action=\"" + (same ? "verified" : "original") +
            "\" hashdate=\"" + manifest_time(entry->hashed_at, true) + "\">" + entry->hash + "</" +
            std::string(format) + ">\n    </hash>\n";
    if (before != known.end() && !same) {
      written.replaced.push_back(entry->path);
    }
  }
  text += "  </hashes>\n</hashlist>\n";
  return text;
}

} // namespace

fs::path common_folder(const std::vector<fs::path>& outputs) {
  // As the paths are spelt, unless some are absolute and some not.
  const bool mixed = std::any_of(outputs.begin(), outputs.end(),
                                 [](const fs::path& path) { return path.is_absolute(); }) &&
                     !std::all_of(outputs.begin(), outputs.end(),
                                  [](const fs::path& path) { return path.is_absolute(); });
  std::optional<fs::path> common;
  for (const fs::path& output : outputs) {
    const fs::path folder =
        (mixed ? normal_absolute(output) : output.lexically_normal()).parent_path();
    if (!common) {
      common = folder;
      continue;
    }
    fs::path shared;
    for (auto a = common->begin(), b = folder.begin();
         a != common->end() && b != folder.end() && *a == *b; ++a, ++b) {
      shared /= *a;
    }
    common = shared;
  }
  return common && common->empty() && !outputs.empty() ? fs::path(".")
                                                       : common.value_or(fs::path());
}

std::optional<std::string> history_name(const fs::path& root, const fs::path& path) {
  // Either absolute already (one call of the system fewer for each), or made so.
  const fs::path relative =
      (path.is_absolute() ? path.lexically_normal() : normal_absolute(path))
          .lexically_relative(root.is_absolute() ? root.lexically_normal() : normal_absolute(root));
  if (relative.empty() || *relative.begin() == ".." || relative == ".") {
    return std::nullopt;
  }
  std::string name = path_bytes(relative);
#ifdef _WIN32
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return name;
}

std::string manifest_time(double seconds_since_1970, bool fraction) {
  const auto whole = static_cast<std::int64_t>(std::floor(seconds_since_1970));
  // The DPX header's "YYYY:MM:DD:hh:mm:ssZ", in ISO 8601's marks.
  std::string text = dpx_time(whole);
  text[4] = '-';
  text[7] = '-';
  text[10] = 'T';
  text.pop_back(); // the Z, after the fraction
  if (fraction) {
    const auto micros = std::min<std::int64_t>(
        static_cast<std::int64_t>((seconds_since_1970 - static_cast<double>(whole)) * 1e6), 999999);
    char digits[32];
    std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(micros));
    text += digits;
  }
  return text + "Z";
}

GenerationWritten write_generation(const ManifestPlan& plan,
                                   const std::vector<ManifestEntry>& entries,
                                   const std::string& host, double now,
                                   const WriterIdentity& writer) {
  GenerationWritten written;
  if (entries.empty()) {
    return written;
  }
  const fs::path folder = plan.root / history_folder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    written.error = "cannot make " + escaped_path(folder) + ": " + error.message();
    return written;
  }
  File lock = File::open_for_reading_now(folder.c_str());
  if (!lock_folder(lock)) {
    written.error = "another run held " + escaped_path(folder) + " for 5 minutes";
    return written;
  }
  const fs::path chain_path = folder / chain_name;
  const std::map<std::int64_t, fs::path> generations = generations_in(folder);
  std::vector<ChainLink> links;
  std::int64_t highest = generations.empty() ? 0 : generations.rbegin()->first;
  if (const std::optional<std::string> chain = read_whole(chain_path)) {
    const std::optional<std::vector<ChainLink>> parsed = parse_chain(*chain);
    if (!parsed) {
      written.error = escaped_path(chain_path) + " is not an ASC MHL chain file";
      return written;
    }
    links = *parsed;
  } else if (!generations.empty()) {
    written.error = escaped_path(folder) + " holds generations but no " + chain_name;
    return written;
  }
  for (const ChainLink& link : links) {
    if (const auto number = generation_number(link.path)) {
      highest = std::max(highest, *number);
    }
  }
  // What the history knew of each output, so that a file written again with
  // other bytes is told apart from one it did not know.
  std::map<std::string, KnownHash> known;
  for (const auto& [number, path] : generations) {
    if (const std::optional<std::string> text = read_whole(path)) {
      if (const std::optional<XmlElement> list = parse_xml(*text)) {
        add_generation(*list, number, known);
      }
    }
  }
  const std::string text = generation_text(plan, entries, host, now, known, written);
  if (text.empty()) {
    return written; // every output left out
  }
  std::string root_name = path_bytes(normal_absolute(plan.root).filename());
  if (root_name.empty()) {
    root_name = "root";
  }
  char number[32];
  std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(highest + 1));
  const std::string stamp = manifest_time(now); // 2027-01-03T18:30:00Z
  const std::string name = std::string(number) + "_" + root_name + "_" + stamp.substr(0, 10) + "_" +
                           stamp.substr(11, 2) + stamp.substr(14, 2) + stamp.substr(17, 2) + "Z" +
                           generation_ending;
  written.file = folder / path_of(name);
  if (written.error = write_whole(written.file, text, writer); !written.error.empty()) {
    return written;
  }
  std::string chain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  links.push_back({std::to_string(highest + 1), name, c4_id(bytes_of(text))});
  for (const ChainLink& link : links) {
    chain += "  <hashlist sequencenr=\"" + xml_text(link.number) + "\">\n    <path>" +
             xml_text(link.path) + "</path>\n    <c4>" + xml_text(link.c4) +
             "</c4>\n  </hashlist>\n";
  }
  chain += "</ascmhldirectory>\n";
  written.error = write_whole(chain_path, chain, writer);
  return written;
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
  if (const std::optional<std::string> chain = read_whole(chain_path)) {
    if (const std::optional<std::vector<ChainLink>> links = parse_chain(*chain)) {
      for (const ChainLink& link : *links) {
        chained[link.path] = link.c4;
      }
    } else {
      history.problems.emplace_back(chain_path, "not an ASC MHL chain file");
    }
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
    const std::optional<std::string> text = read_whole(path);
    const std::optional<XmlElement> list = text ? parse_xml(*text) : std::nullopt;
    if (!list || list->name != "hashlist") {
      history.problems.emplace_back(path, "not an ASC MHL generation");
      continue;
    }
    const auto link = chained.find(path_bytes(path.filename()));
    if (link == chained.end()) {
      history.problems.emplace_back(path, "a generation the chain file does not name");
    } else if (link->second != c4_id(bytes_of(*text))) {
      history.problems.emplace_back(path, "changed since the chain file named it: its C4 id is " +
                                              c4_id(bytes_of(*text)) + ", the chain's " +
                                              link->second);
    }
    add_generation(*list, number, history.files);
  }
  return history;
}

} // namespace bitrell::frames
