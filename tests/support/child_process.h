// Programs and functions run in a child process, with the limits a test puts on it: the largest
// file it may write (RLIMIT_FSIZE, with SIGXFSZ ignored so that writes fail with EFBIG), the
// address space it may take (RLIMIT_AS) and a time after which it is killed as hung.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildLimits {
  uint64_t file_size = 0;      // bytes; 0: no limit
  // With a file size limit, the signal a write past it raises is ignored for the child (code of
  // the test itself); a program that must ignore it on its own (the CLI) keeps the default.
  bool child_ignores_file_size_signal = true;
  uint64_t address_space = 0;  // bytes; 0: no limit
  int timeout_seconds = 300;   // SIGALRM after this long
};

struct ChildResult {
  int exit_code = -1;  // the exit status; -1 when the child died of a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out, err;
  bool hung() const { return signal == 14; }  // SIGALRM
};

// Runs `argv[0]` with the arguments `argv` as they are (no shell between: names with blanks,
// quotes or any byte pass unchanged) and collects stdout and stderr.
ChildResult RunProgram(const std::vector<std::string>& argv, const ChildLimits& limits = {});

// Runs `fn` in a forked child under `limits`; its return value is the exit status. POSIX only.
#ifndef _WIN32
ChildResult RunInChild(const std::function<int()>& fn, const ChildLimits& limits = {});
#endif

// The command-line tool (built with the tests) with these arguments.
ChildResult RunCliArgs(const std::vector<std::string>& args, const ChildLimits& limits = {});

// False where a child's file size cannot be limited (Windows has no RLIMIT_FSIZE).
bool FileSizeLimitUsable();

// False in builds whose sanitizers reserve more address space than any limit a test could set
// (and on Windows, which has no RLIMIT_AS).
bool AddressSpaceLimitUsable();

// The address space this process takes now (VmSize).
uint64_t CurrentAddressSpace();

}  // namespace testing_support
