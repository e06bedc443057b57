// The driver: checks the command line, opens both files, then reads, packs and
// writes the input chunk by chunk while the progress bar follows. Every failure is
// reported once, where it happens, and the run returns its exit status from there.

#include "pack.hpp"
#include "progress_bar.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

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
  std::cout << message << usage_line;
  return 1;
}

// During the conversion: end an open progress line first, no usage line.
int run_error(const bitrell::ProgressBar& bar, const char* message) {
  if (bar.line_open) {
    std::cout << '\n';
  }
  std::cout << message;
  return 1;
}

template <class Char> bool is_help(const Char* arg) {
  return arg[0] == '-' && arg[1] == 'h' && arg[2] == 0;
}

std::int64_t position_of(std::ifstream& in) {
  return static_cast<std::int64_t>(static_cast<std::streamoff>(in.tellg()));
}

// Whether the input now ends at `position`. A read that stopped short there met
// the end of an input that shrank; one that stopped before the end failed. Some
// standard libraries (libc++ among them) report a failed read only as a short
// one, without the stream's badbit.
bool ends_at(std::ifstream& in, std::int64_t position) {
  in.clear();
  in.seekg(0, std::ios::end);
  return position_of(in) == position;
}

// The chunk loop: reads, packs and writes the input, from its start, chunk by
// chunk while the bar follows. Returns the exit status; 0 once every byte of
// `size` was converted.
int convert(std::ifstream& in, std::ofstream& out, std::int64_t size, bitrell::ProgressBar& bar) {
  const Buffer buffers = allocate_buffers(size);
  if (!buffers) {
    return run_error(bar, out_of_memory);
  }
  unsigned char* const in_buffer = buffers.get();
  unsigned char* const out_buffer = buffers.get() + chunk_bytes;

  const bitrell::PackChunk pack_chunk = bitrell::best_pack_chunk();

  // Every read asks for at most the bytes that remain, and a read that brings less
  // ends the run, so the loop ends on the pass after the last chunk, which finds
  // the position at the size and draws the full bar.
  std::int64_t bytes_read = 0;
  for (;;) {
    const std::int64_t position = position_of(in);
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
    in.read(reinterpret_cast<char*>(in_buffer), length);
    bytes_read += length;
    if (in.bad()) {
      return run_error(bar, read_failed);
    }
    // Pack and write only what arrived: a cut group yields only the bytes that
    // depend on its own data, and nothing of an earlier chunk gets out.
    const std::int64_t arrived = in.gcount();
    const auto groups = static_cast<std::size_t>((arrived + 7) / 8);
    pack_chunk(in_buffer, groups, out_buffer);
    if (!out.write(reinterpret_cast<const char*>(out_buffer), arrived / 2)) {
      return run_error(bar, write_failed);
    }
    if (arrived < length) {
      const std::int64_t stopped_at = bytes_read - length + arrived;
      return run_error(bar, ends_at(in, stopped_at) ? input_changed : read_failed);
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
    std::cout << usage_line;
    return 0;
  }
  if (argc < 3) {
    std::cout << argument_error << usage_line;
    return 1;
  }
  const std::filesystem::path input_path(argv[1]);
  const std::filesystem::path output_path(argv[2]);

  // Unbuffered streams: each pass is exactly one read and one write of the system,
  // and a failed write is seen in the pass that made it.
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(input_path, std::ios::binary);
  // On POSIX a directory opens for reading, but its size is meaningless and every
  // read fails: it is no input.
  std::error_code ec;
  if (!in.is_open() || std::filesystem::is_directory(input_path, ec)) {
    return usage_error(input_open_failed);
  }
  std::cout << input_opened;

  // Only a regular file or a block device has a size that seeking to its end
  // tells. A pipe cannot seek; a character device (a terminal, /dev/zero) seeks
  // to 0 whatever it holds, which is no size at all. Such an input can never be
  // converted, so it is refused before the output is opened: an existing output
  // keeps its bytes, and none is created.
  const auto type = std::filesystem::status(input_path, ec).type();
  if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::block) {
    return usage_error(size_unknown);
  }

  // Opening the output truncates it: never do that to the input itself, whatever
  // name (another spelling, a link) reaches it.
  if (std::filesystem::equivalent(input_path, output_path, ec)) {
    return usage_error(same_file);
  }
  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.open(output_path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    return usage_error(output_open_failed);
  }
  std::cout << output_opened;

  in.seekg(0, std::ios::end);
  const std::int64_t size = position_of(in);
  if (size < 0) {
    return usage_error(size_unknown);
  }
  std::cout << size_label << size << '\n' << std::flush;

  bitrell::ProgressBar bar;
  bar.draw(0, 0.0);
  in.seekg(0, std::ios::beg);

  if (const int status = convert(in, out, size, bar); status != 0) {
    return status;
  }

  in.close();
  out.close();
  if (out.fail()) {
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
