// The run's progress at the console. On a terminal: one line redrawn in place with a bar, rows
// done of total, rows per second and the time left at that rate, at most ten times a second,
// counted from the end of the last redraw and longer after a slow one, so that a slow console
// (Wine's takes tens of milliseconds a line) spends a tenth of the run at most. Elsewhere: a
// plain line at every tenth of the way. Each line goes out in one write.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "repair/repair_run.h"

namespace cli {

class ProgressLine : public repair::BoundedProgress {
 public:
  using Clock = std::chrono::steady_clock;
  struct Output {
    bool terminal = false;
    std::function<void(const std::string&)> write;  // one call a line
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };
  explicit ProgressLine(Output out);
  ~ProgressLine() override;

  static constexpr std::chrono::milliseconds kPause{100};

 protected:
  void Paint() override;

 private:
  std::string TerminalLine(int pos, int max, Clock::time_point now) const;

  Output out_;
  bool drawn_ = false;
  bool finished_ = false;
  bool started_ = false;
  int last_tenth_ = 0;
  int start_pos_ = 0;
  Clock::time_point start_, last_end_;
  Clock::duration pause_ = kPause;
};

// Writes to stderr in one call.
void WriteToStderr(const std::string& text);

}  // namespace cli
