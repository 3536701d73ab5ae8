// corrigexml.exe [--backup DIR] [--base DIR] [--year YEAR]: the window of the NFe table repair
// on Win32. Start-up: the common controls, the table password prompt, the main window with its
// components (no table opened, hidden), the edits' texts from the command line, then the
// message loop, showing the window as the process was asked to; every ordinary end exits with 0.
#include "app_win32/win32_api.h"
#include <shellapi.h>

#include <string>
#include <vector>

#include "app_win32/form1.h"
#include "app_win32/message_boxes.h"
#include "app_win32/password_dialog.h"
#include "app_win32/test_seam.h"
#include "app_win32/wide_text.h"
#include "tables/session.h"
#include "window/start_options.h"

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

// The arguments after the program's name, UTF-8.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) args.push_back(win32::Utf8(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  tables::SetPasswordProvider(win32::WindowPasswordProvider());

  win32::TForm1 Form1;
  win32::Guarded([&] { Form1.Create(); });
  if (!Form1.hwnd()) return 0;
  // The edits' texts from the command line; what cannot be read is shown once the window is up.
  const window::StartOptions options = window::ParseStartOptions(Arguments());
  if (options.backup) SetWindowTextW(Form1.eDirBackup, win32::Wide(*options.backup).c_str());
  if (options.base) SetWindowTextW(Form1.edirBaseRavelo, win32::Wide(*options.base).c_str());
  if (options.year) SetWindowTextW(Form1.eAnoTabela, win32::Wide(*options.year).c_str());
  const int show = StartShow();
  ShowWindow(Form1.hwnd(), show);
  UpdateWindow(Form1.hwnd());
  win32::TraceLine("shown " + std::string(show == SW_SHOWMAXIMIZED ? "maximised" : show == SW_SHOWMINNOACTIVE ? "minimised" : "normal") +
                   (GetForegroundWindow() == Form1.hwnd() ? " active" : " inactive") +
                   (IsIconic(Form1.hwnd()) ? " iconic" : "") + (IsZoomed(Form1.hwnd()) ? " zoomed" : ""));
  if (!options.error.empty())
    win32::ShowErrorBox(win32::Wide(options.error + "\n\n" + window::StartOptionsUsage()));
  else if (options.help)
    win32::ShowPlainMessage(win32::Wide(window::StartOptionsUsage()));

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The dialog keys (Tab, Shift+Tab, Enter on a focused button, the arrows between buttons)
    // within the main window; the grid and its cell editor take the keys they keep.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root == Form1.hwnd() && IsDialogMessageW(root, &msg)) {
      Form1.NoteFocus();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    Form1.NoteFocus();
  }
  return 0;
}
