// ProgressBar1: a smooth horizontal bar with a 32-bit range from 0 to Max that keeps Position
// within it (a Max below 0 is refused with "TProgressBar property out of range"). It is the
// repair run's progress indicator: the run's Repaint paints the bar, and whatever follows the
// run (the grid), at once.
//
// Painting the bar and the grid costs more than a row of the run, so with a frame interval set
// (the window sets one screen refresh) a Repaint paints only when the interval has passed since
// the last paint, and when painting took long, only after twelve times what it took: painting
// then takes at most about a thirteenth of the run. The Repaint that completes the bar always paints.
#pragma once

#include <cstdint>

#include <QElapsedTimer>
#include <QProgressBar>

#include "repair/repair_run.h"

namespace app {

class ProgressBar : public QProgressBar, public repair::BoundedProgress {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent = nullptr);

  void SetPosition(int value) override;
  void SetMax(int value) override;

  // 0: every Repaint paints. Otherwise a Repaint that comes sooner than this after the last one
  // paints nothing, except the one that completes the bar.
  void SetFrameInterval(int milliseconds) { frame_interval_ms_ = milliseconds; }
  int paints() const { return paints_; }
  // Time spent painting for the run, in nanoseconds.
  int64_t paintNanoseconds() const { return paint_ns_; }

 Q_SIGNALS:
  // After each forced repaint, for the controls that show the run's progress too.
  void repainted();

 protected:
  void Paint() override;

 private:
  void ShowRange();

  int frame_interval_ms_ = 0;
  int64_t last_paint_cost_ns_ = 0;
  int64_t paint_ns_ = 0;
  QElapsedTimer since_paint_;
  int paints_ = 0;
};

}  // namespace app
