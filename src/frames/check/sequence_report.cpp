#include "check/sequence_report.hpp"

#include "check/delivery_sequences.hpp"
#include "text/path_text.hpp"
#include "text/sequence.hpp"

namespace bitrell::frames {

namespace {

std::string files_named(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

} // namespace

std::string sequence_report(const std::vector<CheckedFile>& files, const std::string& summary) {
  std::vector<NumberedFile> numbered;
  for (const CheckedFile& file : files) {
    if (std::optional<NumberedFile> found = numbered_file(file.path)) {
      numbered.push_back(std::move(*found));
    }
  }
  // Files without a frame number are no sequence: each problem its line.
  const bool sequence = !files.empty() && numbered.size() == files.size();
  const std::string name = sequence ? pattern_named(numbered.front().pattern) : "";
  std::string text;
  if (sequence && !summary.empty()) {
    std::size_t opened = 0;
    std::int64_t first = numbered.front().number, last = first;
    for (std::size_t k = 0; k < files.size(); ++k) {
      opened += files[k].opened ? 1U : 0U;
      first = std::min(first, numbered[k].number);
      last = std::max(last, numbered[k].number);
    }
    text += name + " " + range_named(first, last) + ": " + files_named(opened) + " of " +
            escape(summary) + "\n";
  }
  // Each problem is named once: by its file's line, or by the first line of
  // a run that holds it.
  std::vector<std::vector<bool>> named(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    named[k].assign(files[k].problems.size(), false);
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    const CheckedFile& file = files[k];
    for (std::size_t p = 0; p < file.problems.size(); ++p) {
      if (named[k][p]) {
        continue;
      }
      const std::string& alike = file.problems[p].alike();
      std::vector<std::pair<std::size_t, std::size_t>> run{{k, p}};
      for (std::size_t next = k + 1; sequence && next < files.size(); ++next) {
        if (files[next].read != file.read) {
          continue;
        }
        const std::vector<FileProblem>& theirs = files[next].problems;
        std::size_t q = 0;
        while (q < theirs.size() && (named[next][q] || theirs[q].alike() != alike)) {
          ++q;
        }
        if (q == theirs.size()) {
          break;
        }
        run.emplace_back(next, q);
      }
      for (const auto& [at, which] : run) {
        named[at][which] = true;
      }
      if (run.size() == 1) {
        text += escaped_path(file.path) + ": " + escape(file.problems[p].text) + "\n";
      } else {
        text += name + " " +
                range_named(numbered[run.front().first].number, numbered[run.back().first].number) +
                ", " + files_named(run.size()) + ": " + escape(alike) + "\n";
      }
    }
  }
  return text;
}

} // namespace bitrell::frames
