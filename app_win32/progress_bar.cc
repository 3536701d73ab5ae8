#include "app_win32/progress_bar.h"


#include <algorithm>

#include "app_win32/test_seam.h"

namespace win32 {

namespace {

int64_t Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

int64_t TicksPerSecond() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

}  // namespace

ProgressBar::ProgressBar() : BoundedProgress("TProgressBar") {}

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
  static const int64_t per_second = TicksPerSecond();
  const int64_t now = Ticks();
  const bool complete = Position() >= Max();
  const int64_t frame = per_second / 60;
  if (!complete && paints_ > 0 && now - last_end_ < std::max(frame, 3 * last_cost_)) return;
  Show();
  UpdateWindow(hwnd_);
  if (follower_) follower_();
  // A window that takes no messages for seconds is taken for a hung one and replaced by its
  // ghost; looking at the queue (taking nothing from it) keeps it the window that is painted.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  last_end_ = Ticks();
  last_cost_ = last_end_ - now;
  ++paints_;
  TraceLine("paint " + std::to_string(Position()) + " " + std::to_string(Max()) + " " +
            std::to_string(last_cost_ * 1000000 / per_second) + " us");
}

}  // namespace win32
