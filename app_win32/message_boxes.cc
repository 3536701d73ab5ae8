/*
 * Shows every modal box through ShowBox, which traces the text and the button pressed and records
 * when the box closed. The owner is the thread's active window when enabled, else the main window
 * set by SetMainWindow while it still exists, else none. Once SetClosing has been called, failures
 * are traced and dropped instead of shown.
 */
#include "app_win32/message_boxes.h"

#include "app_win32/application_title.h"
#include "app_win32/test_seam.h"
#include "app_win32/wide_text.h"
#include "window/failure_text.h"
#include "window/texts.h"

namespace win32 {

namespace {

HWND g_main_window = nullptr;
bool g_closing = false;
std::chrono::steady_clock::time_point g_box_closed;

int ShowBox(const std::wstring& text, UINT style) {
  const std::wstring title = ApplicationTitle();
  TraceLine("box " + Utf8(text));
  // MB_APPLMODAL disables the owner while the box is up.
  const int pressed = MessageBoxW(BoxOwner(), text.c_str(), title.c_str(), style | MB_APPLMODAL | MB_SETFOREGROUND);
  g_box_closed = std::chrono::steady_clock::now();
  TraceLine(pressed == IDOK ? "box closed OK" : "box closed Cancel");
  return pressed;
}

}  // namespace

std::chrono::steady_clock::time_point LastBoxClosed() { return g_box_closed; }

void SetMainWindow(HWND window) { g_main_window = window; }
HWND MainWindow() { return g_main_window; }

HWND BoxOwner() {
  // A disabled active window is passed over in favour of the main window.
  HWND active = GetActiveWindow();  // of this thread only
  if (active && IsWindowEnabled(active)) return active;
  return g_main_window && IsWindow(g_main_window) ? g_main_window : nullptr;
}

void ShowErrorBox(const std::wstring& text) { ShowBox(text, MB_OK | MB_ICONERROR); }

void SetClosing() { g_closing = true; }

void ShowFailure(std::exception_ptr failure) {
  if (g_closing) {
    TraceLine("failure dropped: the window is closing");
    return;
  }
  // Silent aborts never show a box.
  if (window::IsSilentAbort(failure)) return;
  ShowErrorBox(Wide(window::ErrorBoxTextOf(failure)));
}

void ShowPlainMessage(const std::wstring& text) { ShowBox(text, MB_OK); }

bool ConfirmDeleteRecord() {
  return ShowBox(Wide(window::text::kDeleteRecord), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void WindowMessageBox::Show(const std::string& text) {
ShowPlainMessage(Wide(text)); }

}  // namespace win32
