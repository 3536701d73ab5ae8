// ProgressBar1: a smooth horizontal bar with a 32-bit range from 0 to Max that keeps Position
// within it (a Max below 0 is refused with "TProgressBar property out of range"). It is the
// repair run's progress indicator: the run's Repaint paints the bar, and whatever follows the
// run (the grid), at once.
//
// With a frame interval set (the window sets one screen refresh) the Repaints are paced by
// window::RepaintPace: by the measured cost of the last paint, never sooner than the interval.
#pragma once

#include <cstdint>

#include <QProgressBar>

#include "repair/repair_run.h"
#include "window/repaint_pace.h"

namespace app {

class ProgressBar : public QProgressBar, public repair::BoundedProgress {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent = nullptr);

  void SetPosition(int value) override;
  void SetMax(int value) override;

  // 0: every Repaint paints. Otherwise a Repaint that comes sooner than this after the last one
  // paints nothing, except the one that completes the bar.
  void SetFrameInterval(int milliseconds);
  // A text shown across the bar ("" takes it away): what the window waits for.
  void ShowNotice(const QString& text);
  int paints() const { return pace_.paints(); }
  // Time spent painting for the run, in nanoseconds.
  int64_t paintNanoseconds() const { return pace_.paint_nanoseconds(); }

 Q_SIGNALS:
  // After each forced repaint, for the controls that show the run's progress too.
  void repainted();

 protected:
  void Paint() override;

 private:
  void ShowRange();

  window::RepaintPace pace_;
};

}  // namespace app
