#include "check/delivery_check.hpp"

#include "check/delivery_sequences.hpp"
#include "check/history_check.hpp"
#include "check/sequence_check.hpp"
#include "check/sequence_report.hpp"
#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "run/progress_line.hpp"
#include "run/run_report.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "text/path_text.hpp"
#include "text/sequence.hpp"

#include "system_io.hpp"

#include <chrono>
#include <map>
#include <set>

namespace bitrell::frames {

namespace {

// The files a pattern matches outside --frames: strays beside the delivery.
std::vector<fs::path> strays_of(const Options& options) {
  std::vector<fs::path> strays;
  if (!options.request.frame_ranges) {
    return strays;
  }
  const RangeParse ranges = parse_ranges(*options.request.frame_ranges);
  const std::set<std::int64_t> named(ranges.frames.begin(), ranges.frames.end());
  for (const fs::path& name : options.request.names) {
    std::error_code error;
    if (fs::exists(name, error)) {
      continue;
    }
    const PatternParse parse = parse_pattern(name.lexically_normal().native());
    if (!parse.is_pattern || !parse.error.empty()) {
      continue;
    }
    std::set<std::int64_t> outside;
    for (fs::directory_iterator entries(parse.pattern.folder(), error), end;
         !error && entries != end; entries.increment(error)) {
      const std::optional<std::int64_t> number =
          parse.pattern.match(entries->path().filename().native());
      if (number && named.count(*number) == 0) {
        outside.insert(*number);
      }
    }
    for (const std::int64_t number : outside) {
      strays.push_back(parse.pattern.path(number));
    }
  }
  return strays;
}

// What a file's header is held to besides the rules: its conversion's, where
// the check knows it, and a client's requirements.
struct HeldTo {
  const DpxFacts* conversion = nullptr;
  bool creator_chosen = false;
  const DpxRequirements* requirements = nullptr;
};

void add_texts(std::vector<FileProblem>& problems, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    problems.push_back({text, {}});
  }
}

// What the rules a header is held to find wrong with it, beyond the
// standard's (dpx_problems): this tool's own format and its conversion's
// header, and a client's requirements.
std::vector<std::string> held_problems(const DpxFacts& facts, std::int64_t file_bytes,
                                       const HeldTo& held_to) {
  std::vector<std::string> problems;
  if (held_to.conversion != nullptr) {
    problems = own_format_problems(facts, file_bytes);
  }
  if (held_to.requirements != nullptr) {
    const std::vector<std::string> asked = requirement_problems(facts, *held_to.requirements);
    problems.insert(problems.end(), asked.begin(), asked.end());
  }
  return problems;
}

// One file's check, its header read (and with a history, the whole file).
CheckedFile check_file(const Frame& frame, SequenceCheck& sequence, const History* history,
                       bool dpx, const HeldTo& held_to) {
  CheckedFile checked;
  checked.path = frame.input;
  if (!frame.failure.empty()) {
    checked.problems.push_back({frame.failure, {}});
    return checked;
  }
  File file = File::open_for_reading_now(frame.input.c_str());
  checked.opened = file.is_open();
  if (!file.is_open()) {
    checked.problems.push_back({file.error() == std::errc::no_such_file_or_directory
                                    ? std::string("missing from the sequence")
                                    : "cannot open it: " + file.error().message(),
                                {}});
    return checked;
  }
  const PathInfo info = file.info();
  if (info.kind != FileKind::regular) {
    checked.problems.push_back({"not a file", {}});
    return checked;
  }
  std::array<unsigned char, dpx_header_bytes> header{};
  const std::int64_t got = file.read(header.data(), static_cast<std::int64_t>(header.size()));
  if (got < 0) {
    checked.problems.push_back({"cannot read it: " + file.error().message(), {}});
    return checked;
  }
  std::vector<FileProblem> hashed;
  if (history != nullptr) {
    if (std::optional<std::string> problem = against_history(
            *history, frame.input, file,
            std::span<const unsigned char>(header.data(), static_cast<std::size_t>(got)))) {
      hashed.push_back({std::move(*problem), {}});
    }
  }
  if (!dpx) {
    checked.read = true; // words alone: their length and bytes are the comparison's
    checked.problems = std::move(hashed);
    return checked;
  }
  if (got < static_cast<std::int64_t>(header.size())) {
    checked.problems.push_back(
        {"cut short: " + std::to_string(got) + " bytes, less than a DPX header's 2048", {}});
    checked.problems.insert(checked.problems.end(), hashed.begin(), hashed.end());
    return checked;
  }
  checked.read = true;
  const DpxFacts facts = dpx_facts(header);
  const std::vector<std::string> unreadable = dpx_problems(facts, info.size);
  add_texts(checked.problems,
            unreadable.empty() ? held_problems(facts, info.size, held_to) : unreadable);
  checked.problems.insert(checked.problems.end(), hashed.begin(), hashed.end());
  // Only a header that meets the standard is compared with the others: what
  // it is held to besides leaves its place in the sequence to be checked.
  if (!unreadable.empty()) {
    return checked;
  }
  sequence.add(facts, frame.number ? frame.number : number_in_name(frame.input), checked.problems);
  if (held_to.conversion != nullptr) {
    const std::vector<FileProblem> differences =
        conversion_differences(facts, *held_to.conversion, held_to.creator_chosen);
    checked.problems.insert(checked.problems.end(), differences.begin(), differences.end());
  }
  return checked;
}

std::string joined(const std::vector<FileProblem>& problems) {
  std::string text;
  for (const FileProblem& problem : problems) {
    text += (text.empty() ? "" : "; ") + problem.text;
  }
  return text;
}

// "12 files checked: 2 problems in 1 file", or with more than one sequence
// "12 files checked in 2 sequences (...): ..."
std::string count_line(std::int64_t checked, const std::string& sequences, std::int64_t problems,
                       std::int64_t with_problems) {
  return std::to_string(checked) + (checked == 1 ? " file" : " files") + " checked" +
         (sequences.empty() ? "" : " in " + sequences) + ": " + std::to_string(problems) +
         (problems == 1 ? " problem" : " problems") + " in " + std::to_string(with_problems) +
         (with_problems == 1 ? " file\n" : " files\n");
}

// The `k`-th of the files, `frame`, checked: its own problems (check_file),
// then what the extras say of it (a frame given twice, its picture).
CheckedFile problems_of(std::size_t k, const Frame& frame, SequenceCheck& sequence,
                        const History* history, const CheckExtras& extras,
                        const DpxRequirements& requirements) {
  CheckedFile checked =
      check_file(frame, sequence, history, extras.dpx,
                 {k < extras.conversion.size() ? &extras.conversion[k] : nullptr,
                  extras.creator_chosen, requirements.empty() ? nullptr : &requirements});
  for (const std::vector<std::string>* more : {&extras.twice, &extras.payload}) {
    if (k < more->size() && !(*more)[k].empty()) {
      checked.problems.push_back({(*more)[k], {}});
    }
  }
  return checked;
}

// Each sequence's files as they are checked, its report given once its last
// file is: another name's files are not held to this one's first file. A file
// without a frame number is reported as it is checked.
class SequenceReports {
public:
  explicit SequenceReports(const std::vector<Frame>& files) {
    for (const Frame& frame : files) {
      ++sequences_[sequence_key(frame.input)].left;
    }
  }
  SequenceCheck& check_of(const SequenceKey& key) { return sequences_[key].check; }
  /// Takes a file of `key`'s sequence: the lines to write now ("" for none).
  std::string take(const SequenceKey& key, CheckedFile file, bool dpx) {
    if (key == SequenceKey()) {
      return sequence_report({file}, {});
    }
    Sequence& sequence = sequences_[key];
    sequence.files.push_back(std::move(file));
    if (--sequence.left > 0) {
      return {};
    }
    std::string lines = sequence_report(sequence.files, dpx ? sequence.check.summary() : "");
    sequence.files.clear();
    return lines;
  }

private:
  struct Sequence {
    SequenceCheck check;
    std::vector<CheckedFile> files;
    std::size_t left = 0; // its files not yet checked
  };
  std::map<SequenceKey, Sequence> sequences_;
};

using PathProblems = std::vector<std::pair<fs::path, std::string>>;

// What is named before the files' own problems: the folders that could not
// be searched, and a history that cannot be trusted.
PathProblems problems_before(const CheckExtras& extras, const std::optional<History>& history) {
  PathProblems found;
  for (const Unsearched& folder : extras.unsearched) {
    found.emplace_back(folder.folder, "cannot search the folder: " + folder.reason);
  }
  if (history) {
    found.insert(found.end(), history->problems.begin(), history->problems.end());
  }
  return found;
}

// What is named after them: what the history lists and the delivery lacks
// (with --frames, only the frames named are the check's), and the strays.
PathProblems problems_after(const CheckExtras& extras, const std::optional<History>& history,
                            const std::vector<Frame>& files, const Options& options) {
  PathProblems found;
  if (history && !options.request.frame_ranges) {
    for (const auto& [path, generation] : listed_but_missing(*history, files)) {
      found.emplace_back(path, "listed by the manifest history's generation " +
                                   std::to_string(generation) + ", but missing");
    }
  }
  for (const fs::path& stray : extras.strays) {
    found.emplace_back(stray, "outside --frames: a stray beside the delivery");
  }
  return found;
}

} // namespace

int check_files(std::vector<Frame>& files, const CheckExtras& extras, const Options& options) {
  Joblog joblog;
  if (const std::string refusal = open_joblog(options, joblog); !refusal.empty()) {
    return usage_error(refusal);
  }
  const std::string host = host_name();
  ProgressDisplay line(line_shown(options));
  const auto clock_start = std::chrono::steady_clock::now();
  auto last_draw = clock_start - std::chrono::seconds(1);
  std::int64_t checked = 0, problems = 0, with_problems = 0;
  const auto write = [&](const std::string& lines) {
    if (!lines.empty()) {
      line.clear();
      last_draw = {};
      console_write(lines);
    }
  };
  const auto count = [&](std::size_t found) {
    problems += static_cast<std::int64_t>(found);
    with_problems += found == 0 ? 0 : 1;
  };
  const auto say = [&](const PathProblems& found) {
    std::string lines;
    for (const auto& [path, problem] : found) {
      lines += escaped_path(path) + ": " + escape(problem) + "\n";
      count(1);
    }
    write(lines);
  };
  const auto progress = [&](std::int64_t done) {
    Progress now;
    now.frames_done = done;
    now.frames_total = static_cast<std::int64_t>(files.size());
    now.failed = with_problems;
    now.bytes = extras.bytes_read;
    now.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    return now;
  };
  const std::optional<History> history = history_of(files);
  say(problems_before(extras, history));
  SequenceReports reports(files);
  for (std::size_t k = 0; k < files.size(); ++k) {
    Frame& frame = files[k];
    const double started = seconds_since_1970();
    const auto clock = std::chrono::steady_clock::now();
    const SequenceKey key = sequence_key(frame.input);
    CheckedFile found = problems_of(k, files[k], reports.check_of(key),
                                    history ? &*history : nullptr, extras, options.requirements);
    checked += found.opened ? 1 : 0;
    count(found.problems.size());
    Outcome outcome;
    outcome.kind = found.problems.empty() ? Outcome::Kind::complete : Outcome::Kind::failed;
    outcome.message = joined(found.problems);
    frame.output = frame.input;
    joblog.add({frame, host, started,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count(),
                outcome});
    write(reports.take(key, std::move(found), extras.dpx));
    if (clock - last_draw >= std::chrono::milliseconds(250)) {
      line.draw(progress(static_cast<std::int64_t>(k)));
      last_draw = clock;
    }
  }
  say(problems_after(extras, history, files, options));
  line.finish(progress(static_cast<std::int64_t>(files.size())));
  console_write(count_line(checked, sequences_named(files), problems, with_problems));
  return exit_code(problems == 0 ? ExitStatus::complete : ExitStatus::incomplete);
}

int check_run(const Options& options, ListReader read_list) {
  Request request = options.request;
  request.input_ending = dpx_ending;
  FrameSet set;
  if (const std::string error = gather(request, read_list, set); !error.empty()) {
    return usage_error(error);
  }
  add_gaps(set.frames);
  CheckExtras extras;
  extras.twice = files_twice(set.frames);
  extras.unsearched = set.unsearched;
  extras.strays = strays_of(options);
  return check_files(set.frames, extras, options);
}

} // namespace bitrell::frames
