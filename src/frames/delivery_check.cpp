/*
 * Checks a delivery of DPX files by reading their headers, converting nothing, and prints a line
 * for each problem and a closing tally. check_run gathers the frames and hands them one by one to
 * check_file, which tests a header by itself and then against the others through one SequenceCheck
 * kept for the whole run. Each frame's result also goes to the job log. Folders that could not be
 * searched and strays count as problems too, but not as files checked, and a single problem of any
 * kind makes the exit status incomplete.
 */
#include "delivery_check.hpp"

#include "host.hpp"
#include "path_text.hpp"
#include "run_report.hpp"
#include "run_setup.hpp"
#include "run_view.hpp"
#include "sequence.hpp"

#include "system_io.hpp"

#include <chrono>
#include <cstdio>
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
    // A name that exists as it stands is a file or folder of its own, not a pattern, even if it
    // would parse as one.
    if (fs::exists(name, error)) {
      continue;
    }
    const PatternParse parse = parse_pattern(name.lexically_normal().native());
    if (!parse.is_pattern || !parse.error.empty()) {
      continue;
    }
    // A directory is listed in no set order; the set sorts the numbers and keeps each once. With
    // frames 1 to 10 named and 0 to 12 in the folder, it ends up holding 0, 11 and 12.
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

double seconds_since_1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One file's problems, its header read; `opened`: whether there was a file.
std::vector<std::string> check_file(const Frame& frame, SequenceCheck& sequence, bool& opened) {
  // Set before the first return, so that a frame that already failed while being gathered is not
  // counted as checked.
  opened = false;
  if (!frame.failure.empty()) {
    return {frame.failure};
  }
  File file = File::open_for_reading_now(frame.input.c_str());
  opened = file.is_open();
  if (!file.is_open()) {
    return {file.error() == std::errc::no_such_file_or_directory
                ? std::string("missing from the sequence")
                : "cannot open it: " + file.error().message()};
  }
  // Asked of the open file rather than its path, so that the size compared with the header belongs
  // to the file being read.
  const PathInfo info = file.info();
  if (info.kind != FileKind::regular) {
    return {"not a file"};
  }
  std::array<unsigned char, dpx_header_bytes> header{};
  const std::int64_t got = file.read(header.data(), static_cast<std::int64_t>(header.size()));
  if (got < 0) {
    return {"cannot read it: " + file.error().message()};
  }
  // A file of 1500 bytes ends here with `got` at 1500; the header's fields are not looked at
  // unless all of it was read.
  if (got < static_cast<std::int64_t>(header.size())) {
    return {"cut short: " + std::to_string(got) + " bytes, less than a DPX header's 2048"};
  }
  const DpxFacts facts = dpx_facts(header);
  std::vector<std::string> problems = header_problems(facts, info.size);
  // Only a header this tool vouches for is compared with the others.
  if (problems.empty()) {
    // The frame's own number is used where it has one, else the number in its name. `problems`
    // goes in empty, so what is returned after this comes from the comparison alone.
    sequence.add(facts, frame.number ? frame.number : number_in_name(frame.input), problems);
  }
  return problems;
}

std::string joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) {
    text += (text.empty() ? "" : "; ") + problem;
  }
  return text;
}

} // namespace

int check_run(const Options& options, ListReader read_list) {
  // A copy, since the options are const and the gathering must look for DPX files.
  Request request = options.request;
  request.input_ending = dpx_ending;
  FrameSet set;
  if (const std::string error = gather(request, read_list, set); !error.empty()) {
    return usage_error(error);
  }
  Joblog joblog;
  if (const std::string refusal = open_joblog(options, joblog); !refusal.empty()) {
    return usage_error(refusal);
  }
  const std::string host = host_name();
  std::int64_t checked = 0, problems = 0, with_problems = 0;
  // Called once for each path: a file with two problems adds 2 to `problems` and 1 to
  // `with_problems`, and an empty list prints and adds nothing.
  const auto say = [&](const fs::path& path, const std::vector<std::string>& found) {
    for (const std::string& problem : found) {
      console_write(escaped_path(path) + ": " + escape(problem) + "\n");
    }
    problems += static_cast<std::int64_t>(found.size());
    with_problems += found.empty() ? 0 : 1;
  };
  for (const Unsearched& folder : set.unsearched) {
    say(folder.folder, {"cannot search the folder: " + folder.reason});
  }
  SequenceCheck sequence;
  for (Frame& frame : set.frames) {
    const double started = seconds_since_1970();
    // The wall clock gives the log its start time, but the duration comes from the steady clock,
    // which a change of the system's time cannot bend.
    const auto clock = std::chrono::steady_clock::now();
    bool opened = false;
    const std::vector<std::string> found = check_file(frame, sequence, opened);
    // A missing frame is a problem without being a file checked: ten frames with one missing and
    // the rest in order give "9 files checked: 1 problem in 1 file".
    checked += opened ? 1 : 0;
    say(frame.input, found);
    Outcome outcome;
    outcome.kind = found.empty() ? Outcome::Kind::complete : Outcome::Kind::failed;
    outcome.message = joined(found);
    // Nothing is written in a check, so the log entry carries the checked file as its output.
    frame.output = frame.input;
    joblog.add({frame, host, started,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count(),
                outcome});
  }
  // Strays are no frames of the set: they are printed and tallied after the loop, and get no entry
  // in the job log.
  for (const fs::path& stray : strays_of(options)) {
    say(stray, {"outside --frames: a stray beside the delivery"});
  }
  console_write(std::to_string(checked) + (checked == 1 ? " file" : " files") + " checked: " +
                std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " in " +
                std::to_string(with_problems) + (with_problems == 1 ? " file\n" : " files\n"));
  return exit_code(problems == 0 ? ExitStatus::complete : ExitStatus::incomplete);
}

} // namespace bitrell::frames
