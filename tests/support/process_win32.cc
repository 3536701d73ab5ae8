// Child processes for the tests on Windows: CreateProcessW with stdout and stderr in files, no
// console (a password prompt finds none, as off a terminal on POSIX), a time limit after which
// the child is ended as hung; runs released together are started suspended and resumed at once.
// Limits on file size and address space have no counterpart here.
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/cli_runs.h"
#include "tests/support/process_win32.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

// Numbers the log files of each CliProcess, so runs started at once from several threads still get
// distinct stems such as cli0 and cli1.
std::atomic<int> next_log{0};

}  // namespace

// Converts in two passes: the first call only measures the UTF-16 length, and the second fills a
// string of that size. A measured length of 0 or less yields an empty string.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

namespace {

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::wstring Quote(const std::wstring& a) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes stay literal unless a quote follows them; before an embedded quote they are
    // doubled and one more escapes the quote, so a\"b comes out as "a\\\"b".
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE OutputFile(const std::string& path) {
  // The handle is inheritable, so the child, created with inheritance on, receives it as its
  // stdout or stderr; CREATE_ALWAYS empties a file left by an earlier run.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  return h;
}

}  // namespace

PROCESS_INFORMATION StartProcess(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                                 bool suspended) {
  std::wstring cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? L"" : L" ") + Quote(Wide(a));
  HANDLE o = OutputFile(out), e = OutputFile(err);
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = o;
  si.hStdError = e;
  PROCESS_INFORMATION pi = {};
  // Slashes in the program path become backslashes before it goes to CreateProcessW as the
  // application name.
  std::wstring app = Wide(argv[0]);
  for (auto& c : app)
    if (c == L'/') c = L'\\';
  const BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                 DETACHED_PROCESS | (suspended ? CREATE_SUSPENDED : 0), nullptr, nullptr, &si, &pi);
  // The error is read before the CloseHandle calls below, which may set the last error themselves.
  const DWORD error = GetLastError();
  // A started child holds its own inherited copies, so the parent's handles are closed either way.
  CloseHandle(o);
  CloseHandle(e);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!ok) throw std::runtime_error("CreateProcessW failed for " + argv[0] + " (error " + std::to_string(error) + ")");
  return pi;
}

void FinishProcess(HANDLE process, DWORD timeout_ms, int* exit_code, int* signal) {
  // On time-out the child is terminated and then waited for, so it has exited before its output
  // files are read; `signal` is written only on this path.
  if (WaitForSingleObject(process, timeout_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    *signal = 14;  // as SIGALRM ends a hung child on POSIX
    *exit_code = -1;
    return;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  *exit_code = int(code);
}

ChildResult RunProgram(const std::vector<std::string>& argv, const ChildLimits& limits) {
  TempDir tmp;
  const std::string out = tmp.file("out"), err = tmp.file("err");
  PROCESS_INFORMATION pi = StartProcess(argv, out, err, false);
  // The thread handle is not needed, since this child was not started suspended.
  CloseHandle(pi.hThread);
  ChildResult r;
  // limits.timeout_seconds becomes milliseconds: 30 gives 30000.
  FinishProcess(pi.hProcess, DWORD(limits.timeout_seconds) * 1000, &r.exit_code, &r.signal);
  CloseHandle(pi.hProcess);
  r.out = ReadFileBytes(out);
  r.err = ReadFileBytes(err);
  return r;
}

ChildResult RunCliArgs(const std::vector<std::string>& args, const ChildLimits& limits) {
  std::vector<std::string> argv{CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, limits);
}

bool FileSizeLimitUsable() { return false; }

bool AddressSpaceLimitUsable() { return false; }

uint64_t CurrentAddressSpace() { return 0; }

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& log_dir, int gate_fd) {
  const std::string stem = log_dir + "/cli" + std::to_string(next_log++);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  std::vector<std::string> argv = {CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // A gate_fd of 0 or more starts the child suspended until Release; the descriptor's value is not
  // used otherwise.
  PROCESS_INFORMATION pi = StartProcess(argv, out_path_, err_path_, gate_fd >= 0);
  process_ = pi.hProcess;
  thread_ = pi.hThread;
  pid_ = pid_t(pi.dwProcessId);
}

// The source gives up its handles, so its destructor neither terminates nor closes the process now
// owned here; this lets std::vector move elements as it grows.
CliProcess::CliProcess(CliProcess&& o) noexcept
    : pid_(o.pid_), process_(o.process_), thread_(o.thread_), killed_(o.killed_), reaped_(o.reaped_),
      status_(o.status_), out_path_(o.out_path_), err_path_(o.err_path_) {
  o.pid_ = -1;
  o.process_ = o.thread_ = nullptr;
}

CliProcess::~CliProcess() {
  // A child that was never waited for is terminated and waited for before its handles close.
  if (process_ && !reaped_) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }
  if (thread_) CloseHandle(thread_);
  if (process_) CloseHandle(process_);
}

void CliProcess::Release() {
  if (thread_) ResumeThread(thread_);
}

bool CliProcess::Running() {
  if (reaped_ || !process_) return false;
  // Polls without waiting; once the child is seen to have exited, reaped_ stays set and later
  // calls skip the check.
  if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) reaped_ = true;
  return !reaped_;
}

bool CliProcess::Kill() {
  if (!Running()) return false;
  // killed_ records whether TerminateProcess succeeded, and Wait then reports signal 9 instead of
  // an exit code.
  killed_ = TerminateProcess(process_, 1) != 0;
  WaitForSingleObject(process_, INFINITE);
  reaped_ = true;
  return killed_;
}

CliResult CliProcess::Wait() {
  WaitForSingleObject(process_, INFINITE);
  reaped_ = true;
  CliResult r;
  if (killed_) {
    r.signal = 9;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    r.exit_code = int(code);
  }
  r.out = ReadFileBytes(out_path_);
  r.err = ReadFileBytes(err_path_);
  return r;
}

std::vector<CliResult> RunRepairsTogether(const std::vector<std::string>& backups, const std::string& base,
                                          const std::string& log_dir) {
  std::vector<CliProcess> runs;
  // Gate 0 starts every child suspended, so none runs before all of them exist; earlier CliProcess
  // objects are moved as the vector grows.
  for (const auto& b : backups) runs.emplace_back(RunArgs(b, base), log_dir, 0);
  // Every child now goes on at once.
  for (auto& r : runs) r.Release();
  std::vector<CliResult> out;
  for (auto& r : runs) out.push_back(r.Wait());
  return out;
}

}  // namespace testing_support
