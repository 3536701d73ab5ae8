#include "app_win32/progress_bar.h"

#include <chrono>
#include <string>

#include "app_win32/test_seam.h"

namespace win32 {

// The bar and the grid that follows it are paced apart, each by its own cost. The bar (a few
// milliseconds under Wine) is painted four times a second, which shows it moving; the grid
// (tens of milliseconds, up to about 80) once a second at most: at the bar's pace it alone took
// up to a quarter of the run.
ProgressBar::ProgressBar() : BoundedProgress("TProgressBar") {
  pace_.SetPaced(std::chrono::milliseconds(250));
  follower_pace_.SetPaced(std::chrono::milliseconds(1000));
}

void ProgressBar::Create(HWND parent) {
  hwnd_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0, 0, 0, parent, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  SetWindowTextW(hwnd_, L"ProgressBar1");
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  bar_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  SendMessageW(hwnd_, PBM_SETRANGE32, 0, Max());
  Show();
}

void ProgressBar::SetNotice(const std::wstring& text) {
  if (text == notice_) return;
  notice_ = text;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT CALLBACK ProgressBar::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<ProgressBar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg != WM_PAINT || self->notice_.empty()) return CallWindowProcW(self->bar_proc_, hwnd, msg, wp, lp);
  // The bar paints itself into the given device context; the notice goes over it.
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  CallWindowProcW(self->bar_proc_, hwnd, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  RECT rc;
  GetClientRect(hwnd, &rc);
  const HGDIOBJ font = SelectObject(dc, self->font_ ? self->font_ : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, self->notice_.c_str(), int(self->notice_.size()), &rc,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  SelectObject(dc, font);
  EndPaint(hwnd, &ps);
  return 0;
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
  using std::chrono::microseconds;
  const Clock::time_point start = Clock::now();
  const bool completes = Position() >= Max();
  if (!pace_.Due(start, completes)) return;
  Show();
  UpdateWindow(hwnd_);
  // A window that takes no messages for seconds is taken for a hung one and replaced by its
  // ghost; looking at the queue (taking nothing from it) keeps it the window that is painted.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const Clock::time_point bar_end = Clock::now();
  pace_.Painted(start, bar_end);
  std::string follower;
  if (follower_ && follower_pace_.Due(bar_end, completes)) {
    follower_();
    const Clock::time_point end = Clock::now();
    follower_pace_.Painted(bar_end, end);
    follower = ", the grid " + std::to_string(std::chrono::duration_cast<microseconds>(end - bar_end).count()) + " us";
  }
  TraceLine("paint " + std::to_string(Position()) + " " + std::to_string(Max()) + " " +
            std::to_string(std::chrono::duration_cast<microseconds>(bar_end - start).count()) + " us" + follower);
}

}  // namespace win32
