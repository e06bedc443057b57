#include "check/delivery_sequences.hpp"

#include "text/path_text.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace bitrell::frames {

namespace {

SequenceKey key_of(const FramePattern& pattern) { return {pattern.head, pattern.tail}; }

// A name's ending in lower case, ASCII's letters alone, as a folder's search
// takes endings.
NativeString lower(NativeString text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<NativeString::value_type>(c - 'A' + 'a');
    }
  }
  return text;
}

} // namespace

std::vector<std::string> files_twice(const std::vector<Frame>& files) {
  std::vector<std::string> twice(files.size());
  std::map<std::tuple<NativeString, NativeString, std::int64_t>, std::size_t> first;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::optional<NumberedFile> numbered = numbered_file(files[k].input);
    if (!numbered) {
      continue;
    }
    // The name before the number, without its folder (a digit after it, so
    // that a name that is its number alone keeps a file name).
    const fs::path head(numbered->pattern.head + NativeString(1, '0'));
    const auto [at, added] = first.try_emplace(
        {head.filename().native(), lower(numbered->pattern.tail), numbered->number}, k);
    if (!added) {
      twice[k] = "frame " + std::to_string(numbered->number) +
                 " again: " + escaped_path(files[at->second].input) + " is it too";
    }
  }
  return twice;
}

SequenceKey sequence_key(const fs::path& file) {
  const std::optional<NumberedFile> numbered = numbered_file(file);
  return numbered ? key_of(numbered->pattern) : SequenceKey();
}

void add_gaps(std::vector<Frame>& files) {
  struct Sequence {
    FramePattern pattern; // its first file's, for the width of a missing name
    std::set<std::int64_t> numbers;
  };
  std::map<SequenceKey, Sequence> sequences;
  for (const Frame& frame : files) {
    if (const std::optional<NumberedFile> numbered = numbered_file(frame.input)) {
      Sequence& sequence =
          sequences.try_emplace(key_of(numbered->pattern), Sequence{numbered->pattern, {}})
              .first->second;
      sequence.numbers.insert(numbered->number);
    }
  }
  std::vector<Frame> whole;
  for (const Frame& frame : files) {
    const std::optional<NumberedFile> numbered = numbered_file(frame.input);
    if (numbered) {
      // The numbers missing below this file's, back to the one before it.
      Sequence& sequence = sequences.at(key_of(numbered->pattern));
      const auto at = sequence.numbers.find(numbered->number);
      if (at != sequence.numbers.begin()) {
        for (std::int64_t gap = *std::prev(at) + 1; gap < numbered->number; ++gap) {
          Frame missing;
          missing.input = sequence.pattern.path(gap);
          missing.number = gap;
          whole.push_back(std::move(missing));
        }
      }
    }
    whole.push_back(frame);
  }
  files = std::move(whole);
}

std::string pattern_named(const FramePattern& pattern) {
  // Built in steps: "text" + a temporary trips GCC 12's -Wrestrict.
  std::string digits(1, '%');
  if (pattern.width > 1) {
    digits += '0';
    digits += std::to_string(pattern.width);
  }
  digits += 'd';
  return escaped_path(fs::path(pattern.head + path_of(digits).native() + pattern.tail));
}

std::string range_named(std::int64_t first, std::int64_t last) {
  std::string text = std::to_string(first);
  if (last != first) {
    text += '-';
    text += std::to_string(last);
  }
  return text;
}

std::string sequences_named(const std::vector<Frame>& files) {
  struct Span {
    FramePattern pattern;
    std::int64_t first, last;
  };
  std::map<SequenceKey, Span> spans;
  std::int64_t unnumbered = 0;
  for (const Frame& frame : files) {
    const std::optional<NumberedFile> numbered = numbered_file(frame.input);
    if (!numbered) {
      ++unnumbered;
      continue;
    }
    const auto [at, added] = spans.try_emplace(
        key_of(numbered->pattern), Span{numbered->pattern, numbered->number, numbered->number});
    at->second.first = std::min(at->second.first, numbered->number);
    at->second.last = std::max(at->second.last, numbered->number);
  }
  if (spans.size() + (unnumbered > 0 ? 1 : 0) < 2) {
    return {};
  }
  std::string named;
  for (const auto& [key, span] : spans) {
    named += named.empty() ? "" : ", ";
    named += pattern_named(span.pattern);
    named += ' ';
    named += range_named(span.first, span.last);
  }
  std::string text;
  if (!spans.empty()) {
    text = std::to_string(spans.size()) + (spans.size() == 1 ? " sequence (" : " sequences (") +
           named + ")";
  }
  if (unnumbered > 0) {
    text += (text.empty() ? "" : " and ") + std::to_string(unnumbered) +
            (unnumbered == 1 ? " file" : " files") + " without a frame number";
  }
  return text;
}

} // namespace bitrell::frames
