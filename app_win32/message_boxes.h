// The application's modal boxes: the standard error box through which every failure reaches the
// operator (stop icon), the plain message box that closes a repair run (no icon), and the grid's
// "Delete record?". Each has the application title as its caption and is owned by the active
// window of the application (the main window when none is active), which it disables while up.
#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "app_win32/win32_api.h"

#include "repair/repair_run.h"

namespace win32 {

void SetMainWindow(HWND window);
HWND MainWindow();
HWND BoxOwner();

void ShowErrorBox(const std::wstring& text);
// When the last box closed (for the tests' measure of what follows it).
std::chrono::steady_clock::time_point LastBoxClosed();
// The window is closing: failures from now on (an operation given up by the close) show no box.
void SetClosing();
// The error box for a failure (window::ErrorBoxTextOf); nothing for a silent abort.
void ShowFailure(std::exception_ptr failure);
// One "OK", the default button; Esc and the close box close it too.
void ShowPlainMessage(const std::wstring& text);
// "Delete record?" with "OK" and "Cancel"; true for OK.
bool ConfirmDeleteRecord();

// Runs f, showing in the error box whatever it throws: no exception may cross a window
// procedure's frame back into the system.
template <class F>
void Guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    ShowFailure(std::current_exception());
  }
}

class WindowMessageBox : public repair::MessageBox {
 public:
  void Show(const std::string& text) override;
};

}  // namespace win32
