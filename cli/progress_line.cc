/*
 * Paint, which the BoundedProgress base calls, reads Position and Max, notes the time and position
 * of the first paint, and then either prints a plain line at each new tenth or redraws the bar
 * that TerminalLine builds. Each redraw waits for pause_, measured from the end of the last write.
 * The destructor ends the line of a bar that never reached its total.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace cli {

ProgressLine::ProgressLine(Output out) : BoundedProgress("TTerminalProgress"), out_(std::move(out)) {}

ProgressLine::~ProgressLine() {
  if (out_.terminal && drawn_ && !finished_) out_.write("\n");
}

std::string ProgressLine::TerminalLine(int pos, int max, Clock::time_point now) const {
  const double secs = std::chrono::duration<double>(now - start_).count();
  // The rate counts only rows since the first paint: starting at row 100 and at row 400 three
  // seconds later gives 100 rows/s.
  const double rate = secs > 0 ? (pos - start_pos_) / secs : 0;
  constexpr int kWidth = 30;
  // Widened to 64 bits so that pos times 30 cannot overflow; pos 5 of max 20 fills 5*30/20 = 7
  // cells.
  const int filled = int(int64_t(pos) * kWidth / max);
  char line[160];
  int n = std::snprintf(line, sizeof line, "\r[%.*s%*s] %d/%d rows", filled, "##############################",
                        kWidth - filled, "", pos, max);
  if (rate > 0 && n > 0 && size_t(n) < sizeof line) {
    const long left = long((max - pos) / rate + 0.5);
    n += std::snprintf(line + n, sizeof line - size_t(n), "  %.0f rows/s  %02ld:%02ld left ", rate, left / 60, left % 60);
  }
  // snprintf returns the length it would have written, so the count is clamped to the buffer less
  // its terminator.
  return std::string(line, n > 0 ? std::min(size_t(n), sizeof line - 1) : 0);
}

void ProgressLine::Paint() {
  const int pos = Position(), max = Max();
  // No total means no bar; this also keeps TerminalLine from dividing by zero.
  if (max <= 0) return;
  const Clock::time_point now = out_.now();
  if (!started_) {
    started_ = true;
    start_ = now;
    start_pos_ = pos;
  }
  if (!out_.terminal) {
    const int tenth = int(int64_t(pos) * 10 / max);
    if (tenth > last_tenth_) {
      last_tenth_ = tenth;
      out_.write(std::to_string(pos) + "/" + std::to_string(max) + " rows (" + std::to_string(tenth * 10) + "%)\n");
    }
    return;
  }
  // The line that completes the bar is drawn even inside the pause, and nothing is drawn after it.
  if (finished_ || (pos != max && drawn_ && now - last_end_ < pause_)) return;
  std::string line = TerminalLine(pos, max, now);
  if (pos == max) {
    // The bar is complete: its line ends before anything else is printed.
    line += "\n";
    finished_ = true;
  }
  drawn_ = true;
  out_.write(line);
  last_end_ = out_.now();
  // Nine times as long as the write took, a tenth of the time at most goes to redrawing.
  pause_ = std::max<Clock::duration>(kPause, 9 * (last_end_ - now));
}

void WriteToStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace cli
