/*
 * Runs a program or a function in a forked child under the limits a test asks for, and collects
 * how it ended along with its standard output and error. The child's output goes to two files in a
 * temporary folder that exists until the call returns, so the parent reads them only after the
 * child has been reaped. EnterChild applies the limits and the redirection in the child.
 * WaitForChild then turns the wait status into a ChildResult.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/support/process_posix.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// Runs in the child after fork and before exec or the function, so the limits bind only the child.
void EnterChild(const ChildLimits& limits, const std::string& out, const std::string& err) {
  if (limits.file_size) {
    // Kept across exec: writes past the limit fail with EFBIG.
    if (limits.child_ignores_file_size_signal) signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {rlim_t(limits.file_size), rlim_t(limits.file_size)};
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  if (limits.address_space) {
    struct rlimit rl = {rlim_t(limits.address_space), rlim_t(limits.address_space)};
    setrlimit(RLIMIT_AS, &rl);
  }
  if (!out.empty()) {
    // Exit status 126 marks output that could not be redirected, apart from 127 for a failed exec.
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
  }
  alarm(unsigned(limits.timeout_seconds));  // kept across exec
}

ChildResult WaitForChild(pid_t pid, const std::string& out, const std::string& err) {
  ChildResult r;
  int status = 0;
  // Retries after any waitpid failure, such as EINTR.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Only one of these holds, so the other field keeps its default: exit_code -1 or signal 0.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (!out.empty()) {
    r.out = ReadFileBytes(out);
    r.err = ReadFileBytes(err);
  }
  return r;
}

ChildResult RunProgram(const std::vector<std::string>& argv, const ChildLimits& limits) {
  TempDir tmp;
  const std::string out = tmp.file("out"), err = tmp.file("err");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Flushes first so that stdio buffers copied into the child are not written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    EnterChild(limits, out, err);
    execv(args[0], args.data());
    _exit(127);
  }
  return WaitForChild(pid, out, err);
}

ChildResult RunInChild(const std::function<int()>& fn, const ChildLimits& limits) {
  TempDir tmp;
  const std::string out = tmp.file("out"), err = tmp.file("err");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    EnterChild(limits, out, err);
    const int rc = fn();
    // _exit skips the stdio flush, and only the low 8 bits of rc reach the parent.
    std::fflush(nullptr);
    _exit(rc);
  }
  return WaitForChild(pid, out, err);
}

ChildResult RunCliArgs(const std::vector<std::string>& args, const ChildLimits& limits) {
  std::vector<std::string> argv{CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, limits);
}

bool FileSizeLimitUsable() { return true; }

bool AddressSpaceLimitUsable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

uint64_t CurrentAddressSpace() {
  std::ifstream in("/proc/self/statm");
  uint64_t pages = 0;
  in >> pages;
  // The first field of statm is the total size in pages.
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace testing_support
