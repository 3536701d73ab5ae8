// ProgressBar1: a smooth horizontal bar with a 32-bit range from 0 to Max that keeps Position
// within it (a Max below 0 is refused with "TProgressBar property out of range"). It is the
// repair run's progress indicator: the run's Repaint paints the bar, and whatever follows the
// run (the grid), at once; at most once per frame interval when one is set.
#pragma once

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

 signals:
  // After each forced repaint, for the controls that show the run's progress too.
  void repainted();

 protected:
  void Paint() override;

 private:
  void ShowRange();

  int frame_interval_ms_ = 0;
  QElapsedTimer since_paint_;
  int paints_ = 0;
};

}  // namespace app
