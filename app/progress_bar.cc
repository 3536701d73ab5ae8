/*
 * Mirrors BoundedProgress's Position and Max on the QProgressBar. SetMax shows the change at once,
 * and SetPosition does so only when unpaced. Paced updates wait for Paint, which asks the
 * RepaintPace whether a frame is due, repaints synchronously and records the paint's cost.
 */
#include "app/progress_bar.h"

#include <algorithm>

namespace app {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent), BoundedProgress("TProgressBar") {
  setTextVisible(false);
  setFocusPolicy(Qt::NoFocus);
  ShowRange();
}

void ProgressBar::ShowRange() {
  // A QProgressBar with both ends 0 shows a busy animation; an empty range shows an empty bar.
  const int shown_max = Max() > 0 ? Max() : 1;
  if (maximum() != shown_max) setRange(0, shown_max);
  setValue(Position());
}

void ProgressBar::SetPosition(int value) {
  BoundedProgress::SetPosition(value);
  if (!pace_.paced()) ShowRange();
}

void ProgressBar::SetMax(int value) {
  BoundedProgress::SetMax(value);
  ShowRange();
}

void ProgressBar::ShowNotice(const QString& text) {
  setFormat(text);
  setTextVisible(!text.isEmpty());
  setAlignment(Qt::AlignCenter);
}

void ProgressBar::SetFrameInterval(int milliseconds) {
  // Zero or a negative interval turns pacing off.
  if (milliseconds > 0)
    pace_.SetPaced(std::chrono::milliseconds(milliseconds));
  else
    pace_.SetUnpaced();
}

void ProgressBar::Paint() {
  using Clock = window::RepaintPace::Clock;
  const Clock::time_point start = Clock::now();
  if (!pace_.Due(start, Position() >= Max())) return;
  ShowRange();
  repaint();
  Q_EMIT repainted();
  pace_.Painted(start, Clock::now());
}

}  // namespace app
