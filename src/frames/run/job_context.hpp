#pragma once

// What every frame of a run shares.

#include "manifest/content_hash.hpp"
#include "media/output_format.hpp"
#include "pack.hpp"
#include "pack_planes.hpp"
#include "platform/temporary_output.hpp"

#include <atomic>
#include <cstdint>
#include <optional>

namespace bitrell::frames {

/// What every frame of a run shares: read-only for the workers, but for the
/// count of bytes converted, which they add to, and the folders that take
/// named temporaries, which they learn.
struct JobContext {
  WriterIdentity writer;                 ///< this process, for its temporary outputs' names
  NamedFolders* named_folders = nullptr; ///< those whose temporaries have names
  bool redo = false;                     ///< convert even frames with a complete output
  bool sync = false;                     ///< each output synced before it takes its name
  OutputFormat format;
  PackChunk pack_chunk = nullptr;     ///< for the frames' order of bytes (--pix-fmt)
  PackPlanes pack_planes = nullptr;   ///< the same, for planar frames
  std::optional<HashFormat> manifest; ///< --manifest: each output hashed as it is written
  std::atomic<std::int64_t>* bytes_converted = nullptr;
  int (*stop_requested)() noexcept = nullptr; ///< a signal's number, or 0 to go on
};

} // namespace bitrell::frames
