// corrigexml-cli as a child process on POSIX systems: fork and exec, a pipe as the gate that
// releases runs together, SIGKILL.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/cli_runs.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

std::atomic<int> next_log{0};

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& log_dir, int gate_fd) {
  const std::string stem = log_dir + "/cli" + std::to_string(next_log++);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  std::vector<std::string> argv_s = {CLI_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child: output to the log files; wait at the gate (one byte per child opens it), then
    // become the command.
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    char c;
    if (gate_fd >= 0 && read(gate_fd, &c, 1) != 1) _exit(127);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

CliProcess::CliProcess(CliProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), status_(o.status_), out_path_(o.out_path_), err_path_(o.err_path_) {
  o.pid_ = -1;
}

CliProcess::~CliProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool CliProcess::Running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool CliProcess::Kill() {
  if (!Running()) return false;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  reaped_ = true;
  // It may have ended on its own between the look and the signal.
  return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

void CliProcess::Release() {}

CliResult CliProcess::Wait() {
  if (!reaped_) {
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  CliResult r;
  if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
  r.out = ReadFileBytes(out_path_);
  r.err = ReadFileBytes(err_path_);
  return r;
}

std::vector<CliResult> RunRepairsTogether(const std::vector<std::string>& backups, const std::string& base,
                                          const std::string& log_dir) {
  int gate[2];
  if (pipe(gate) != 0) throw std::runtime_error("pipe failed");
  std::vector<CliProcess> runs;
  for (const auto& b : backups) {
    runs.emplace_back(RunArgs(b, base), log_dir, gate[0]);
  }
  // Every child now goes on at once.
  const std::string bytes(runs.size(), 'g');
  if (write(gate[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error("gate failed");
  close(gate[0]);
  close(gate[1]);
  std::vector<CliResult> out;
  for (auto& r : runs) out.push_back(r.Wait());
  return out;
}

}  // namespace testing_support
