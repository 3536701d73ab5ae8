#include "app/progress_bar.h"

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
  ShowRange();
}

void ProgressBar::SetMax(int value) {
  BoundedProgress::SetMax(value);
  ShowRange();
}

void ProgressBar::Paint() {
  const bool complete = Position() >= Max();
  if (frame_interval_ms_ > 0 && since_paint_.isValid() && !complete &&
      since_paint_.elapsed() < frame_interval_ms_)
    return;
  since_paint_.start();
  ++paints_;
  repaint();
  emit repainted();
}

}  // namespace app
