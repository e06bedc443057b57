#include "host.hpp"

#include <atomic>
#include <csignal>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

namespace bitrell::frames {

namespace {

std::atomic<int> stopping{0};

BOOL WINAPI on_console_event(DWORD event) {
  int signal = SIGINT;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    signal = SIGTERM;
  }
  int none = 0;
  // A second event, once a stop was asked: let Windows end the process.
  return stopping.compare_exchange_strong(none, signal) ? TRUE : FALSE;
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
  const HANDLE process =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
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

void catch_stop_signals() noexcept { SetConsoleCtrlHandler(on_console_event, TRUE); }

int stop_signal() noexcept { return stopping.load(std::memory_order_relaxed); }

} // namespace bitrell::frames
