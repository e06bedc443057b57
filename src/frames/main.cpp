// bitrell-frames: converts many frames in one process, on every CPU it may use.
// This is the dispatch: the command line read, then the kind of run it asks
// for (the frames it names, a stream, a clip, a check), each in a folder of its
// own; lists and standard input are read here.

#include "batch/frames_run.hpp"
#include "check/against_run.hpp"
#include "check/delivery_check.hpp"
#include "cli/option_rules.hpp"
#include "cli/options.hpp"
#include "clip/clip_run.hpp"
#include "platform/exit_status.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "stream/stream_command.hpp"

#include "system_io.hpp"

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace bitrell::frames;
using bitrell::console_write;

bool read_list(const fs::path& name, std::string& content) {
  bitrell::File file =
      name == "-" ? bitrell::File::standard_input() : bitrell::File::open_for_reading(name.c_str());
  return file.is_open() && file.kind() != bitrell::FileKind::directory &&
         bitrell::read_to_end(file, content);
}

int run(const std::vector<fs::path>& args) {
  bitrell::ignore_pipe_and_size_signals();
  Options options;
  if (const std::string error = read_options(args, options); !error.empty()) {
    return usage_error(error);
  }
  if (options.help) {
    console_write(help_text());
    return exit_code(ExitStatus::complete);
  }
  if (options.version) {
    console_write(std::string(program) + " " + BITRELL_VERSION + "\n");
    return exit_code(ExitStatus::complete);
  }
  if (options.check) {
    return options.against ? against_run(options, read_list) : check_run(options, read_list);
  }
  if (options.clip) {
    return clip_run(options);
  }
  if (options.stream) {
    return stream_command(options);
  }
  if (options.request.names.empty() && options.request.lists.empty()) {
    return usage_error("name the frames: files, folders, patterns or --from LIST");
  }
  return frames_run(options, read_list);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(std::vector<fs::path>(argv + 1, argv + argc)); }
#else
int main(int argc, char** argv) { return run(std::vector<fs::path>(argv + 1, argv + argc)); }
#endif
