#pragma once

// The steps of one file's conversion that both programs take, in this order:
// the input opened, refused unless it holds data of a known size, refused as
// its own output, and measured; then, once the output is open, the chunk loop
// (chunk_loop.hpp), whose end failure_of puts in the tool's words. What lies
// between the steps is each program's own: the tool reports them on the console
// and opens its output in place, the batch command writes a temporary file.

#include "chunk_loop.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <system_error>

namespace bitrell {

/// Why a file cannot be, or was not, converted: the tool's message (messages.hpp,
/// with its line break) and the system's reason behind it, when there is one.
struct Refusal {
  const char* message = nullptr;
  std::error_code error;
  explicit operator bool() const noexcept { return message != nullptr; }
};

/// How the input is opened.
enum class Opening {
  waiting, ///< as programs open a file: a FIFO waits for a writer
  at_once, ///< without waiting: a FIFO opens, and is refused for having no size
};

/// The input, opened; its status as it was then, or why it was refused.
struct Input {
  File file;
  PathInfo info;
  Refusal refusal;
};

/// Opens the input at `path`. A folder is refused: on POSIX it opens for
/// reading, but holds no data.
Input open_input(const PathChar* path, Opening opening) noexcept;

/// Refuses an input without a size (a pipe, a terminal): it can never be converted.
Refusal refuse_unsized(const PathInfo& info) noexcept;

/// Refuses an output that names the input itself, by whatever spelling or link:
/// opening it would truncate the input.
Refusal refuse_as_output(const File& in, const PathChar* output) noexcept;

/// The input's size, learnt by seeking to its end, with the input put back at
/// its start; -1 when either cannot be done.
std::int64_t measure_input(File& in) noexcept;

/// How a conversion failed, in the tool's words; no refusal when it was done or
/// stopped on request.
Refusal failure_of(const ConvertResult& result) noexcept;

} // namespace bitrell
