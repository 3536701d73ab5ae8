#include "app_win32/db_memo.h"

#include <string>

#include "app_win32/test_seam.h"

namespace win32 {

namespace {
// Posted after discarded input: the tests read what the memo then holds.
constexpr UINT kTraceText = WM_APP + 20;
}  // namespace

DBMemo::DBMemo(tables::TDataSource& source) : source_(source) {
  // Each change of the source's current row empties the memo again: it has nothing to show.
  // (Not by asking the control what it holds: a run moves the source at every row, and a
  // message to the control at every row is work the run need not do.)
  subscription_ = source_.Subscribe([this](tables::DataEvent e) {
    if (hwnd_ && e == tables::DataEvent::kScrolled && may_hold_text_) {
      may_hold_text_ = false;
      SetWindowTextW(hwnd_, L"");
    }
  });
}

DBMemo::~DBMemo() { source_.Unsubscribe(subscription_); }

void DBMemo::Create(HWND parent) {
  hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                              ES_WANTRETURN,
                          0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  edit_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
}

LRESULT CALLBACK DBMemo::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<DBMemo*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SETTEXT:
      if (lp && *reinterpret_cast<const wchar_t*>(lp)) self->may_hold_text_ = true;
      break;
    case WM_CHAR:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_UNDO:
    case EM_REPLACESEL:
    case WM_IME_CHAR:
      PostMessageW(hwnd, kTraceText, 0, 0);
      return 0;
    case kTraceText:
      TraceLine("memo text " + std::to_string(GetWindowTextLengthW(hwnd)));
      return 0;
    case WM_KEYDOWN:
      // Delete and Ctrl+Delete erase without a WM_CHAR; Shift+Insert pastes without a WM_PASTE.
      if (wp == VK_DELETE) return 0;
      if (wp == VK_INSERT && GetKeyState(VK_SHIFT) < 0) {
        PostMessageW(hwnd, kTraceText, 0, 0);
        return 0;
      }
      break;
    case WM_CONTEXTMENU:
      // The edit's own menu cuts, pastes and undoes without those messages: no menu.
      return 0;
    case WM_GETDLGCODE: {
      // The arrows move the caret; Tab goes to the next control, Enter to nothing.
      LRESULT code = CallWindowProcW(self->edit_proc_, hwnd, msg, wp, lp);
      return code & ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
    }
    default:
      break;
  }
  return CallWindowProcW(self->edit_proc_, hwnd, msg, wp, lp);
}

}  // namespace win32
