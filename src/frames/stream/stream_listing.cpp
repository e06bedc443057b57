#include "stream/stream_run.hpp"

// What a stream's run does besides converting it: the stream opened, the
// words of a frame it ends inside, the outputs it would write listed (-n),
// and the earlier runs' temporaries swept.

#include "run/name_listing.hpp"
#include "stream/stream_blocks.hpp"
#include "text/path_text.hpp"

#include <memory>

namespace bitrell::frames {

std::string open_stream(const StreamRequest& request, File& stream) {
  const bool standard_input = request.name == "-";
  // Windows opens no folder for reading: asked first, a folder is named as one.
  if (!standard_input && path_info(request.name.c_str()).kind == FileKind::directory) {
    return "the stream " + escaped_path(request.name) + " is a folder";
  }
  stream = standard_input ? File::standard_input() : File::open_for_reading(request.name.c_str());
  if (!stream.is_open()) {
    return "cannot open the stream " + escaped_path(request.name) + ": " + stream.error().message();
  }
  stream.widen_pipe();
  return {};
}

std::string ended_inside(std::int64_t bytes, std::int64_t number, const OutputFormat& format) {
  return "stream ended " + std::to_string(bytes) + " bytes into frame " + std::to_string(number) +
         "; a " + std::to_string(format.size->width) + "x" + std::to_string(format.size->height) +
         " frame is " + std::to_string(format.sized_frame_bytes()) + " bytes";
}

StreamListing list_stream(File& stream, const StreamRequest& request, const OutputFormat& format,
                          bool null_separated, int (*stop_requested)() noexcept) {
  StreamListing listing;
  if (stream.kind() == FileKind::regular) {
    listing.bytes = stream.info().size;
  } else {
    // Read as a conversion reads, so that a stop ends it as one.
    const std::unique_ptr<unsigned char[]> block(new unsigned char[block_bytes]);
    BlockReader reader(stream, stop_requested);
    while (!reader.ended()) {
      listing.bytes += reader.fill(block.get(), 0);
    }
    if (reader.error()) {
      listing.read_error = reader.error();
      return listing;
    }
  }
  NameListing names(null_separated);
  const std::int64_t frames = listing.bytes / format.sized_frame_bytes();
  for (std::int64_t k = 0; k < frames; ++k) {
    names.add(request.outputs.path(request.start + k));
  }
  names.finish();
  return listing;
}

Sweep sweep_stream_temporaries(const std::vector<Frame>& written, const StreamRequest& request,
                               const WriterIdentity& writer) {
  OutputFolders folders;
  const fs::path folder = request.outputs.folder();
  std::vector<NativeString>& names = folders[folder];
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    names.push_back(entries->path().filename().native());
  }
  return remove_stale_temporaries(written, writer, folders);
}

} // namespace bitrell::frames
