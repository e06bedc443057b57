#include "platform/child_process.hpp"

// Clips are decoded through a child process on POSIX systems; on Windows the
// run refuses --clip (starts_programs), and ffmpeg piped into --stream does the
// same work there.

namespace bitrell::frames {

struct ChildProcess::State {
  File output;
  File side_output;
};

std::optional<fs::path> find_program(const std::string&, const std::optional<fs::path>&) {
  return std::nullopt;
}

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() = default;

std::string ChildProcess::start(const fs::path&, const std::vector<std::string>&,
                                const std::vector<std::string>&, bool) {
  return "not available on Windows";
}

File& ChildProcess::output() noexcept { return state_->output; }

File& ChildProcess::side_output() noexcept { return state_->side_output; }

ChildEnd ChildProcess::wait() { return {}; }

void ChildProcess::stop() noexcept {}

std::string ChildProcess::error_tail() const { return {}; }

} // namespace bitrell::frames
