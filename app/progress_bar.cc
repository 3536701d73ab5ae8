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
  if (frame_interval_ms_ == 0) ShowRange();
}

void ProgressBar::SetMax(int value) {
  BoundedProgress::SetMax(value);
  ShowRange();
}

void ProgressBar::Paint() {
  constexpr int64_t kPaintShare = 12;
  const bool complete = Position() >= Max();
  const int64_t wait_ns = std::max<int64_t>(int64_t(frame_interval_ms_) * 1000000, kPaintShare * last_paint_cost_ns_);
  if (frame_interval_ms_ > 0 && since_paint_.isValid() && !complete && since_paint_.nsecsElapsed() < wait_ns) return;
  since_paint_.start();
  ++paints_;
  ShowRange();
  repaint();
  Q_EMIT repainted();
  last_paint_cost_ns_ = since_paint_.nsecsElapsed();
  paint_ns_ += last_paint_cost_ns_;
}

}  // namespace app
