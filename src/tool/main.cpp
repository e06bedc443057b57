// The driver: checks the command line, opens both files, then reads, packs and
// writes the input chunk by chunk while the progress bar follows. Every failure is
// reported once, where it happens, and the run returns its exit status from there.

#include "chunk_loop.hpp"
#include "file_conversion.hpp"
#include "messages.hpp"
#include "pack.hpp"
#include "progress_bar.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

namespace text = bitrell::messages;

// Before the conversion starts: the message, then the usage line with no line break.
int usage_error(const char* message) {
  bitrell::console_write(message);
  bitrell::console_write(text::usage_line);
  return 1;
}

// During the conversion: end an open progress line first, no usage line.
int run_error(const bitrell::ProgressBar& bar, const char* message) {
  if (bar.line_open) {
    bitrell::console_write("\n");
  }
  bitrell::console_write(message);
  return 1;
}

template <class Char> bool is_help(const Char* arg) {
  return arg[0] == '-' && arg[1] == 'h' && arg[2] == 0;
}

// The chunk loop, with the progress bar redrawn at the top of each pass: the
// exit status, 0 once every byte of `size` was converted.
int convert(bitrell::File& in, bitrell::File& out, std::int64_t size, bitrell::ProgressBar& bar) {
  const auto buffers = bitrell::ChunkBuffers::allocate(size);
  if (!buffers) {
    return run_error(bar, text::out_of_memory);
  }
  const auto draw_progress = [&](std::int64_t) {
    const std::int64_t position = in.position();
    // The position of a file that was opened, sized and rewound is always known;
    // should the query still fail (-1), the bar is drawn full with one mark too
    // many, the sign that progress was lost, and the pass goes on: the loop ends
    // by the count of bytes read, not by the position.
    if (position == -1) {
      bar.draw(bar.width + 1, 1.0);
    }
    // An empty input is complete from the start.
    const double fraction =
        size == 0 ? 1.0 : static_cast<double>(position) / static_cast<double>(size);
    const auto marks = static_cast<std::int64_t>(fraction * static_cast<double>(bar.width));
    if (marks != bar.last_marks) {
      bar.last_marks = marks;
      bar.draw(marks, fraction);
    }
    return true;
  };
  const bitrell::Refusal failure = bitrell::failure_of(
      bitrell::convert(in, out, size, buffers, bitrell::best_pack_chunk(), draw_progress));
  return failure ? run_error(bar, failure.message) : 0; // the tool never asks to stop
}

template <class Char> int run(int argc, Char** argv) {
  // A console that goes away must not end the conversion, and a file-size limit
  // must show up as a failed write, not as a killed process.
  bitrell::ignore_pipe_and_size_signals();

  if (std::any_of(argv, argv + argc, is_help<Char>)) {
    bitrell::console_write(text::usage_line);
    return 0;
  }
  if (argc < 3) {
    bitrell::console_write(text::argument_error);
    bitrell::console_write(text::usage_line);
    return 1;
  }
  const Char* const input_path = argv[1];
  const Char* const output_path = argv[2];

  // No buffers of the tool's own: each pass is exactly one read and one write of
  // the system, and a failed write is seen in the pass that made it.
  bitrell::Input input = bitrell::open_input(input_path, bitrell::Opening::waiting);
  if (input.refusal) {
    return usage_error(input.refusal.message);
  }
  bitrell::File& in = input.file;
  bitrell::console_write(text::input_opened);

  // An input without a size can never be converted, so it is refused before the
  // output is opened: an existing output keeps its bytes, and none is created.
  if (const auto refusal = bitrell::refuse_unsized(input.info)) {
    return usage_error(refusal.message);
  }
  if (const auto refusal = bitrell::refuse_as_output(in, output_path)) {
    return usage_error(refusal.message);
  }
  bitrell::File out = bitrell::File::open_for_writing(output_path);
  if (!out.is_open()) {
    return usage_error(text::output_open_failed);
  }
  bitrell::console_write(text::output_opened);

  const std::int64_t size = bitrell::measure_input(in);
  if (size < 0) {
    return usage_error(text::size_unknown);
  }
  char digits[24];
  const auto printed = std::to_chars(digits, digits + sizeof digits, size);
  bitrell::console_write(text::size_label);
  bitrell::console_write(std::string_view(digits, static_cast<std::size_t>(printed.ptr - digits)));
  bitrell::console_write("\n");

  bitrell::ProgressBar bar;
  bar.draw(0, 0.0);

  if (const int status = convert(in, out, size, bar); status != 0) {
    return status;
  }

  in.close();
  if (!out.close()) {
    return run_error(bar, text::close_failed);
  }
  return 0;
}

} // namespace

// Windows hands over the arguments as UTF-16; only the wide form keeps names that
// the ANSI code page cannot spell.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(argc, argv); }
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
