// ProgressBar1: the common controls' smooth bar with a 32-bit range from 0 to Max; the
// position past Max is kept as Max (repair::BoundedProgress) and shown so. It is the run's
// progress indicator: the run's Repaint paints the bar, and whatever follows the run (the grid).
//
// A paint under Wine costs far more than a row of the run (about 5 ms for the bar, 80 ms for the
// grid): Repaint paints the bar at window::RepaintPace's pace, at most four times a second, and
// the grid at a pace of its own, at most once a second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  // A text drawn across the bar ("" takes it away): what the window waits for.
  void SetNotice(const std::wstring& text);
  const std::wstring& notice() const { return notice_; }
  // The window's font, for the notice.
  void SetFont(HFONT font) { font_ = font; }
  // Painted with the bar at every paint of the run.
  void SetFollower(std::function<void()> follower) { follower_ = std::move(follower); }
  int paints() const { return pace_.paints(); }

 protected:
  void Paint() override;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  WNDPROC bar_proc_ = nullptr;
  std::wstring notice_;
  HFONT font_ = nullptr;
  std::function<void()> follower_;
  window::RepaintPace pace_;
  window::RepaintPace follower_pace_;
  int shown_ = -1;
};

}  // namespace win32
