#include "run/outcome.hpp"

namespace bitrell::frames {

Outcome failed_outcome(const char* message, std::error_code error) {
  std::string text = message;
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  if (error) {
    text += ": " + error.message();
  }
  return {Outcome::Kind::failed, std::move(text), 0, {}};
}

Outcome outcome_of(const Refusal& refusal) {
  return failed_outcome(refusal.message, refusal.error);
}

std::string stopped_by(int signal) { return "stopped by signal " + std::to_string(signal); }

} // namespace bitrell::frames
