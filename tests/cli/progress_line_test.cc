// The run's progress line on a clock of the test's own and an output that records each write:
// one write a line, the pause between redraws counted from the end of the last one (a slow
// console takes its time from the pause, not from the run), the time left from rows per second,
// and plain lines when the output is not a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/progress_line.h"

namespace {

using Clock = cli::ProgressLine::Clock;
using std::chrono::milliseconds;

struct Write {
  std::string text;
  Clock::time_point start, end;
};

// A run of `rows` rows `per_row` apart on an output each write of which takes `write_takes`.
std::vector<Write> RunRows(bool terminal, int rows, milliseconds per_row, milliseconds write_takes) {
  Clock::time_point now{};
  std::vector<Write> writes;
  {
    cli::ProgressLine::Output out;
    out.terminal = terminal;
    out.now = [&] { return now; };
    out.write = [&](const std::string& text) {
      const Clock::time_point start = now;
      now += write_takes;
      writes.push_back({text, start, now});
    };
    cli::ProgressLine progress(out);
    progress.SetMax(rows);
    for (int i = 1; i <= rows; ++i) {
      now += per_row;
      progress.SetPosition(i);
      progress.Repaint();
    }
  }
  return writes;
}

TEST(ProgressLine, OnATerminalEachRedrawIsOneWriteAPauseAfterTheLast) {
  struct Case {
    const char* name;
    milliseconds write_takes;
  };
  for (const Case& c : {Case{"a quick terminal", milliseconds(0)}, Case{"a console slower than the pause", milliseconds(150)}}) {
    SCOPED_TRACE(c.name);
    const std::vector<Write> writes = RunRows(true, 2000, milliseconds(1), c.write_takes);
    ASSERT_GE(writes.size(), 2u);
    for (size_t i = 0; i + 1 < writes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(writes[i].text.rfind("\r[", 0), 0u) << writes[i].text;
      EXPECT_NE(writes[i].text.find(" rows"), std::string::npos) << writes[i].text;
      if (i > 0 && i + 2 < writes.size()) {
        EXPECT_GE(writes[i].start - writes[i - 1].end, cli::ProgressLine::kPause);
      }
    }
    // Redrawing takes a tenth of the run at most, whatever a write takes (the first and the
    // last are drawn whenever they come).
    milliseconds writing{0};
    for (const Write& w : writes) writing += std::chrono::duration_cast<milliseconds>(w.end - w.start);
    const milliseconds total = milliseconds(2000) + writing;
    EXPECT_LE(writing.count() * 10, total.count() + 10 * 2 * c.write_takes.count()) << writes.size() << " writes";
    EXPECT_NE(writes.back().text.find("2000/2000 rows"), std::string::npos) << writes.back().text;
    EXPECT_EQ(writes.back().text.back(), '\n');
  }
}

TEST(ProgressLine, TheTimeLeftComesFromRowsPerSecond) {
  // 100 rows a second: at row p of 6000, (6000 - p) / 100 seconds left.
  const std::vector<Write> writes = RunRows(true, 6000, milliseconds(10), milliseconds(0));
  int checked = 0;
  for (const Write& w : writes) {
    int pos = 0, max = 0, rate = 0, minutes = 0, seconds = 0;
    const size_t at = w.text.find("] ");
    ASSERT_NE(at, std::string::npos) << w.text;
    if (std::sscanf(w.text.c_str() + at + 2, "%d/%d rows  %d rows/s  %d:%d left", &pos, &max, &rate, &minutes, &seconds) != 5)
      continue;
    EXPECT_EQ(rate, 100) << w.text;
    EXPECT_EQ(minutes * 60 + seconds, (6000 - pos + 50) / 100) << w.text;  // to the nearest second
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(ProgressLine, ElsewhereAPlainLineAtEveryTenth) {
  const std::vector<Write> writes = RunRows(false, 1000, milliseconds(1), milliseconds(5));
  ASSERT_EQ(writes.size(), 10u);
  for (size_t i = 0; i < writes.size(); ++i) {
    const int tenth = int(i) + 1;
    EXPECT_EQ(writes[i].text, std::to_string(tenth * 100) + "/1000 rows (" + std::to_string(tenth * 10) + "%)\n");
  }
}

}  // namespace
