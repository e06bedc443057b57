#include "platform/host.hpp"

#include <atomic>
#include <csignal>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

namespace bitrell::frames {

namespace {

// The number a hang-up has on POSIX, for the exit status of a run stopped by
// its console's closing (128 + 1), as the run reports a stop by its signal.
constexpr int hang_up = 1;

std::atomic<int> stopping{0};
HANDLE finished = nullptr; // set once the run has stopped its work (run_finished)

// Windows gives a console's closing 5 s, logging off and shutting down more;
// past this the process is ended as if it had not waited.
constexpr DWORD ending_grace_ms = 4500;

BOOL WINAPI on_console_event(DWORD event) {
  const bool ending =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  int none = 0;
  // A second event, once a stop was asked: let Windows end the process.
  if (!stopping.compare_exchange_strong(none, ending ? hang_up : SIGINT)) {
    return FALSE;
  }
  // Windows ends the process as soon as this returns from an ending event:
  // wait for the run to stop as a hang-up stops it on POSIX (its frames' temporaries
  // removed, the count line written).
  if (ending && finished != nullptr) {
    WaitForSingleObject(finished, ending_grace_ms);
  }
  return TRUE;
}

} // namespace

std::string host_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) != 0 ? std::string(name, size) : std::string("localhost");
}

std::int64_t process_id() noexcept { return GetCurrentProcessId(); }

std::uint64_t pid_namespace() noexcept { return 1; }

bool process_exists(std::int64_t pid) noexcept {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to open
  }
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

int usable_cpus() noexcept {
  DWORD_PTR mine = 0;
  DWORD_PTR system = 0;
  int cpus = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) != 0) {
    for (; mine != 0; mine &= mine - 1) {
      ++cpus;
    }
  }
  return cpus < 1 ? 1 : cpus;
}

bool error_is_terminal() noexcept { return _isatty(2) != 0; }

int terminal_width() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void catch_stop_signals() noexcept {
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void run_finished() noexcept {
  if (finished != nullptr) {
    SetEvent(finished);
  }
}

int stop_signal() noexcept { return stopping.load(std::memory_order_relaxed); }

} // namespace bitrell::frames
