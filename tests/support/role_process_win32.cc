// Child roles on Windows: the program started again by CreateProcessW (GetModuleFileNameW names
// it), the channel two anonymous pipes whose child ends alone are inheritable, the role's
// arguments read back from the wide command line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "tests/support/child_role.h"
#include "tests/support/process_win32.h"

namespace testing_support {

bool RoleChannel::Send(char c) {
  DWORD n = 0;
  return WriteFile(HANDLE(write_), &c, 1, &n, nullptr) && n == 1;
}

char RoleChannel::Receive() {
  char c = 0;
  DWORD n = 0;
  // Fails with ERROR_BROKEN_PIPE once every write end is closed.
  return ReadFile(HANDLE(read_), &c, 1, &n, nullptr) && n == 1 ? c : 0;
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) throw std::runtime_error("GetModuleFileNameW failed");
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> ProgramArguments(int, char**) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) throw std::runtime_error("CommandLineToArgvW failed");
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void WriteOutputAsBytes() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

// Ends a role still running after its time, as the alarm does on POSIX, also while the test waits
// for a byte from it: the test's end of the channel then reads 0.
struct Watchdog {
  HANDLE process = nullptr;
  HANDLE timer = nullptr;
  std::atomic<bool> fired{false};
};

void CALLBACK EndHungRole(void* context, BOOLEAN) {
  auto* w = static_cast<Watchdog*>(context);
  if (WaitForSingleObject(w->process, 0) == WAIT_TIMEOUT) {
    w->fired = true;
    TerminateProcess(w->process, 1);
  }
}

// Stops the timer, waiting for a callback under way; true when it ended the role.
bool StopWatchdog(void*& watchdog) {
  auto* w = static_cast<Watchdog*>(watchdog);
  if (!w) return false;
  DeleteTimerQueueTimer(nullptr, w->timer, INVALID_HANDLE_VALUE);
  const bool fired = w->fired;
  delete w;
  watchdog = nullptr;
  return fired;
}

}  // namespace

RoleProcess::RoleProcess(const std::string& role, const std::vector<std::string>& args, const ChildLimits& limits) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE child_read = nullptr, test_write = nullptr, test_read = nullptr, child_write = nullptr;
  if (!CreatePipe(&child_read, &test_write, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
  if (!CreatePipe(&test_read, &child_write, &inherited, 0)) {
    CloseHandle(child_read);
    CloseHandle(test_write);
    throw std::runtime_error("CreatePipe failed");
  }
  // This side's ends stay here: the child sees the end of a pipe once the test closes its end.
  SetHandleInformation(test_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(test_read, HANDLE_FLAG_INHERIT, 0);
  read_ = intptr_t(test_read);
  write_ = intptr_t(test_write);
  PROCESS_INFORMATION pi = {};
  try {
    pi = StartProcess(RoleCommandLine(role, intptr_t(child_read), intptr_t(child_write), args), logs_.file("out"),
                      logs_.file("err"), false);
  } catch (...) {
    CloseHandle(child_read);
    CloseHandle(child_write);
    CloseChannel();
    throw;
  }
  CloseHandle(child_read);
  CloseHandle(child_write);
  CloseHandle(pi.hThread);
  process_ = intptr_t(pi.hProcess);
  channel_ = RoleChannel(read_, write_);
  auto* w = new Watchdog;
  w->process = pi.hProcess;
  if (CreateTimerQueueTimer(&w->timer, nullptr, EndHungRole, w, DWORD(limits.timeout_seconds) * 1000, 0,
                            WT_EXECUTEONLYONCE)) {
    watchdog_ = w;
  } else {
    delete w;
  }
}

void RoleProcess::CloseChannel() {
  if (read_ != -1) CloseHandle(HANDLE(read_));
  if (write_ != -1) CloseHandle(HANDLE(write_));
  read_ = write_ = -1;
  channel_ = RoleChannel();
}

RoleProcess::~RoleProcess() {
  StopWatchdog(watchdog_);
  if (process_ != -1) {
    if (!waited_) {
      TerminateProcess(HANDLE(process_), 1);
      WaitForSingleObject(HANDLE(process_), INFINITE);
    }
    CloseHandle(HANDLE(process_));
  }
  CloseChannel();
}

ChildResult RoleProcess::Wait() {
  CloseChannel();
  waited_ = true;
  ChildResult r;
  // The watchdog ends a role that hangs (if its timer could not be made, nothing does).
  FinishProcess(HANDLE(process_), INFINITE, &r.exit_code, &r.signal);
  if (StopWatchdog(watchdog_)) {
    r.exit_code = -1;
    r.signal = 14;  // as SIGALRM ends a hung child on POSIX
  }
  r.out = ReadFileBytes(logs_.file("out"));
  r.err = ReadFileBytes(logs_.file("err"));
  return r;
}

}  // namespace testing_support
