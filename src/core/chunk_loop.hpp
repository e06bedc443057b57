#pragma once

// The chunk loop: reads the input from its start, 1 MiB at a time, packs each
// chunk and writes half as many bytes, into an output whose blocks it reserves
// first. Both programs convert with it: the tool draws its progress bar at the
// top of each pass, the batch command adds up the bytes and asks whether to go on.

#include "pack.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <system_error>

namespace bitrell {

inline constexpr std::int64_t chunk_bytes = 1048576;
inline constexpr std::int64_t out_chunk_bytes = packed_bytes(chunk_bytes);

/// The loop's two buffers in one zero-filled block: the input buffer, then the
/// output buffer. Allocated once and reused for every chunk, and every file.
class ChunkBuffers {
public:
  /// Buffers for inputs of about `input_size` bytes; empty when memory ran out.
  static ChunkBuffers allocate(std::int64_t input_size) noexcept;

  explicit operator bool() const noexcept { return block_ != nullptr; }
  [[nodiscard]] unsigned char* input() const noexcept { return block_.get(); }
  [[nodiscard]] unsigned char* output() const noexcept { return block_.get() + chunk_bytes; }

private:
  struct Free {
    void operator()(unsigned char* block) const noexcept;
  };
  std::unique_ptr<unsigned char[], Free> block_;
};

/// How a conversion ended.
enum class ConvertStatus {
  done,          ///< every byte of the input converted and written
  no_room,       ///< the output's blocks could not be reserved: the storage is full
  read_failed,   ///< a read failed
  input_changed, ///< the input ended before its size: it shrank while being read
  write_failed,  ///< a write took fewer bytes than it was given
  stopped,       ///< the caller asked to stop
};

struct ConvertResult {
  ConvertStatus status = ConvertStatus::done;
  std::error_code error; ///< the system's reason for a failure, none when there is none
};

namespace detail {

// Whether the input now ends at `position`. A read that stopped short there met
// the end of an input that shrank; one that stopped before the end failed.
inline bool ends_at(File& in, std::int64_t position) noexcept {
  in.seek_end();
  return in.position() == position;
}

} // namespace detail

/// Converts `size` bytes of `in`, from its current position (its start), into
/// `out`, after the `out_start` bytes it holds already (a header).
/// `at_pass(bytes_read)` is called at the top of every pass, the last one
/// included, which finds every byte read; it returns false to stop. On a failure
/// the blocks reserved past what was written are given back.
template <class AtPass>
ConvertResult convert(File& in, File& out, std::int64_t size, const ChunkBuffers& buffers,
                      PackChunk pack_chunk, AtPass&& at_pass, std::int64_t out_start = 0) noexcept {
  unsigned char* const in_buffer = buffers.input();
  unsigned char* const out_buffer = buffers.output();

  // The output's blocks, reserved before the first write: the writes then find
  // them ready instead of allocating as they go, and a disk without room for the
  // whole output says so now, before anything is converted. The output's length
  // stays what was written, so a run that stops leaves no false tail.
  std::int64_t bytes_written = 0;
  const std::int64_t output_size = packed_bytes(size);
  bool reserved = false;
  if (output_size > 0) {
    const Reservation reservation = out.reserve(out_start + output_size);
    if (reservation == Reservation::no_room) {
      return {ConvertStatus::no_room, out.error()};
    }
    reserved = reservation == Reservation::done;
  }
  const auto failed = [&](ConvertStatus status, std::error_code error) {
    if (reserved) {
      out.truncate(out_start + bytes_written);
    }
    return ConvertResult{status, error};
  };

  // Every read asks for at most the bytes that remain, and a read that brings less
  // ends the run, so the loop ends on the pass after the last chunk.
  std::int64_t bytes_read = 0;
  for (;;) {
    if (!at_pass(bytes_read)) {
      return failed(ConvertStatus::stopped, {});
    }
    const std::int64_t length = std::min(chunk_bytes, size - bytes_read);
    if (length <= 0) {
      break;
    }
    const std::int64_t arrived = in.read(in_buffer, length);
    bytes_read += length;
    if (arrived < 0) {
      return failed(ConvertStatus::read_failed, in.error());
    }
    // Pack and write only what arrived: a cut group yields only the bytes that
    // depend on its own data, and nothing of an earlier chunk gets out.
    const auto groups = static_cast<std::size_t>((arrived + 7) / 8);
    pack_chunk(in_buffer, groups, out_buffer);
    const std::int64_t written = out.write(out_buffer, packed_bytes(arrived));
    bytes_written += written;
    if (written != packed_bytes(arrived)) {
      return failed(ConvertStatus::write_failed, out.error());
    }
    if (arrived < length) {
      const std::int64_t stopped_at = bytes_read - length + arrived;
      return detail::ends_at(in, stopped_at) ? failed(ConvertStatus::input_changed, {})
                                             : failed(ConvertStatus::read_failed, in.error());
    }
  }
  return {};
}

} // namespace bitrell
