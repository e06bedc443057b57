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

constexpr std::uint32_t sdpx = 0x53445058U; // "SDPX": big-endian

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string size_text(const DpxFacts& facts) {
  return std::to_string(facts.width) + "x" + std::to_string(facts.height);
}

std::string rate_text(const std::optional<float>& rate) {
  if (!rate) {
    return "none";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(*rate));
  return text;
}

std::string quoted(const std::string& text) { return "\"" + escape(text) + "\""; }

// "FIELD is X, not Y": a field of the image element this tool always writes alike.
void expect(std::vector<std::string>& problems, const char* field, std::int64_t value,
            std::int64_t wanted, const char* meaning) {
  if (value != wanted) {
    problems.push_back(std::string(field) + " " + std::to_string(value) + ", not " +
                       std::to_string(wanted) + " (" + meaning + ")");
  }
}

} // namespace

HeaderProblems header_problems(const DpxFacts& facts, std::int64_t file_bytes) {
  HeaderProblems found;
  std::vector<std::string>& problems = found.problems;
  if (facts.magic != sdpx) {
    problems.push_back("not a DPX file this tool vouches for: its magic number is " +
                       hex(facts.magic) + ", not SDPX's");
    found.fatal = true;
    return found;
  }
  if (facts.image_offset != dpx_header_bytes) {
    problems.push_back("its image data starts at byte " + std::to_string(facts.image_offset) +
                       ", not 2048");
  }
  if (facts.version != "V2.0" && facts.version != "V1.0") {
    problems.push_back("version " + quoted(facts.version) + ", not V2.0 or V1.0");
  }
  if (facts.file_bytes != file_bytes) {
    problems.push_back("its header gives a file of " + std::to_string(facts.file_bytes) +
                       " bytes, but it has " + std::to_string(file_bytes));
  }
  expect(problems, "orientation", facts.orientation, 0, "left to right, top to bottom");
  expect(problems, "image elements:", facts.elements, 1, "one");
  expect(problems, "descriptor", facts.descriptor, 50, "RGB");
  expect(problems, "bit depth", facts.bits, 10, "10 bits");
  expect(problems, "packing", facts.packing, 1, "filled to 32 bits, method A");
  expect(problems, "encoding", facts.encoding, 0, "none");
  expect(problems, "data offset", facts.data_offset, facts.image_offset, "the image's offset");
  if (facts.width == 0 || facts.height == 0) {
    problems.push_back("a size of " + size_text(facts) + ", which holds no picture");
  } else {
    // Of 32-bit fields: 64-bit arithmetic cannot overflow.
    const std::int64_t image = std::int64_t{facts.width} * facts.height * 4;
    if (std::int64_t{facts.image_offset} + image != file_bytes) {
      problems.push_back("a " + size_text(facts) + " picture is " + std::to_string(image) +
                         " bytes after the header, but the file has " +
                         std::to_string(file_bytes - std::int64_t{facts.image_offset}));
    }
  }
  return found;
}

void SequenceCheck::add(const DpxFacts& facts, std::optional<std::int64_t> number,
                        std::vector<std::string>& problems) {
  if (number && facts.frame_position != std::optional<std::uint32_t>(*number)) {
    problems.push_back(
        (facts.frame_position ? "frame position " + std::to_string(*facts.frame_position)
                              : std::string("no frame position")) +
        ", but its name says " + std::to_string(*number));
  }
  if (!first_) {
    first_ = facts;
    rate_ = facts.frame_rate ? frame_rate_of(*facts.frame_rate) : std::nullopt;
  } else {
    const DpxFacts& first = *first_;
    const auto differs = [&](const std::string& what, const std::string& value,
                             const std::string& firsts) {
      if (value != firsts) {
        problems.push_back(what + " " + value + ", but the first file's is " + firsts);
      }
    };
    differs("size", size_text(facts), size_text(first));
    differs("frame rate", rate_text(facts.frame_rate), rate_text(first.frame_rate));
    differs("transfer", std::to_string(facts.transfer), std::to_string(first.transfer));
    differs("colorimetry", std::to_string(facts.colorimetry), std::to_string(first.colorimetry));
    differs("source name", quoted(facts.source_name), quoted(first.source_name));
  }
  if (!rate_ || !first_->time_code) {
    return; // the delivery counts no time code
  }
  if (!facts.time_code) {
    problems.push_back("no time code, but the first file has one");
    return;
  }
  const std::optional<Timecode> timecode = timecode_of_bcd(*facts.time_code, *rate_);
  if (!timecode) {
    problems.push_back("time code " + hex(*facts.time_code) + " is no time code at " +
                       rate_text(first_->frame_rate) + " frames a second");
    return;
  }
  const std::int64_t counted = number.value_or(last_ ? last_->number + 1 : 0);
  if (last_) {
    const Timecode expected = timecode_after(last_->timecode, counted - last_->number, *rate_);
    if (*timecode != expected) {
      problems.push_back("time code " + timecode->text() + ", but " + expected.text() +
                         " runs on from the file before");
    }
  }
  last_ = Counted{*timecode, counted};
}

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

double seconds_since_1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One file's problems, its header read; `opened`: whether there was a file.
std::vector<std::string> check_file(const Frame& frame, SequenceCheck& sequence, bool& opened) {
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
  const PathInfo info = file.info();
  if (info.kind != FileKind::regular) {
    return {"not a file"};
  }
  std::array<unsigned char, dpx_header_bytes> header{};
  const std::int64_t got = file.read(header.data(), static_cast<std::int64_t>(header.size()));
  if (got < 0) {
    return {"cannot read it: " + file.error().message()};
  }
  if (got < static_cast<std::int64_t>(header.size())) {
    return {"cut short: " + std::to_string(got) + " bytes, less than a DPX header's 2048"};
  }
  const DpxFacts facts = dpx_facts(header);
  HeaderProblems found = header_problems(facts, info.size);
  if (!found.fatal) {
    sequence.add(facts, frame.number ? frame.number : number_in_name(frame.input), found.problems);
  }
  return std::move(found.problems);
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
    const auto clock = std::chrono::steady_clock::now();
    bool opened = false;
    const std::vector<std::string> found = check_file(frame, sequence, opened);
    checked += opened ? 1 : 0;
    say(frame.input, found);
    Outcome outcome;
    outcome.kind = found.empty() ? Outcome::Kind::complete : Outcome::Kind::failed;
    outcome.message = joined(found);
    frame.output = frame.input;
    joblog.add({frame, host, started,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count(),
                outcome});
  }
  for (const fs::path& stray : strays_of(options)) {
    say(stray, {"outside --frames: a stray beside the delivery"});
  }
  console_write(std::to_string(checked) + (checked == 1 ? " file" : " files") + " checked: " +
                std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " in " +
                std::to_string(with_problems) + (with_problems == 1 ? " file\n" : " files\n"));
  return exit_code(problems == 0 ? ExitStatus::complete : ExitStatus::incomplete);
}

} // namespace bitrell::frames
