#include "platform/temporary_output.hpp"

#include "platform/host.hpp"
#include "text/path_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>

namespace bitrell::frames {

namespace {

// Text of the program's own (a host name, digits) as a path's characters.
NativeString native_of(const std::string& text) {
#ifdef _WIN32
  return fs::path(text).native();
#else
  return text;
#endif
}

// What a temporary output's name adds to the output's, up to the process id.
std::string temporary_marker(const std::string& host) {
  return ".partial-" + escaped_host(host) + "-";
}

// A file's name may hold 255 units (bytes; UTF-16 units on Windows) nearly
// everywhere. After the marker come at most 20 digits of a process id, a '-',
// 16 hex digits of a PID namespace, a '-' and 8 of the run's number.
constexpr std::size_t longest_name = 255;
constexpr std::size_t widest_writer = 20 + 1 + 16 + 1 + 8;

// The part of a temporary's name before its marker: the output's name, or, when
// the whole would be too long, its start and a hash of it (FNV-1a).
NativeString temporary_stem(const NativeString& output_name, std::size_t marker_size) {
  if (output_name.size() + marker_size + widest_writer <= longest_name) {
    return output_name;
  }
  std::uint32_t hash = 2166136261U;
  for (const auto unit : output_name) {
    hash = (hash ^ static_cast<std::uint32_t>(unit)) * 16777619U;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
  const std::size_t room = longest_name - widest_writer - 9;
  std::size_t cut = std::min(output_name.size(), room > marker_size ? room - marker_size : 0);
  while (cut > 0 && !starts_a_character(output_name, cut)) {
    --cut;
  }
  NativeString stem = output_name.substr(0, cut);
  for (const char* c = tail; *c != '\0'; ++c) {
    stem += static_cast<NativeString::value_type>(*c);
  }
  return stem;
}

// A temporary's writer, read back from what follows the marker: PID alone (the
// name earlier releases gave, whose writers always lock), or PID-NAMESPACE-RUN.
struct WriterPart {
  std::int64_t process_id = 0;
  std::optional<std::uint64_t> pid_namespace;
};

// Reads a number of 1 to `widest` digits in `base` (10, or 16 in lower case)
// from `text` at `at`, and moves past it.
template <class Char>
std::optional<std::uint64_t> number_at(std::basic_string_view<Char> text, std::size_t& at,
                                       unsigned base, std::size_t widest) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && digits < widest; ++at, ++digits) {
    const auto c = static_cast<char>(text[at]);
    const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                           : base == 16 && c >= 'a' && c <= 'f'
                               ? static_cast<unsigned>(c - 'a' + 10)
                               : base;
    if (digit >= base) {
      break;
    }
    value = value * base + digit;
  }
  return digits > 0 ? std::optional(value) : std::nullopt;
}

template <class Char> std::optional<WriterPart> parse_writer(std::basic_string_view<Char> text) {
  std::size_t at = 0;
  const auto pid = number_at(text, at, 10, 19);
  if (!pid) {
    return std::nullopt;
  }
  WriterPart part{static_cast<std::int64_t>(*pid), std::nullopt};
  if (at == text.size()) {
    return part;
  }
  const auto dash = [&] { return at < text.size() && text[at++] == '-'; };
  std::optional<std::uint64_t> space;
  if (!dash() || !(space = number_at(text, at, 16, 16)) || !dash()) {
    return std::nullopt;
  }
  const std::size_t run_at = at;
  if (!number_at(text, at, 16, 8) || at - run_at != 8 || at != text.size()) {
    return std::nullopt;
  }
  part.pid_namespace = space;
  return part;
}

} // namespace

WriterIdentity::WriterIdentity(std::string host, std::int64_t process_id,
                               std::uint64_t pid_namespace, std::uint32_t run)
    : host_(std::move(host)), pid_namespace_(pid_namespace),
      marker_(native_of(temporary_marker(host_))) {
  char part[64];
  std::snprintf(part, sizeof part, "%lld-%llx-%08x", static_cast<long long>(process_id),
                static_cast<unsigned long long>(pid_namespace), static_cast<unsigned>(run));
  tail_ = native_of(part);
}

WriterIdentity WriterIdentity::of_this_process() {
  return WriterIdentity(host_name(), frames::process_id(), frames::pid_namespace(),
                        static_cast<std::uint32_t>(std::random_device()()));
}

std::string escaped_host(const std::string& host) {
  std::string escaped;
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      escaped += c;
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      escaped += code;
    }
  }
  return escaped;
}

fs::path temporary_path(const fs::path& output, const WriterIdentity& writer) {
  // Built as text, a frame at a time: no path is parsed but the result.
  const NativeString& whole = output.native();
  const std::size_t name_at = name_start(whole);
  NativeString path;
  path.reserve(whole.size() + writer.marker().size() + writer.tail().size());
  path.append(whole, 0, name_at);
  path += temporary_stem(whole.substr(name_at), writer.marker().size());
  path += writer.marker();
  path += writer.tail();
  return fs::path(std::move(path));
}

bool NamedFolders::has(const fs::path& folder) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return folders_.count(folder) != 0;
}

void NamedFolders::add(const fs::path& folder) {
  const std::lock_guard<std::mutex> hold(mutex_);
  folders_.insert(folder);
}

namespace {

// What a folder's file system answers when it makes no file without a name:
// "not supported", or from a kernel that does not know of them, "is a folder".
bool refuses_unnamed(std::error_code error) {
  return error == std::errc::not_supported || error == std::errc::operation_not_supported ||
         error == std::errc::is_a_directory;
}

} // namespace

TemporaryOutput::TemporaryOutput(const fs::path& output, const WriterIdentity& writer,
                                 NamedFolders* named)
    : path_(temporary_path(output, writer)) {
  if (named == nullptr || !create_unnamed(output, *named)) {
    create_named();
  }
}

// Whether the attempt is over: the file made, or a failure that a named file
// would meet too. False where the folder makes no file without a name.
bool TemporaryOutput::create_unnamed(const fs::path& output, NamedFolders& named) {
  const fs::path folder = folder_of(output);
  if (named.has(folder)) {
    return false;
  }
  file_ = File::create_unnamed(folder.c_str());
  if (!file_.is_open() && file_.error() == std::errc::no_such_file_or_directory) {
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
      error_ = made; // the folder is the reason, not the file missing in it
      return true;
    }
    file_ = File::create_unnamed(folder.c_str());
  }
  if (file_.is_open()) {
    unnamed_ = true;
    return true;
  }
  if (refuses_unnamed(file_.error())) {
    named.add(folder);
    return false;
  }
  return true;
}

// Created new, never opened: should two frames of the run reach one output by
// different names, the second fails instead of writing into the first's file.
// Another run's sweep may take the lock first, between the creation and the
// lock, and remove the file: then it is made again once its name is free, for up
// to a second, which is far longer than a sweep holds a file.
void TemporaryOutput::create_named() {
  constexpr int attempts = 100;
  constexpr auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    file_ = File::create_new(path_.c_str());
    // Whatever the failure, the folder is made (if it is not there) and the file
    // tried once more: another worker may be making the same folder right now, so
    // whether it exists is no guide. A failure for another reason fails again.
    if (!file_.is_open() && !path_.parent_path().empty() && attempt == 0) {
      std::error_code made;
      fs::create_directories(path_.parent_path(), made);
      if (made) {
        error_ = made; // the folder is the reason, not the file missing in it
        return;
      }
      file_ = File::create_new(path_.c_str());
    }
    if (!file_.is_open()) {
      // Past the first attempt a name that is taken is the sweep's, still removing it.
      if (attempt == 0 || attempt + 1 == attempts) {
        return;
      }
    } else {
      named_now_ = true;
      const Lock lock = file_.try_lock();
      if (lock == Lock::unsupported) {
        return; // no run can lock it either: none sweeps a live writer's file
      }
      if (lock == Lock::acquired && file_.info().links > 0) {
        return;
      }
      // Held, or taken only once a sweep had removed it: not ours to write.
      named_now_ = false;
      const std::error_code why = file_.error();
      file_.close();
      if (attempt + 1 == attempts) {
        error_ = why ? why : std::make_error_code(std::errc::file_exists);
        return;
      }
    }
    std::this_thread::sleep_for(pause);
  }
}

TemporaryOutput::~TemporaryOutput() {
  if (placed_ || !file_.is_open()) {
    return;
  }
  file_.close(); // a file without a name goes with it
  if (named_now_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

TemporaryOutput::Placed TemporaryOutput::replace(const fs::path& output) {
  if (unnamed_ && !named_now_) {
    if (file_.link_as(output.c_str())) {
      placed_ = true;
    } else if (file_.error() != std::errc::file_exists) {
      return Placed::link_failed;
    } else {
      // Locked before it is named, to be renamed over the output, so that no
      // other run's sweep takes it for an earlier run's.
      file_.try_lock();
      if (!file_.link_as(path_.c_str())) {
        return Placed::link_failed;
      }
      named_now_ = true;
    }
  }
  if (!placed_) {
    if (!file_.rename(path_.c_str(), output.c_str())) {
      return Placed::rename_failed;
    }
    placed_ = true;
  }
  if (!file_.close()) {
    std::error_code ignored;
    fs::remove(output, ignored);
    return Placed::close_failed;
  }
  return Placed::done;
}

void remove_temporary(const fs::path& output, const WriterIdentity& writer) {
  std::error_code ignored;
  fs::remove(temporary_path(output, writer), ignored);
}

Sweep remove_stale_temporaries(std::span<const Frame> frames, const WriterIdentity& writer,
                               const OutputFolders& output_folders) {
  const NativeString& marker = writer.marker();
  using Name = std::basic_string_view<NativeString::value_type>;
  // folder -> (name, its writer)
  std::map<fs::path, std::vector<std::pair<NativeString, WriterPart>>> candidates;
  for (const auto& [folder, names] : output_folders) {
    for (const NativeString& name : names) {
      const auto at = name.rfind(marker);
      if (at == NativeString::npos) {
        continue;
      }
      if (const auto part = parse_writer(Name(name).substr(at + marker.size()))) {
        candidates[folder].emplace_back(name, *part);
      }
    }
  }
  Sweep sweep;
  if (candidates.empty()) {
    return sweep; // the usual case: nothing left behind
  }
  std::map<fs::path, std::set<NativeString>> stems; // folder -> these frames' stems
  for (const Frame& frame : frames) {
    stems[folder_of(frame.output)].insert(
        temporary_stem(frame.output.filename().native(), marker.size()));
  }
  for (const auto& [folder, names] : candidates) {
    const auto ours = stems.find(folder);
    for (const auto& [name, part] : names) {
      if (ours == stems.end() || ours->second.count(name.substr(0, name.rfind(marker))) == 0) {
        continue;
      }
      const fs::path path = folder / name;
      File held = File::open_for_reading_now(path.c_str());
      if (!held.is_open() || held.kind() != FileKind::regular) {
        continue;
      }
      const Lock lock = held.try_lock();
      if (lock == Lock::held_elsewhere) {
        continue;
      }
      // Only a writer of this PID namespace is known to be alive or dead by its
      // process id.
      const bool same_namespace =
          writer.pid_namespace() != 0 && part.pid_namespace == writer.pid_namespace();
      const bool alive = same_namespace && process_exists(part.process_id);
      // Without locks, any writer not known to be dead may be writing it now.
      if (lock == Lock::unsupported && !(same_namespace && !alive)) {
        sweep.kept.push_back(path);
        continue;
      }
      // A lock had here does not tell of a writer that could take none (the
      // folder reached by another mount, one without locks): while its
      // process lives, the file is its own.
      if (alive) {
        continue;
      }
      // The name must still name the file looked at.
      if (!held.is_same_file(path.c_str())) {
        continue;
      }
#ifdef _WIN32
      // Windows removes no file open without delete sharing, as this one is here
      // and as a writer's is: let go of it, and a writer's handle still keeps it.
      held.close();
#endif
      std::error_code ignored;
      if (fs::remove(path, ignored)) {
        sweep.removed.push_back(path);
      }
    }
  }
  std::sort(sweep.removed.begin(), sweep.removed.end()); // named in the order of their paths
  std::sort(sweep.kept.begin(), sweep.kept.end());
  return sweep;
}

} // namespace bitrell::frames
