#include "stream/stream_command.hpp"

#include "cli/option_rules.hpp"
#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "stream/stream_run.hpp"
#include "text/path_text.hpp"

#include "system_io.hpp"

namespace bitrell::frames {

namespace {

// The number of a stream's first frame.
std::int64_t stream_start(const Options& options) { return options.start.value_or(1); }

std::string no_frames_in(const StreamRequest& request) {
  return "no frames in the stream " + escaped_path(request.name);
}

// -n of a stream: the outputs it would write, once it is read to its end (or
// to a stop, which ends it as it ends a conversion).
int list_stream_run(bitrell::File& stream, const StreamRequest& request, const Options& options) {
  const OutputFormat& format = options.format;
  const std::int64_t frame_bytes = format.sized_frame_bytes();
  const StreamListing listed =
      list_stream(stream, request, format, options.request.null_separated, stop_signal);
  if (const int signal = stop_signal(); signal != 0) {
    error_write(std::string(program) + ": " + stopped_by(signal) + " after " +
                std::to_string(listed.bytes) + " bytes of the stream\n");
    return exit_code(ExitStatus::stopped, signal);
  }
  if (listed.read_error) {
    error_write(std::string(program) + ": cannot read the stream: " + listed.read_error.message() +
                "\n");
  } else if (listed.bytes == 0) {
    return usage_error(no_frames_in(request));
  } else if (listed.bytes % frame_bytes != 0) {
    error_write(std::string(program) + ": " +
                ended_inside(listed.bytes % frame_bytes, request.start + listed.bytes / frame_bytes,
                             format) +
                "\n");
  }
  return exit_code(ExitStatus::incomplete);
}

// A stream's frames, to the outputs its pattern numbers: every output is
// written again (a stream has no time to compare), and -n lists them all.
int stream_run(const Options& options) {
  const OutputFormat& format = options.format;
  StreamRequest request;
  request.name = *options.stream;
  request.outputs = parse_pattern(options.request.output->native()).pattern;
  request.start = stream_start(options);
  bitrell::File stream;
  if (const std::string refusal = open_stream(request, stream); !refusal.empty()) {
    return usage_error(refusal);
  }
  if (options.dry_run) {
    return list_stream_run(stream, request, options);
  }
  const std::int64_t frame_bytes = format.sized_frame_bytes();
  RunBasis run(options);
  if (const std::string refusal = open_joblog(options, run.joblog); !refusal.empty()) {
    return usage_error(refusal);
  }
  // A file's frames are known; a pipe's are counted as they come.
  const std::int64_t size = stream.kind() == bitrell::FileKind::regular ? stream.info().size : -1;
  RunView view(size < 0 ? -1 : (size + frame_bytes - 1) / frame_bytes, run.writer.host(),
               std::move(run.joblog), line_shown(options), RunView::Naming::outputs);
  if (options.manifest) {
    view.keep_manifest({*options.manifest, request.outputs.folder()}, run.writer);
  }
  const StreamEnd end = convert_stream(stream, request, run.context, view);
  if (end.bytes == 0 && !end.writer_ended && stop_signal() == 0) {
    return usage_error(no_frames_in(request));
  }
  report_sweep(sweep_stream_temporaries(end.written, request, run.writer));
  const int status = view.finish(run.bytes_converted.load(), false);
  run_finished();
  return status;
}

} // namespace

int stream_command(Options& options) {
  if (const std::string error = settle_format(options, stream_start(options)); !error.empty()) {
    return usage_error(error);
  }
  // A dry run reads the stream too: a stop ends it as it ends a conversion.
  catch_stop_signals();
  return stream_run(options);
}

} // namespace bitrell::frames
