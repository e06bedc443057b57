#pragma once

// The chunk loop: reads the input from its start, 1 MiB at a time, packs each
// chunk and writes half as many bytes (of planar frames, two thirds), into an output whose blocks
// it reserves first. Both programs convert with it: the tool draws its progress bar at the top of
// each pass, the batch command adds up the bytes and asks whether to go on.

#include "pack.hpp"
#include "pack_planes.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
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

/// Where an output's bytes go besides the file, as each write takes them: the
/// batch command's hash of them, for its manifest. Empty: the file alone.
struct WriteTap {
  void (*take)(void* state, const unsigned char* data, std::size_t length) noexcept = nullptr;
  void* state = nullptr;

  void operator()(const unsigned char* data, std::int64_t length) const noexcept {
    if (take != nullptr) {
      take(state, data, static_cast<std::size_t>(length));
    }
  }
};

/// An output's bytes, a header (none for a file of words alone) then the
/// words, as they are written, by the chunk loops and by a stream's writer. Its
/// blocks are reserved before the first write: the writes then find them ready
/// instead of allocating as they go, and a disk without room for the whole
/// output says so now, before anything is converted. The header goes out with
/// the first words, in one write. The output's length stays what was written,
/// so a run that stops leaves no false tail.
class OutputWrites {
public:
  /// `header` must outlive the writes.
  OutputWrites(File& out, std::span<const unsigned char> header, WriteTap tap = {}) noexcept
      : out_(out), header_(header), tap_(tap) {}

  /// Reserves the blocks of the header and the `bytes` of words to come;
  /// false when there is no room.
  bool reserve(std::int64_t bytes) noexcept {
    const auto length = static_cast<std::int64_t>(header_.size()) + bytes;
    if (length <= 0) {
      return true;
    }
    // Outputs reserved at once on a nearly full disk could each take part of
    // the room and all be refused, where some would have fitted whole. So they
    // are reserved together, each giving back what it took if refused; one
    // refused is tried again alone, once every other refused has given back
    // its part: it fails only if the room left by the whole is too small. The
    // usual reservation, which fits, waits for no other.
    static std::shared_mutex reserving;
    Reservation reservation;
    {
      const std::shared_lock<std::shared_mutex> together(reserving);
      reservation = out_.reserve(length);
      if (reservation == Reservation::no_room) {
        out_.truncate(0);
      }
    }
    if (reservation == Reservation::no_room) {
      const std::lock_guard<std::shared_mutex> alone(reserving);
      reservation = out_.reserve(length);
      if (reservation == Reservation::no_room) {
        out_.truncate(0);
      }
    }
    reserved_ = reservation == Reservation::done;
    return reservation != Reservation::no_room;
  }
  /// Writes `length` bytes of words, after the header if it is not out yet;
  /// whether the system took them all. The tap sees them first, while the
  /// packing has just left them in the cache (the copy into the system's cache
  /// would push them out); a write that fails ends the output anyway.
  bool write(const unsigned char* data, std::int64_t length) noexcept {
    const auto pending = static_cast<std::int64_t>(header_.size());
    tap_(header_.data(), pending);
    tap_(data, length);
    const std::int64_t written = pending == 0
                                     ? out_.write(data, length)
                                     : out_.write_after(header_.data(), pending, data, length);
    header_ = {};
    written_ += written;
    return written == pending + length;
  }
  /// Ends the output whole: the header written, where no words took it out.
  ConvertResult finish() noexcept {
    if (!header_.empty() && !write(nullptr, 0)) {
      return failed(ConvertStatus::write_failed, out_.error());
    }
    return {};
  }
  /// Ends the conversion as `status`: the blocks reserved past what was written
  /// are given back.
  ConvertResult failed(ConvertStatus status, std::error_code error) noexcept {
    if (reserved_) {
      out_.truncate(written_);
    }
    return {status, error};
  }

private:
  File& out_;
  std::span<const unsigned char> header_; ///< until it is written
  WriteTap tap_;
  std::int64_t written_ = 0; ///< the file's bytes, the header's among them
  bool reserved_ = false;
};

/// Converts `size` bytes of `in`, from its current position (its start), into
/// `out`, after `header` (none for words alone), which goes out with the first
/// words; `tap` sees every byte written.
/// `at_pass(bytes_read)` is called at the top of every pass, the last one
/// included, which finds every byte read; it returns false to stop. On a failure
/// the blocks reserved past what was written are given back.
template <class AtPass>
ConvertResult convert(File& in, File& out, std::int64_t size, const ChunkBuffers& buffers,
                      PackChunk pack_chunk, AtPass&& at_pass,
                      std::span<const unsigned char> header = {}, WriteTap tap = {}) noexcept {
  unsigned char* const in_buffer = buffers.input();
  unsigned char* const out_buffer = buffers.output();
  OutputWrites output(out, header, tap);
  if (!output.reserve(packed_bytes(size))) {
    return {ConvertStatus::no_room, out.error()};
  }

  // Every read asks for at most the bytes that remain, and a read that brings less
  // ends the run, so the loop ends on the pass after the last chunk.
  std::int64_t bytes_read = 0;
  for (;;) {
    if (!at_pass(bytes_read)) {
      return output.failed(ConvertStatus::stopped, {});
    }
    const std::int64_t length = std::min(chunk_bytes, size - bytes_read);
    if (length <= 0) {
      break;
    }
    const std::int64_t arrived = in.read(in_buffer, length);
    bytes_read += length;
    if (arrived < 0) {
      return output.failed(ConvertStatus::read_failed, in.error());
    }
    // Pack and write only what arrived: a cut group yields only the bytes that
    // depend on its own data, and nothing of an earlier chunk gets out.
    const auto groups = static_cast<std::size_t>((arrived + 7) / 8);
    pack_chunk(in_buffer, groups, out_buffer);
    if (!output.write(out_buffer, packed_bytes(arrived))) {
      return output.failed(ConvertStatus::write_failed, out.error());
    }
    if (arrived < length) {
      const std::int64_t stopped_at = bytes_read - length + arrived;
      return detail::ends_at(in, stopped_at)
                 ? output.failed(ConvertStatus::input_changed, {})
                 : output.failed(ConvertStatus::read_failed, in.error());
    }
  }
  return output.finish();
}

/// The pixels of a chunk of planar frames: as many words as the output buffer holds.
inline constexpr std::int64_t plane_chunk_pixels = out_chunk_bytes / 4;

/// Where a planar frame of `pixels` pixels holds each component: its G, B and
/// R planes in turn, each 2 bytes a pixel.
struct PlanarFrame {
  std::int64_t pixels = 0;

  /// Where `plane` (0 for G, 1 for B, 2 for R) holds `pixel`'s component,
  /// from the frame's start.
  [[nodiscard]] constexpr std::int64_t at(int plane, std::int64_t pixel) const noexcept {
    return plane * pixels * 2 + pixel * 2;
  }
};

/// convert() for a planar frame of `size` bytes: its G, B and R planes in turn,
/// each 2 bytes a pixel. Each pass reads the same pixels' components from the
/// three planes, by their places in the file (not from its position).
template <class AtPass>
ConvertResult convert_planes(File& in, File& out, std::int64_t size, const ChunkBuffers& buffers,
                             PackPlanes pack_planes, AtPass&& at_pass,
                             std::span<const unsigned char> header = {},
                             WriteTap tap = {}) noexcept {
  constexpr std::int64_t plane_chunk_bytes = plane_chunk_pixels * 2;
  const PlanarFrame frame{size / 6};
  const std::int64_t pixels = frame.pixels;
  unsigned char* const planes[3] = {buffers.input(), buffers.input() + plane_chunk_bytes,
                                    buffers.input() + 2 * plane_chunk_bytes};
  unsigned char* const out_buffer = buffers.output();
  OutputWrites output(out, header, tap);
  if (!output.reserve(pixels * 4)) {
    return {ConvertStatus::no_room, out.error()};
  }
  std::int64_t done = 0;
  for (;;) {
    if (!at_pass(done * 6)) {
      return output.failed(ConvertStatus::stopped, {});
    }
    const std::int64_t count = std::min(plane_chunk_pixels, pixels - done);
    if (count <= 0) {
      break;
    }
    for (int plane = 0; plane < 3; ++plane) {
      const std::int64_t arrived = in.read_at(planes[plane], count * 2, frame.at(plane, done));
      if (arrived < 0) {
        return output.failed(ConvertStatus::read_failed, in.error());
      }
      // A read stops short only at the file's end: the frame shrank.
      if (arrived < count * 2) {
        return output.failed(ConvertStatus::input_changed, {});
      }
    }
    pack_planes(planes[0], planes[1], planes[2], static_cast<std::size_t>(count), out_buffer);
    if (!output.write(out_buffer, count * 4)) {
      return output.failed(ConvertStatus::write_failed, out.error());
    }
    done += count;
  }
  return output.finish();
}

} // namespace bitrell
