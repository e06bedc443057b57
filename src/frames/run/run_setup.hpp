#pragma once

// What every kind of run (frames, a stream, a clip) sets up the same way: its
// usage errors, its format's defaults, its joblog, what its frames share, its
// progress line, and its word on the temporaries it swept.

#include "cli/options.hpp"
#include "platform/temporary_output.hpp"
#include "run/frame_job.hpp"
#include "run/run_report.hpp"
#include "run/worker_pool.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bitrell::frames {

/// Says `message` as a usage error, with where to find help: the exit status.
int usage_error(const std::string& message);

/// Settles the format's defaults once the run's first frame (`first_frame`)
/// is known: a refusal, or an empty string.
std::string settle_format(Options& options, std::optional<std::int64_t> first_frame);

/// The frames a run of frames takes: `set` gathered by `read_list` (its
/// warnings said), the format's defaults settled by them, and --slice's part of
/// them in `frames`. A usage error, or an empty string.
std::string take_frames(Options& options, ListReader read_list, FrameSet& set,
                        std::span<const Frame>& frames);

/// Opens the joblog, if one is asked for: why it cannot be, or an empty string.
std::string open_joblog(const Options& options, Joblog& joblog);

/// What a conversion's frames share and report to, made in place (its job
/// context holds the addresses of its count and its folders): this process's
/// identity, the count of bytes converted, the folders that take named
/// temporaries, the job context and the joblog (open_joblog).
struct RunBasis {
  explicit RunBasis(const Options& options);
  RunBasis(const RunBasis&) = delete;
  RunBasis& operator=(const RunBasis&) = delete;

  WriterIdentity writer;
  std::atomic<std::int64_t> bytes_converted{0};
  NamedFolders named_folders;
  JobContext context;
  Joblog joblog;
};

/// The workers a run of `frames` frames starts for -j `jobs` (0: one a CPU):
/// no more than the frames, and at most 8 a CPU, past which they only wait on
/// one another and cost their buffers (1.5 MiB each) and stacks.
int worker_count(int jobs, std::size_t frames);

/// What a run says when none of its workers could start: no memory for their
/// buffers, or the system's reason.
std::string no_worker_started(const WorkerPool& pool);

/// Whether the run shows its progress line.
bool line_shown(const Options& options);

/// Names each temporary removed or left by the sweep, on standard error.
void report_sweep(const Sweep& sweep);

} // namespace bitrell::frames
