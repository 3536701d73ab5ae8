// corrigexml.exe: the window of the NFe table repair on Win32. Start-up: the common controls,
// the table password prompt, the main window with its components (no table opened, hidden),
// then the message loop, showing the window as the process was asked to; every ordinary end
// exits with 0.
#include "app_win32/win32_api.h"

#include "app_win32/form1.h"
#include "app_win32/message_boxes.h"
#include "app_win32/password_dialog.h"
#include "tables/session.h"

namespace {

// The start request of the process: maximised, minimised without activation, or normal.
int StartShow() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  if (!(si.dwFlags & STARTF_USESHOWWINDOW)) return SW_SHOWNORMAL;
  switch (si.wShowWindow) {
    case SW_SHOWMAXIMIZED:
      return SW_SHOWMAXIMIZED;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      return SW_SHOWMINNOACTIVE;
    default:
      return SW_SHOWNORMAL;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  tables::SetPasswordProvider(win32::WindowPasswordProvider());

  win32::TForm1 Form1;
  win32::Guarded([&] { Form1.Create(); });
  if (!Form1.hwnd()) return 0;
  ShowWindow(Form1.hwnd(), StartShow());
  UpdateWindow(Form1.hwnd());

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The dialog keys (Tab, Shift+Tab, Enter on a focused button, the arrows between buttons)
    // within the main window; the grid and its cell editor take the keys they keep.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root == Form1.hwnd() && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
