#include "run/run_view.hpp"

#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "system_io.hpp"
#include "text/path_text.hpp"

#include <chrono>

namespace bitrell::frames {

std::string unrecorded_warning(std::int64_t outputs) {
  return std::string(program) + ": " + std::to_string(outputs) +
         (outputs == 1 ? " output carries" : " outputs carry") +
         " no record of what made it (its file system keeps none): after a change of --round, "
         "of --pix-fmt's byte order or between --levels video and video-as-is, rerun with "
         "--redo\n";
}

bool RunView::add(const Frame& frame, const Report& done) {
  const Outcome& outcome = done.outcome;
  tally_.add(outcome.kind);
  unrecorded_ += outcome.unrecorded ? 1 : 0;
  if (manifest_ && outcome.listed) {
    manifest_->list(*outcome.listed);
  }
  if (outcome.kind == Outcome::Kind::complete) {
    return false; // not tried: no joblog line
  }
  const bool failed = outcome.kind != Outcome::Kind::converted;
  if (failed) {
    line_.clear();
    const fs::path& named = naming_ == Naming::inputs ? frame.input : frame.output;
    console_write("failed: " + escaped_path(named) + ": " + escape(outcome.message) + "\n");
  }
  if (!outcome.note.empty()) {
    line_.clear();
    error_write(std::string(program) + ": " + escaped_path(frame.output) + ": " + outcome.note +
                "\n");
  }
  joblog_.add({frame, host_, done.started, done.seconds, outcome});
  return failed || !outcome.note.empty();
}

bool RunView::write_manifest() {
  if (!manifest_) {
    return true;
  }
  const RunManifest::Told told = manifest_->write(host_, seconds_since_1970());
  if (!told.failed.empty()) {
    console_write(told.failed);
  }
  if (!told.advice.empty()) {
    error_write(std::string(program) + ": " + told.advice);
  }
  return told.whole;
}

int RunView::finish(std::int64_t bytes, bool folders_unsearched) {
  line_.finish(progress(bytes));
  const bool manifest_whole = write_manifest();
  if (unrecorded_ > 0) {
    error_write(unrecorded_warning(unrecorded_));
  }
  const std::int64_t named = named_ < 0 ? tally_.frames() : named_;
  const int signal = stop_signal();
  const std::int64_t not_started = named - tally_.frames();
  if (signal != 0 && not_started > 0) {
    console_write(stopped_by(signal) + ": " + std::to_string(not_started) +
                  " frames not started\n");
  } else if (signal != 0 && named_ < 0) {
    // A stream's frames past the stop are not known.
    console_write(stopped_by(signal) + ": the rest of the stream not read\n");
  }
  console_write(tally_.summary(named));
  if (signal != 0) {
    return exit_code(ExitStatus::stopped, signal);
  }
  return exit_code(tally_.failed > 0 || not_started > 0 || folders_unsearched || !manifest_whole
                       ? ExitStatus::incomplete
                       : ExitStatus::complete);
}

Progress RunView::progress(std::int64_t bytes) const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  return tally_.progress(named_, bytes, elapsed.count());
}

} // namespace bitrell::frames
