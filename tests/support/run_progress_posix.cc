#include "tests/support/run_progress_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

// Small, so that the run is held close to the rows the test has read; a page is the least a
// pipe holds.
constexpr int kPipeBytes = 4096;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ReportPipe::ReportPipe(const std::string& path) : path_(path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw SystemError("mkfifo " + path);
  // Without O_NONBLOCK the open would wait for the run to open its end.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw SystemError("open " + path);
#ifdef F_SETPIPE_SZ
  fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);  // where it is refused, the run is only held further ahead
#endif
}

ReportPipe::~ReportPipe() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

int ReportPipe::ReadRows(int rows, const std::function<bool()>& running) {
  char buf[kPipeBytes];
  while (!closed_ && (rows < 0 || this->rows() < rows)) {
    // Until a writer has opened the pipe, poll reports nothing; once it has closed it, the end.
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) throw SystemError("poll " + path_);
    if (ready > 0) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        lines_ += int(std::count(buf, buf + n, '\n'));
      } else if (n == 0) {
        closed_ = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        throw SystemError("read " + path_);
      }
      continue;
    }
    // Nothing came: a run that ended before it opened its report sends nothing.
    if (ready == 0 && !running()) closed_ = true;
  }
  return this->rows();
}

bool WriteCallsOf(pid_t pid, unsigned long long* calls) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  unsigned long long value = 0;
  while (io >> name >> value)
    if (name == "syscw:") {
      *calls = value;
      return true;
    }
  return false;
}

void WaitUntilEnded(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) throw SystemError("waitid");
}

}  // namespace testing_support
