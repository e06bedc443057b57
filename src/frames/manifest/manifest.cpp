#include "manifest/manifest.hpp"

#include "text/path_text.hpp"
#include "text/utc_time.hpp"
#include "text/xml_text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>

namespace bitrell::frames {

namespace {

constexpr const char* tool_name = "bitrell-frames";

// How long a run waits for another run's generation (a farm's tasks ending at
// once) before it gives up on its own.
constexpr auto lock_patience = std::chrono::minutes(5);

std::string xml_text(std::string_view text) {
  // Else the host's name as the console shows it, which XML can hold.
  return escape_xml(text).value_or(escape_xml(escape(text)).value_or(""));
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
  if (file.write(reinterpret_cast<const unsigned char*>(content.data()), length) != length ||
      !file.sync()) {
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
    std::optional<std::string> escaped = name ? escape_xml(*name) : std::nullopt;
    if (!escaped) {
      written.left_out.push_back(entry.path);
      continue;
    }
    listed[*name] = {std::move(*escaped), &entry};
  }
  // An output whose original in the history, in this run's hash, is of other
  // bytes is left out: the client's verification holds it to that original,
  // and a generation that listed it again would not change that.
  std::string hashes;
  for (const auto& [plain, named] : listed) {
    const auto& [name, entry] = named;
    const auto before = known.find(plain);
    const bool known_here = before != known.end() && before->second.format == format;
    const bool same = known_here && before->second.hash == entry->hash;
    if (known_here && !same) {
      written.replaced.push_back({entry->path, before->second.generation});
      continue;
    }
    hashes += "    <hash>\n"
              "      <path size=\"" +
              std::to_string(entry->size) + "\" lastmodificationdate=\"" +
              manifest_time(static_cast<double>(entry->modified.seconds)) + "\">" + name +
              "</path>\n"
              "      <" +
              std::string(format) + " action=\"" + (same ? "verified" : "original") +
              "\" hashdate=\"" + manifest_time(entry->hashed_at, true) + "\">" + entry->hash +
              "</" + std::string(format) + ">\n    </hash>\n";
  }
  if (hashes.empty()) {
    return {};
  }
  return text + "  <hashes>\n" + hashes + "  </hashes>\n</hashlist>\n";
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

std::string manifest_time(double seconds, bool fraction) {
  const auto whole = static_cast<std::int64_t>(std::floor(seconds));
  const UtcTime utc = utc_time(whole);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02u-%02uT%02d:%02d:%02d", utc.year, utc.month, utc.day,
                utc.hour, utc.minute, utc.second);
  std::string text = date;
  if (fraction) {
    const auto micros = std::min<std::int64_t>(
        static_cast<std::int64_t>((seconds - static_cast<double>(whole)) * 1e6), 999999);
    char digits[32];
    std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(micros));
    text += digits;
  }
  return text + "Z";
}

namespace {

// The history as it stands, for its next generation: its chain's links, the
// highest generation number it has, and what it knew of each file. Why it
// cannot be added to, or "".
struct Standing {
  std::vector<ChainLink> links;
  std::int64_t highest = 0;
  std::map<std::string, KnownHash> known;
};

std::string read_standing(const fs::path& folder, Standing& standing) {
  const fs::path chain_path = folder / chain_name;
  const std::map<std::int64_t, fs::path> generations = generations_in(folder);
  standing.highest = generations.empty() ? 0 : generations.rbegin()->first;
  if (const HistoryFile chain = read_history_file(chain_path); chain.text) {
    std::optional<std::vector<ChainLink>> parsed = parse_chain(*chain.text);
    if (!parsed) {
      return escaped_path(chain_path) + " is not an ASC MHL chain file";
    }
    standing.links = std::move(*parsed);
  } else if (chain.too_large) {
    return escaped_path(chain_path) + " is " + too_large_for_history();
  } else if (!generations.empty()) {
    return escaped_path(folder) + " holds generations but no " + chain_name;
  }
  for (const ChainLink& link : standing.links) {
    if (const auto number = generation_number(link.path)) {
      standing.highest = std::max(standing.highest, *number);
    }
  }
  // So that a file written again with other bytes is told apart from one it
  // did not know.
  for (const auto& [number, path] : generations) {
    const HistoryFile read = read_history_file(path);
    if (read.too_large) {
      return escaped_path(path) + " is " + too_large_for_history();
    }
    if (read.text) {
      if (const std::optional<XmlElement> list = parse_xml(*read.text)) {
        take_hashes(*list, number, standing.known);
      }
    }
  }
  return {};
}

// "0002_ROOT_2027-01-03_183000Z.mhl": generation `number` of `root`'s history,
// written at `now`.
std::string generation_name(std::int64_t number, const fs::path& root, double now) {
  std::string root_name = path_bytes(normal_absolute(root).filename());
  if (root_name.empty()) {
    root_name = "root";
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(number));
  const std::string stamp = manifest_time(now); // 2027-01-03T18:30:00Z
  return std::string(digits) + "_" + root_name + "_" + stamp.substr(0, 10) + "_" +
         stamp.substr(11, 2) + stamp.substr(14, 2) + stamp.substr(17, 2) + "Z" + generation_ending;
}

std::string chain_text(const std::vector<ChainLink>& links) {
  std::string chain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  for (const ChainLink& link : links) {
    chain += "  <hashlist sequencenr=\"" + xml_text(link.number) + "\">\n    <path>" +
             xml_text(link.path) + "</path>\n    <c4>" + xml_text(link.c4) +
             "</c4>\n  </hashlist>\n";
  }
  return chain + "</ascmhldirectory>\n";
}

} // namespace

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
  Standing standing;
  if (written.error = read_standing(folder, standing); !written.error.empty()) {
    return written;
  }
  const std::string text = generation_text(plan, entries, host, now, standing.known, written);
  if (text.empty()) {
    return written; // every output left out
  }
  const std::int64_t number = standing.highest + 1;
  const std::string name = generation_name(number, plan.root, now);
  written.file = folder / path_of(name);
  if (written.error = write_whole(written.file, text, writer); !written.error.empty()) {
    return written;
  }
  standing.links.push_back({std::to_string(number), name, c4_id(text)});
  written.error = write_whole(folder / chain_name, chain_text(standing.links), writer);
  return written;
}

} // namespace bitrell::frames
