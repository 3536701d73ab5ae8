// How far a child process of corrigexml-cli has got, for tests that stop a run at a point of its
// work rather than after a time (POSIX). ReportPipe: the run's --report as a named pipe that the
// test reads. The run writes its report a stdio buffer at a time and
// blocks once the pipe is full, so it gets at most a pipe and a buffer ahead of the rows the test
// has read, and cannot end before the test has taken its whole report: a stop that the test
// sends when it has seen enough rows always finds the run still running, however loaded the
// machine is.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testing_support {

class ReportPipe {
 public:
  // Makes the pipe at `path` (which must not exist) and opens its reading end.
  explicit ReportPipe(const std::string& path);
  ReportPipe(const ReportPipe&) = delete;
  ~ReportPipe();
  const std::string& path() const { return path_; }
  // Reads until the report has given `rows` row lines, the run has closed it, or `running`
  // says the run has ended without opening it; returns the row lines read so far.
  int ReadRows(int rows, const std::function<bool()>& running);
  // Reads the rest, until the run has closed the report or ended.
  int ReadToEnd(const std::function<bool()>& running) { return ReadRows(-1, running); }
  // Whole row lines read so far (the heading is not one).
  int rows() const { return lines_ > 0 ? lines_ - 1 : 0; }
  bool closed() const { return closed_; }

 private:
  std::string path_;
  int fd_ = -1;
  int lines_ = 0;
  bool closed_ = false;
};

// The write calls a running (or ended but not yet reaped) process has made, from
// /proc/<pid>/io; false where the system does not count them.
bool WriteCallsOf(pid_t pid, unsigned long long* calls);
// Waits until the child `pid` has ended, leaving it to be reaped (its counts stay readable).
void WaitUntilEnded(pid_t pid);

}  // namespace testing_support
