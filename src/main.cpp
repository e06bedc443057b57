// The driver: checks the command line, opens both files, then reads, packs and
// writes the input chunk by chunk while the progress bar follows. Every failure is
// reported once, where it happens, and the run returns its exit status from there.

#include "pack.hpp"
#include "progress_bar.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

constexpr std::int64_t chunk_bytes = 1048576;
constexpr std::int64_t out_chunk_bytes = chunk_bytes / 2;

constexpr const char* usage_line = "Usage: ./Bitrell.exe <input file> <output file>";
constexpr const char* argument_error = "Argument error";
constexpr const char* input_open_failed = "Input file failed to open\n";
constexpr const char* input_opened = "Input file opened successfully\n";
constexpr const char* same_file = "Input and output are the same file\n";
constexpr const char* output_open_failed = "Output file failed to open\n";
constexpr const char* output_opened = "Output file opened successfully\n";
constexpr const char* size_unknown = "Input file size unknown\n";
constexpr const char* size_label = "Input File Size: ";
constexpr const char* out_of_memory = "Out of memory\n";
constexpr const char* read_failed = "Input file failed to read\n";
constexpr const char* input_changed = "Input file changed while being read\n";
constexpr const char* write_failed = "Output file failed to write\n";
constexpr const char* close_failed = "Output file failed to close\n";

struct FreeDeleter {
  void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// One zero-filled block holds both buffers: the input buffer, then the output
// buffer. calloc rather than a value-initialised array: large blocks come from
// the system already zeroed, so pages that a small input never reaches are
// never touched.
Buffer allocate_buffers(std::int64_t input_size) {
  constexpr auto bytes = static_cast<std::size_t>(chunk_bytes + out_chunk_bytes);
#ifdef __linux__
  // An input that fills the buffers is converted markedly faster (a fifth, on a
  // page-cached 512 MiB input) when they sit in one 2 MiB huge page: the copies
  // in and out of the system and the kernel then miss the TLB far less. Such an
  // input touches every page anyway, so zeroing them costs nothing extra.
  constexpr std::size_t huge_page = 2 << 20;
  if (input_size >= chunk_bytes) {
    if (void* block = std::aligned_alloc(huge_page, huge_page)) {
      madvise(block, huge_page, MADV_HUGEPAGE);
      std::memset(block, 0, bytes);
      return Buffer(static_cast<unsigned char*>(block));
    }
  }
#else
  static_cast<void>(input_size);
#endif
  return Buffer(static_cast<unsigned char*>(std::calloc(bytes, 1)));
}

// Before the conversion starts: the message, then the usage line with no line break.
int usage_error(const char* message) {
  bitrell::console_write(message);
  bitrell::console_write(usage_line);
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

// Whether the input now ends at `position`. A read that stopped short there met
// the end of an input that shrank; one that stopped before the end failed.
bool ends_at(bitrell::File& in, std::int64_t position) {
  in.seek_end();
  return in.position() == position;
}

// The chunk loop: reads, packs and writes the input, from its start, chunk by
// chunk while the bar follows. Returns the exit status; 0 once every byte of
// `size` was converted.
int convert(bitrell::File& in, bitrell::File& out, std::int64_t size, bitrell::ProgressBar& bar) {
  const Buffer buffers = allocate_buffers(size);
  if (!buffers) {
    return run_error(bar, out_of_memory);
  }
  unsigned char* const in_buffer = buffers.get();
  unsigned char* const out_buffer = buffers.get() + chunk_bytes;

  const bitrell::PackChunk pack_chunk = bitrell::best_pack_chunk();

  // The output's blocks, reserved before the first write: the writes then find
  // them ready instead of allocating as they go, and a disk without room for the
  // whole output says so now, before anything is converted. The output's length
  // stays what was written, so a run that stops leaves no false tail; on a
  // failure the reserved blocks past what was written are given back.
  std::int64_t bytes_written = 0;
  const std::int64_t output_size = size / 2;
  bool reserved = false;
  if (output_size > 0) {
    const bitrell::Reservation reservation = out.reserve(output_size);
    if (reservation == bitrell::Reservation::no_room) {
      return run_error(bar, write_failed);
    }
    reserved = reservation == bitrell::Reservation::done;
  }
  const auto failed = [&](const char* message) {
    if (reserved) {
      out.truncate(bytes_written);
    }
    return run_error(bar, message);
  };

  // Every read asks for at most the bytes that remain, and a read that brings less
  // ends the run, so the loop ends on the pass after the last chunk, which finds
  // the position at the size and draws the full bar.
  std::int64_t bytes_read = 0;
  for (;;) {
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

    const std::int64_t length = std::min(chunk_bytes, size - bytes_read);
    if (length <= 0) {
      break;
    }
    const std::int64_t arrived = in.read(in_buffer, length);
    bytes_read += length;
    if (arrived < 0) {
      return failed(read_failed);
    }
    // Pack and write only what arrived: a cut group yields only the bytes that
    // depend on its own data, and nothing of an earlier chunk gets out.
    const auto groups = static_cast<std::size_t>((arrived + 7) / 8);
    pack_chunk(in_buffer, groups, out_buffer);
    const std::int64_t written = out.write(out_buffer, arrived / 2);
    bytes_written += written;
    if (written != arrived / 2) {
      return failed(write_failed);
    }
    if (arrived < length) {
      const std::int64_t stopped_at = bytes_read - length + arrived;
      return failed(ends_at(in, stopped_at) ? input_changed : read_failed);
    }
  }
  return 0;
}

template <class Char> int run(int argc, Char** argv) {
  // A console that goes away must not end the conversion, and a file-size limit
  // must show up as a failed write, not as a killed process.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif

  if (std::any_of(argv, argv + argc, is_help<Char>)) {
    bitrell::console_write(usage_line);
    return 0;
  }
  if (argc < 3) {
    bitrell::console_write(argument_error);
    bitrell::console_write(usage_line);
    return 1;
  }
  const Char* const input_path = argv[1];
  const Char* const output_path = argv[2];

  // No buffers of the tool's own: each pass is exactly one read and one write of
  // the system, and a failed write is seen in the pass that made it.
  bitrell::File in = bitrell::File::open_for_reading(input_path);
  if (!in.is_open()) {
    return usage_error(input_open_failed);
  }
  const bitrell::FileKind kind = in.kind();
  // On POSIX a directory opens for reading, but its size is meaningless and every
  // read fails: it is no input.
  if (kind == bitrell::FileKind::directory) {
    return usage_error(input_open_failed);
  }
  bitrell::console_write(input_opened);

  // Only a regular file or a block device has a size that seeking to its end
  // tells. A pipe cannot seek; a character device (a terminal, /dev/zero) seeks
  // to 0 whatever it holds, which is no size at all. Such an input can never be
  // converted, so it is refused before the output is opened: an existing output
  // keeps its bytes, and none is created.
  if (kind != bitrell::FileKind::regular && kind != bitrell::FileKind::block) {
    return usage_error(size_unknown);
  }

  // Opening the output truncates it: never do that to the input itself, whatever
  // name (another spelling, a link) reaches it.
  if (in.is_same_file(output_path)) {
    return usage_error(same_file);
  }
  bitrell::File out = bitrell::File::open_for_writing(output_path);
  if (!out.is_open()) {
    return usage_error(output_open_failed);
  }
  bitrell::console_write(output_opened);

  in.seek_end();
  const std::int64_t size = in.position();
  if (size < 0) {
    return usage_error(size_unknown);
  }
  char digits[24];
  const auto printed = std::to_chars(digits, digits + sizeof digits, size);
  bitrell::console_write(size_label);
  bitrell::console_write(std::string_view(digits, static_cast<std::size_t>(printed.ptr - digits)));
  bitrell::console_write("\n");

  bitrell::ProgressBar bar;
  bar.draw(0, 0.0);
  in.rewind();

  if (const int status = convert(in, out, size, bar); status != 0) {
    return status;
  }

  in.close();
  if (!out.close()) {
    return run_error(bar, close_failed);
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
