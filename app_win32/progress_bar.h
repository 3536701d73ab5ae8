// ProgressBar1: the common controls' smooth bar with a 32-bit range from 0 to Max; the
// position past Max is kept as Max (repair::BoundedProgress) and shown so. It is the run's
// progress indicator: the run's Repaint paints the bar, and whatever follows the run (the grid).
//
// A paint under Wine costs far more than a row of the run (about 5 ms for the bar, 80 ms for the
// grid), so a Repaint paints only once three times what the last paint cost has passed since it
// ended, and never twice within one screen refresh: painting then takes at most about a quarter
// of the run. The Repaint that completes the bar always paints.
#pragma once

#include <cstdint>
#include <functional>

#include "app_win32/win32_api.h"

#include "repair/repair_run.h"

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
  int paints() const { return paints_; }

 protected:
  void Paint() override;

 private:
  HWND hwnd_ = nullptr;
  std::function<void()> follower_;
  int64_t last_end_ = 0;
  int64_t last_cost_ = 0;
  int paints_ = 0;
  int shown_ = -1;
};

}  // namespace win32
