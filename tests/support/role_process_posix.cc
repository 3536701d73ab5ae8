// Child roles on POSIX systems: the program started again by fork and exec, the channel two pipes
// whose child ends alone survive the exec, the program's path from /proc/self/exe.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/child_role.h"
#include "tests/support/process_posix.h"

namespace testing_support {

bool RoleChannel::Send(char c) {
  // A write to a pipe whose reader has ended raises SIGPIPE: held back and taken here, so that
  // the write only fails.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  ssize_t n;
  do {
    n = write(int(write_), &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE) {
    const struct timespec none = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return n == 1;
}

char RoleChannel::Receive() {
  char c = 0;
  ssize_t n;
  do {
    n = read(int(read_), &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : 0;
}

std::string ProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || size_t(n) >= path.size()) throw std::runtime_error("cannot read /proc/self/exe");
  path.resize(size_t(n));
  return path;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void WriteOutputAsBytes() {}

RoleProcess::RoleProcess(const std::string& role, const std::vector<std::string>& args, const ChildLimits& limits) {
  // Closed on exec, but for the child's own ends.
  int to_child[2], to_test[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(to_test, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    throw std::runtime_error("pipe failed");
  }
  const std::vector<std::string> argv_s = RoleCommandLine(role, to_child[0], to_test[1], args);
  std::vector<char*> argv;
  for (const std::string& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = logs_.file("out"), err = logs_.file("err");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    fcntl(to_child[0], F_SETFD, 0);
    fcntl(to_test[1], F_SETFD, 0);
    EnterChild(limits, out, err);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(to_test[1]);
  read_ = to_test[0];
  write_ = to_child[1];
  if (pid < 0) {
    CloseChannel();
    throw std::runtime_error("fork failed");
  }
  process_ = pid;
  channel_ = RoleChannel(read_, write_);
}

void RoleProcess::CloseChannel() {
  if (read_ >= 0) close(int(read_));
  if (write_ >= 0) close(int(write_));
  read_ = write_ = -1;
  channel_ = RoleChannel();
}

RoleProcess::~RoleProcess() {
  if (!waited_ && process_ > 0) {
    kill(pid_t(process_), SIGKILL);
    int status = 0;
    while (waitpid(pid_t(process_), &status, 0) < 0 && errno == EINTR) {
    }
  }
  CloseChannel();
}

ChildResult RoleProcess::Wait() {
  // A role still reading from the test finds the channel closed; one that hangs is ended by the
  // alarm set in the child.
  CloseChannel();
  waited_ = true;
  return WaitForChild(pid_t(process_), logs_.file("out"), logs_.file("err"));
}

}  // namespace testing_support
