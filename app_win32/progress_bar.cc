#include "app_win32/progress_bar.h"


#include <chrono>

#include "app_win32/test_seam.h"

namespace win32 {

// The floor between paints is a quarter of a second, not a screen refresh: under Wine a paint
// of the grid costs a good part of that, and at three times its cost apart painting alone would
// make the run a third longer; four paints a second still show the bar moving.
ProgressBar::ProgressBar() : BoundedProgress("TProgressBar") { pace_.SetPaced(std::chrono::milliseconds(250)); }

void ProgressBar::Create(HWND parent) {
  hwnd_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0, 0, 0, parent, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  SetWindowTextW(hwnd_, L"ProgressBar1");
  SendMessageW(hwnd_, PBM_SETRANGE32, 0, Max());
  Show();
}

void ProgressBar::SetMax(int value) {
  BoundedProgress::SetMax(value);
  SendMessageW(hwnd_, PBM_SETRANGE32, 0, Max());
  shown_ = -1;
  Show();
}

void ProgressBar::SetPosition(int value) {
  // Shown at the next paint: under Wine every position given to the control invalidates it
  // through the server, which costs more than a row of the run.
  BoundedProgress::SetPosition(value);
}

void ProgressBar::Show() {
  if (shown_ == Position()) return;
  shown_ = Position();
  SendMessageW(hwnd_, PBM_SETPOS, Position(), 0);
}

void ProgressBar::Paint() {
  using Clock = window::RepaintPace::Clock;
  const Clock::time_point start = Clock::now();
  if (!pace_.Due(start, Position() >= Max())) return;
  Show();
  UpdateWindow(hwnd_);
  if (follower_) follower_();
  // A window that takes no messages for seconds is taken for a hung one and replaced by its
  // ghost; looking at the queue (taking nothing from it) keeps it the window that is painted.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const Clock::time_point end = Clock::now();
  pace_.Painted(start, end);
  TraceLine("paint " + std::to_string(Position()) + " " + std::to_string(Max()) + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()) + " us");
}

}  // namespace win32
