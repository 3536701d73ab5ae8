// corrigexml-cli as child processes for end-to-end tests: runs started together or one by one,
// killed at a chosen moment, and the full dump of a table; and NF-e documents made by code for
// the tables those runs work on.
#pragma once

#include <sys/types.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/nfe_fixture.h"

namespace testing_support {

struct CliResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
  // stderr without the progress lines: the failure's message.
  std::string Message() const;
  // Its first line: the engine's or the component's text.
  std::string FirstErrorLine() const { return Message().substr(0, Message().find('\n')); }
};

// One child process of corrigexml-cli with its output in files under `log_dir`.
class CliProcess {
 public:
  // `gate_fd`: a pipe's read end the child waits on (one byte each) before it starts; on
  // Windows any value >= 0 starts the child suspended until RunRepairsTogether releases it.
  CliProcess(const std::vector<std::string>& args, const std::string& log_dir, int gate_fd = -1);
  CliProcess(CliProcess&& other) noexcept;
  CliProcess(const CliProcess&) = delete;
  ~CliProcess();
  pid_t pid() const { return pid_; }
  // Where its standard error goes (readable while it runs).
  const std::string& err_path() const { return err_path_; }
  // True while the process has not ended (it is not reaped).
  bool Running();
  // SIGKILL; true when the process was still running (it was interrupted).
  bool Kill();
  // Lets a child started at a gate go on (Windows).
  void Release();
  CliResult Wait();

 private:
  pid_t pid_ = -1;
  void* process_ = nullptr;  // Windows: the process and its first thread (started suspended
  void* thread_ = nullptr;   // at a gate)
  bool killed_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_path_, err_path_;
};

std::vector<std::string> RunArgs(const std::string& backup, const std::string& base);

// corrigexml-cli run, waited for.
CliResult RunRepair(const std::string& backup, const std::string& base, const std::string& log_dir);
// Several runs on one live table, released at the same moment once all are started.
std::vector<CliResult> RunRepairsTogether(const std::vector<std::string>& backups, const std::string& base,
                                          const std::string& log_dir);
// corrigexml-cli dump --full of the NFe table in `dir` (stdout, or the failure's text).
std::string DumpFull(const std::string& dir, const std::string& log_dir);

// `count` documents with distinct keys on two branches, memos of up to `max_memo` bytes
// (their sizes spread from a few hundred bytes to the maximum; a few exactly the maximum).
std::vector<NfeRow> MakeDocuments(std::mt19937& rng, int count, size_t max_memo);

// Test size from the environment: `name`'s value when set to a positive number, else `fallback`.
int StressSize(const char* name, int fallback);

}  // namespace testing_support
