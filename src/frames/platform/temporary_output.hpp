#pragma once

// The temporary output: the file a frame is converted into, in its output's
// folder, which takes the output's place only once whole. Where the folder's
// file system makes files without a name (Linux's O_TMPFILE), it is one:
// nothing is in the folder until the whole output is linked under its name, and
// a run killed at any moment leaves nothing behind. An output that exists
// already is replaced by linking the file under its temporary name (below),
// locked, and renaming that over the output.
//
// Elsewhere (NFS without it, SMB, FAT, Windows), and for the manifest, it is a
// named file beside its output. One owner holds it from its creation to its
// end: it is created new and locked, and either renamed into place while still
// locked (so that no other run's sweep can take it between the two), or
// removed. Its name tells its writer apart from every other:
// OUTPUT.partial-HOST-PID-NAMESPACE-RUN, the host's name escaped, the process
// id, its PID namespace and a number drawn once a run (two containers may share
// a host name and a process id). A run removes the temporaries that earlier
// runs of its host left: those nobody holds a lock on and whose process, where
// this namespace can see it, is gone (a run without locks on the same folder
// holds none); on a file system without locks, those whose process is
// provably gone.

#include "gather/frame.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace bitrell::frames {

/// Who writes temporary outputs: this process, among every writer of the
/// folders; with the parts of its temporaries' names, made once a run.
class WriterIdentity {
public:
  WriterIdentity() = default;
  /// `host` as the system gives it, the process id in its PID namespace, that
  /// namespace's identity (0 when unknown), and a number drawn once a run.
  WriterIdentity(std::string host, std::int64_t process_id, std::uint64_t pid_namespace,
                 std::uint32_t run);
  /// This process: its host, process id, PID namespace and a new random number.
  static WriterIdentity of_this_process();

  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  [[nodiscard]] std::uint64_t pid_namespace() const noexcept { return pid_namespace_; }
  /// What a temporary's name adds to its output's: the marker
  /// (".partial-HOST-", the host escaped), then "PID-NAMESPACE-RUN".
  [[nodiscard]] const NativeString& marker() const noexcept { return marker_; }
  [[nodiscard]] const NativeString& tail() const noexcept { return tail_; }

private:
  std::string host_;
  std::uint64_t pid_namespace_ = 0;
  NativeString marker_;
  NativeString tail_;
};

/// A host's name as a part of a file's name: every byte but letters, digits,
/// '.', '_' and '-' as %XX, so that "rack/node7" makes no folder.
std::string escaped_host(const std::string& host);

/// The temporary output of `output` for `writer`, beside it. Where that name
/// would pass the 255 bytes (UTF-16 units on Windows) that a file's name may
/// hold, the output's name in it is cut, at a character's start, and ends in ~
/// and eight hex digits of a hash of the whole name.
fs::path temporary_path(const fs::path& output, const WriterIdentity& writer);

/// The output folders whose file system made no file without a name, each
/// learnt by its first output: their temporaries are named from then on.
/// Shared by a run's workers.
class NamedFolders {
public:
  [[nodiscard]] bool has(const fs::path& folder) const;
  void add(const fs::path& folder);

private:
  mutable std::mutex mutex_;
  std::set<fs::path> folders_;
};

class TemporaryOutput {
public:
  /// Creates the temporary output of `output`: without a name unless its
  /// folder is among `named` (or `named` is null), else named and locked. Its
  /// folder is made when missing. A folder that refuses a file without a name
  /// joins `named`. is_open() tells whether it could be had, error() why not.
  TemporaryOutput(const fs::path& output, const WriterIdentity& writer,
                  NamedFolders* named = nullptr);
  /// Removes the file unless it was put into place.
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  [[nodiscard]] bool is_open() const noexcept { return file_.is_open(); }
  [[nodiscard]] File& file() noexcept { return file_; }
  /// Its name, or the name it takes to replace an output, while it has none.
  [[nodiscard]] const fs::path& path() const noexcept { return path_; }
  /// Whether it is a file without a name until put into place.
  [[nodiscard]] bool unnamed() const noexcept { return unnamed_; }
  /// Why it could not be created or locked, or why the last call failed.
  [[nodiscard]] std::error_code error() const noexcept { return error_ ? error_ : file_.error(); }

  enum class Placed { done, link_failed, rename_failed, close_failed };
  /// Puts it in `output`'s place, then closes it: a file without a name is
  /// linked as `output`, or where that names a file already, locked, linked
  /// under its temporary name and renamed over it; a named one is renamed while
  /// still locked. On a failed link or rename the output is left as it was (and
  /// the temporary removed); on a failed close (a network file system's delayed
  /// write) the output just placed is removed: no name but the temporary's
  /// ever holds what may be short. error() tells the system's reason.
  Placed replace(const fs::path& output);

private:
  bool create_unnamed(const fs::path& output, NamedFolders& named);
  void create_named();

  fs::path path_;
  File file_;
  std::error_code error_;
  bool unnamed_ = false;
  bool named_now_ = false; ///< the temporary's name holds it (created so, or linked)
  bool placed_ = false;
};

/// Removes the temporary that `writer` (this run) is writing for `output`: what
/// a run that leaves a worker stuck in the system does in the worker's place.
void remove_temporary(const fs::path& output, const WriterIdentity& writer);

/// What the sweep of earlier runs' temporaries came to.
struct Sweep {
  std::vector<fs::path> removed; ///< held by nobody, or their process is gone
  std::vector<fs::path> kept;    ///< on a file system without locks, whose writer may live
};

/// Sweeps the temporaries of `frames`' outputs that runs of `writer`'s host
/// left, found among the names of the outputs' folders as they were listed.
/// Other hosts' are left alone: their locks may not reach this one through a
/// network file system.
Sweep remove_stale_temporaries(std::span<const Frame> frames, const WriterIdentity& writer,
                               const OutputFolders& output_folders);

} // namespace bitrell::frames
