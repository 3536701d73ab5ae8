// ProgressBar1: the common controls' smooth bar with a 32-bit range from 0 to Max; the
// position past Max is kept as Max (repair::BoundedProgress) and shown so. It is the run's
// progress indicator: the run's Repaint paints the bar, and whatever follows the run (the grid).
//
// A paint under Wine costs far more than a row of the run (about 5 ms for the bar, 80 ms for the
// grid): Repaint paints at window::RepaintPace's pace, and at most four times a second.
#pragma once

#include <cstdint>
#include <functional>

#include "app_win32/win32_api.h"

#include "repair/repair_run.h"
#include "window/repaint_pace.h"

namespace win32 {

class ProgressBar : public repair::BoundedProgress {
 public:
  ProgressBar();
  void Create(HWND parent);
  HWND hwnd() const { return hwnd_; }

  void SetPosition(int value) override;
  void SetMax(int value) override;
  // Gives the control the kept position (painted when messages are processed again).
  void Show();
  // Painted with the bar at every paint of the run.
  void SetFollower(std::function<void()> follower) { follower_ = std::move(follower); }
  int paints() const { return pace_.paints(); }

 protected:
  void Paint() override;

 private:
  HWND hwnd_ = nullptr;
  std::function<void()> follower_;
  window::RepaintPace pace_;
  int shown_ = -1;
};

}  // namespace win32
