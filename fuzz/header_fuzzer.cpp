// libFuzzer target: the reading and checking of a delivery's DPX headers on
// arbitrary bytes. Each input is two headers and the two files' lengths and
// numbers: every problem of each header, then the two compared as a sequence,
// must be found without a crash, an overflow or a read outside the header.
// Built with -fsanitize=fuzzer,address,undefined.

#include "check/dpx_check.hpp"
#include "check/sequence_check.hpp"
#include "text/whole_number.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t header_size = bitrell::frames::dpx_header_bytes;

// A whole number from 0 to `most`, as a file's length or a frame number is.
std::int64_t number_at(const std::uint8_t* data, std::int64_t most) {
  std::uint64_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return static_cast<std::int64_t>(value % (static_cast<std::uint64_t>(most) + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two headers, each followed by its file's length and its name's number.
  constexpr std::size_t each = header_size + 2 * sizeof(std::int64_t);
  if (size < each) {
    return 0;
  }
  bitrell::frames::SequenceCheck sequence;
  for (std::size_t at = 0; at + each <= size && at < 2 * each; at += each) {
    std::array<unsigned char, header_size> header{};
    std::memcpy(header.data(), data + at, header_size);
    const bitrell::frames::DpxFacts facts = bitrell::frames::dpx_facts(header);
    const std::int64_t length =
        number_at(data + at + header_size, std::numeric_limits<std::int64_t>::max() - 1);
    std::vector<std::string> found = bitrell::frames::dpx_problems(facts, length);
    if (found.empty()) {
      found = bitrell::frames::own_format_problems(facts, length);
    }
    std::vector<bitrell::frames::FileProblem> problems;
    for (std::string& text : found) {
      problems.push_back({std::move(text), {}});
    }
    sequence.add(
        facts,
        number_at(data + at + header_size + sizeof(std::int64_t), bitrell::frames::largest_frame),
        problems);
  }
  (void)sequence.summary();
  return 0;
}
