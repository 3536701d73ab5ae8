// A part of a test played by another process: the test program started again as itself with the
// name of a role and its arguments, which the program's main() runs instead of the tests. The same
// on every system (no fork: Windows has none), with single bytes both ways between the test and
// the role for the tests that take turns with it.
//
//   TEST_CHILD_ROLE(InsertRows) {   // args: the role's arguments; test: the channel to the test
//     ...
//     return 0;                     // the role's exit status
//   }
//   testing_support::RoleProcess writer("InsertRows", {dir.path(), "300"});
//   ASSERT_EQ(writer.channel().Receive(), 'R');
//   ChildResult r = writer.Wait();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// One byte at a time between the test and a role it started. A side that has ended reads as 0.
class RoleChannel {
 public:
  RoleChannel() = default;
  RoleChannel(intptr_t read_end, intptr_t write_end) : read_(read_end), write_(write_end) {}
  // False when the other side is gone.
  bool Send(char c);
  // The next byte the other side sent; 0 once it has ended (or closed its end).
  char Receive();

 private:
  intptr_t read_ = -1, write_ = -1;  // file descriptors on POSIX, HANDLEs on Windows
};

using RoleFunction = int (*)(const std::vector<std::string>& args, RoleChannel& test);

// Made by TEST_CHILD_ROLE at static initialisation; a name is registered once per program.
struct RoleRegistration {
  RoleRegistration(const char* name, RoleFunction fn);
};

#define TEST_CHILD_ROLE(Name)                                                                          \
  static int Name##ChildRole(const std::vector<std::string>& args, testing_support::RoleChannel& test); \
  static const testing_support::RoleRegistration Name##ChildRoleRegistration(#Name, Name##ChildRole);  \
  static int Name##ChildRole([[maybe_unused]] const std::vector<std::string>& args,                     \
                             [[maybe_unused]] testing_support::RoleChannel& test)

// A role running in a child process: its standard output and error go to files read by Wait(),
// under `limits` (a file-size limit only where FileSizeLimitUsable()). Ended if not waited for.
class RoleProcess {
 public:
  RoleProcess(const std::string& role, const std::vector<std::string>& args, const ChildLimits& limits = {});
  RoleProcess(const RoleProcess&) = delete;
  RoleProcess& operator=(const RoleProcess&) = delete;
  ~RoleProcess();
  RoleChannel& channel() { return channel_; }
  // Closes the channel (a role still reading from it reads 0), then waits for the end; a hung
  // role is ended after the limits' time.
  ChildResult Wait();

 private:
  void CloseChannel();
  TempDir logs_;  // the output files
  RoleChannel channel_;
  intptr_t read_ = -1, write_ = -1;  // this side's ends of the two pipes
  intptr_t process_ = -1;            // the pid on POSIX, the process HANDLE on Windows
  void* watchdog_ = nullptr;         // Windows: ends the role after its time (POSIX: the alarm)
  bool waited_ = false;
};

// Starts the role and waits for it.
ChildResult RunRole(const std::string& role, const std::vector<std::string>& args, const ChildLimits& limits = {});

// The test program's own file, to start it again.
std::string ProgramPath();

// The program's arguments in UTF-8 (on Windows read again from the wide command line, which
// main()'s argv gives in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The command line that starts this program as `role` with the channel's ends of the child
// (inherited by it) and `args`.
std::vector<std::string> RoleCommandLine(const std::string& role, intptr_t read_end, intptr_t write_end,
                                         const std::vector<std::string>& args);

// In the role's process: its standard output and error carry the bytes it writes, as on POSIX
// (Windows' C runtime would write "\r\n" for each "\n").
void WriteOutputAsBytes();

// In main(), before the tests: when the command line names a role, runs it and gives its exit
// status in `exit_code`; false for a run of the tests.
bool RunRoleIfAsked(int argc, char** argv, int* exit_code);

}  // namespace testing_support
