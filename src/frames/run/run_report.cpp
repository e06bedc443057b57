#include "run/run_report.hpp"

#include "text/path_text.hpp"
#include <cstdio>

namespace bitrell::frames {

namespace {

std::string fixed(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

bool write_all(File& file, std::string_view text) {
  return file.write(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<std::int64_t>(text.size())) ==
         static_cast<std::int64_t>(text.size());
}

} // namespace

void Tally::add(Outcome::Kind kind) noexcept {
  switch (kind) {
  case Outcome::Kind::converted:
    ++converted;
    break;
  case Outcome::Kind::complete:
    ++complete;
    break;
  case Outcome::Kind::failed:
  case Outcome::Kind::stopped:
    ++failed;
    break;
  }
}

std::string Tally::summary(std::int64_t named) const {
  const std::int64_t not_started = named - frames();
  return std::to_string(named) + " frames: " + std::to_string(converted) + " converted, " +
         std::to_string(complete) + " already complete, " + std::to_string(failed) + " failed" +
         (not_started > 0 ? ", " + std::to_string(not_started) + " not started" : "") + "\n";
}

Progress Tally::progress(std::int64_t named, std::int64_t bytes, double elapsed) const {
  Progress now;
  now.frames_done = frames();
  now.frames_total = named;
  now.failed = failed;
  now.bytes = bytes;
  now.elapsed = elapsed;
  // The pace of the frames worked on so far; frames already complete cost nothing.
  const std::int64_t worked = converted + failed;
  const std::int64_t remaining = named - now.frames_done;
  now.left = named < 0        ? -1.0
             : remaining == 0 ? 0.0
             : worked > 0 ? elapsed / static_cast<double>(worked) * static_cast<double>(remaining)
                          : -1.0;
  return now;
}

std::string joblog_line(const JoblogEntry& entry) {
  static constexpr const char* status[] = {"converted", "complete", "failed", "stopped"};
  const Outcome& outcome = entry.outcome;
  return escaped_path(entry.frame.input) + "\t" + escaped_path(entry.frame.output) + "\t" +
         escape(entry.host) + "\t" + fixed(entry.started) + "\t" + fixed(entry.seconds) + "\t" +
         std::to_string(outcome.bytes) + "\t" + status[static_cast<int>(outcome.kind)] + "\t" +
         escape(outcome.message) + "\n";
}

std::string Joblog::open(const fs::path& path, Joblog& joblog) {
  joblog.path_ = path;
  joblog.file_ = File::open_for_appending(path.c_str());
  if (!joblog.file_.is_open()) {
    return "cannot open the joblog " + escaped_path(path) + ": " + joblog.file_.error().message();
  }
  if (joblog.file_.seek_end() == 0 && !write_all(joblog.file_, joblog_header)) {
    return "cannot write the joblog " + escaped_path(path) + ": " + joblog.file_.error().message();
  }
  return {};
}

void Joblog::add(const JoblogEntry& entry) {
  if (file_.is_open() && !write_all(file_, joblog_line(entry))) {
    error_write("bitrell-frames: cannot write the joblog " + escaped_path(path_) + ": " +
                file_.error().message() + "; going on without it\n");
    file_.close();
  }
}

} // namespace bitrell::frames
