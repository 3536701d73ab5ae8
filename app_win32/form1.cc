/*
 * The main window builds its child controls, lays them out at the screen's DPI, routes messages,
 * runs the repair from Button1 and closes, even in the middle of a wait for a table lock. Create
 * must run first: Proc ties the HWND to this object at WM_NCCREATE, then the controls are made,
 * placed, and the lock-wait notice is attached last. Button1Click sets running_, and a scope guard
 * clears it, drops queued input and refreshes the grid. While a lock is awaited, ShowWaiting pumps
 * messages but lets through only Button2, Alt+F4 and non-input messages. close_asked_ turns the
 * close into one that WaitEnded posts later.
 */
#include "app_win32/form1.h"


#include <algorithm>

#include "app_win32/message_boxes.h"
#include "app_win32/panel.h"
#include "app_win32/test_seam.h"
#include "app_win32/wide_text.h"
#include "window/texts.h"
#include "window/window_actions.h"

namespace win32 {

namespace {

constexpr wchar_t kClass[] = L"TForm1";
// These sizes are design units passed through WindowScale::Px; kBevel alone is used as raw pixels
// in LayOut.
constexpr int kClientWidth = 871;
constexpr int kClientHeight = 372;
constexpr int kPanelHeight = 126;
constexpr int kMemoHeight = 139;
constexpr int kBevel = 1;
constexpr int kProgressHeight = 16;
// The ids come back in WM_COMMAND's low word, and OnCommand picks the click handler from them.
constexpr int kButton1Id = 1001;
constexpr int kButton2Id = 1002;
// Posted when the wait for a table lock that a close gave up is over.
constexpr UINT kCloseAfterWait = WM_APP + 10;
// WS_CLIPCHILDREN keeps the form's own painting off its children; WS_EX_CONTROLPARENT lets
// dialog-style keyboard navigation descend into the children, including Panel1's.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

// A rectangle in design units, scaled when it is placed.
struct Design {
  int left, top, width, height;
};

// Controls start at zero size, and LayOut places them; id becomes the control's command
// identifier, 0 for those whose commands are ignored.
HWND Child(const wchar_t* cls, const std::wstring& text, DWORD style, DWORD ex_style, HWND parent, int id = 0) {
  return CreateWindowExW(ex_style, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// All four values go through Px, so position and size scale together.
void Place(HWND hwnd, const WindowScale& s, Design d) {
  MoveWindow(hwnd, s.Px(d.left), s.Px(d.top), s.Px(d.width), s.Px(d.height), TRUE);
}

// A label sizes itself to its text (no caption wraps); it keeps its place and never becomes
// narrower than designed.
void PlaceLabel(HWND hwnd, const WindowScale& s, Design d) {
  const std::wstring text = WindowText(hwnd);
  // For example, Label3 is designed 19 units wide; if its caption measures wider, it grows to the
  // right from the same left edge.
  const int width = std::max(s.Px(d.width), s.TextWidth(text.c_str()));
  MoveWindow(hwnd, s.Px(d.left), s.Px(d.top), width, std::max(s.Px(d.height), s.text_height()), TRUE);
}

}  // namespace

// The buffer has room for the terminator GetWindowTextW writes, and resizing to the returned count
// drops it; an empty text yields an empty string.
std::wstring WindowText(HWND hwnd) {
  std::wstring text(size_t(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(hwnd, &text[0], int(text.size()))));
  return text;
}

TForm1::TForm1() = default;

TForm1::~TForm1() {
  // The notice holds this form as its LockWaitFace, so it goes before the window; IsWindow skips
  // the destroy when Close already did it.
  lock_wait_.reset();
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void TForm1::Create() {
  // The class is registered once per process, on the first Create; if it is missing,
  // CreateWindowExW returns null and Create throws.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    wc.hIconSm = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  scale_.SetDpi(ScreenDpi());
  RECT rc{0, 0, scale_.Px(kClientWidth), scale_.Px(kClientHeight)};
  // The scaled client size grows here to the outer window size, adding the frame and caption for
  // these styles.
  AdjustWindowRectEx(&rc, kStyle, FALSE, kExStyle);
  // poDefaultPosOnly: the window system chooses where it first stands.
  hwnd_ = CreateWindowExW(kExStyle, kClass, Wide(window::text::kCaption).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                          rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) throw std::runtime_error("The main window cannot be created.");
  // Controls need hwnd_ as parent, LayOut needs the controls, and the lock-wait notice needs the
  // finished form, so this order is required.
  CreateControls();
  LayOut();
  SetMainWindow(hwnd_);
  lock_wait_ = std::make_unique<window::LockWaitNotice>(static_cast<window::LockWaitFace&>(*this));
}

void TForm1::CreateControls() {
  // Creation order is the tab order: DBGrid1, DBMemo1, then inside Panel1 the edits and buttons.
  DBGrid1.Create(hwnd_);
  DBMemo1.Create(hwnd_);
  Panel1 = CreatePanel(hwnd_);
  SetWindowTextW(Panel1, L"");
  using namespace window::text;
  eDirBackup = Child(L"EDIT", Wide(kDefaultBackupDir), WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, Panel1);
  edirBaseRavelo = Child(L"EDIT", Wide(kDefaultBaseDir), WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, Panel1);
  eAnoTabela = Child(L"EDIT", Wide(kDefaultYear), WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, Panel1);
  ProgressBar1.Create(Panel1);
  Button1 = Child(L"BUTTON", Wide(kButton1), WS_TABSTOP | BS_PUSHBUTTON, 0, Panel1, kButton1Id);
  Button2 = Child(L"BUTTON", Wide(kButton2), WS_TABSTOP | BS_PUSHBUTTON, 0, Panel1, kButton2Id);
  Label1 = Child(L"STATIC", Wide(kLabel1), SS_LEFT | SS_NOPREFIX, 0, Panel1);
  Label2 = Child(L"STATIC", Wide(kLabel2), SS_LEFT | SS_NOPREFIX, 0, Panel1);
  Label3 = Child(L"STATIC", Wide(kLabel3), SS_LEFT | SS_NOPREFIX, 0, Panel1);
  Label4 = Child(L"STATIC", Wide(kLabel4), SS_LEFT | SS_NOPREFIX, 0, Panel1);
  // A run processes no messages, so each progress update repaints the grid directly.
  ProgressBar1.SetFollower([this] { DBGrid1.RepaintNow(); });
}

void TForm1::LayOut() {
  const WindowScale& s = scale_;
  for (HWND w : {DBGrid1.hwnd(), DBMemo1.hwnd(), eDirBackup, edirBaseRavelo, eAnoTabela, ProgressBar1.hwnd(), Button1,
                 Button2, Label1, Label2, Label3, Label4})
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(s.font()), FALSE);
  ProgressBar1.SetFont(s.font());
  DBGrid1.SetScale(s);
  RECT rc;
  GetClientRect(hwnd_, &rc);
  const int w = rc.right, h = rc.bottom;
  // The panel sits at the top, the memo at the bottom, and the grid fills the rest: in design
  // units 372 - 126 - 139 = 107. When the window is shorter, the grid's height clamps to 0 and the
  // memo stays at the panel's bottom edge.
  const int panel = s.Px(kPanelHeight), memo = s.Px(kMemoHeight);
  MoveWindow(Panel1, 0, 0, w, panel, TRUE);
  MoveWindow(DBMemo1.hwnd(), 0, std::max(panel, h - memo), w, memo, TRUE);
  MoveWindow(DBGrid1.hwnd(), 0, panel, w, std::max(0, h - panel - memo), TRUE);
  const int bar = s.Px(kProgressHeight);
  // The bar lies along the panel's bottom, inset by the bevel on each side.
  MoveWindow(ProgressBar1.hwnd(), kBevel, panel - kBevel - bar, std::max(0, w - 2 * kBevel), bar, TRUE);
  PlaceLabel(Label1, s, {16, 28, 78, 13});
  PlaceLabel(Label2, s, {16, 63, 67, 13});
  PlaceLabel(Label3, s, {319, 28, 19, 13});
  PlaceLabel(Label4, s, {40, 8, 725, 13});
  Place(eDirBackup, s, {16, 43, 297, 21});
  Place(edirBaseRavelo, s, {16, 78, 297, 21});
  Place(eAnoTabela, s, {319, 43, 50, 21});
  Place(Button1, s, {504, 56, 75, 25});
  Place(Button2, s, {600, 56, 75, 25});
  TraceControls();
}

void TForm1::TraceControls() {
  const std::pair<const char*, HWND> controls[] = {
      {"DBGrid1", DBGrid1.hwnd()}, {"DBMemo1", DBMemo1.hwnd()},   {"eDirBackup", eDirBackup},
      {"edirBaseRavelo", edirBaseRavelo}, {"eAnoTabela", eAnoTabela}, {"Button1", Button1},
      {"Button2", Button2}};
  for (const auto& [name, hwnd] : controls) {
    RECT r;
    GetWindowRect(hwnd, &r);
    // The screen rectangle becomes client coordinates of the form; RECT is treated as two POINTs.
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    TraceLine(std::string("control ") + name + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
              std::to_string(r.right) + " " + std::to_string(r.bottom));
  }
}

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE brings the `this` passed to CreateWindowExW; messages before it find no user data
  // and go to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  bool handled = false;
  // If Guarded returns without Handle having finished, the message is answered 0.
  Guarded([&] {
    result = self->Handle(msg, wp, lp);
    handled = true;
  });
  return handled ? result : 0;
}

LRESULT TForm1::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      // WM_SIZE can arrive before CreateControls has made the panel; layout waits until then.
      if (Panel1) {
        TraceLine(std::string("size ") +
                  (wp == SIZE_MINIMIZED ? "minimised" : wp == SIZE_MAXIMIZED ? "maximised" : "restored") + " " +
                  std::to_string(LOWORD(lp)) + " " + std::to_string(HIWORD(lp)));
        LayOut();
        DBGrid1.KeepCurrentInView();
      }
      return 0;
    case WM_COMMAND:
      OnCommand(wp, lp);
      return 0;
    case WM_NOTIFY:
      if (reinterpret_cast<NMHDR*>(lp)->hwndFrom == DBGrid1.hwnd())
        return DBGrid1.OnNotify(reinterpret_cast<NMHDR*>(lp));
      return 0;
    case WM_ACTIVATE:
      // On deactivation the focused child is remembered; on activation or WM_SETFOCUS it gets the
      // focus back, or the grid does when there is none or it is gone.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) focus_ = focus;
      } else {
        SetFocus(focus_ && IsWindow(focus_) ? focus_ : DBGrid1.hwnd());
      }
      return 0;
    case WM_SETFOCUS:
      SetFocus(focus_ && IsWindow(focus_) ? focus_ : DBGrid1.hwnd());
      return 0;
    case WM_DPICHANGED: {
      // HIWORD(wp) is the new DPI and lp the suggested window rectangle; LayOut is called
      // explicitly because an unchanged size sends no WM_SIZE.
      scale_.SetDpi(HIWORD(wp));
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut();
      return 0;
    }
    case WM_CLOSE:
      Close();
      return 0;
    // This is posted by WaitEnded after a close asked during a wait; the window goes without
    // writing the pending row.
    case kCloseAfterWait:
      TraceLine("close");
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

void TForm1::OnCommand(WPARAM wp, LPARAM) {
  if (HIWORD(wp) != BN_CLICKED) return;
  // During a wait for a table lock "Sair" still acts (it gives the wait up).
  if (running_ && !(lock_wait_->waiting() && LOWORD(wp) == kButton2Id)) return;
  if (LOWORD(wp) == kButton1Id) Button1Click();
  if (LOWORD(wp) == kButton2Id) Button2Click();
}

void TForm1::Button1Click() {
  // An open cell editor's text is stored first; window::RunRepairFromWindow then writes the
  // pending row before the run.
  DBGrid1.StoreEditorText();
  running_ = true;
  // What waits to be painted (the text just typed) is painted before the run takes no messages.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  TraceLine("run start " + Utf8(WindowText(eDirBackup)) + " | " + Utf8(WindowText(edirBaseRavelo)) + " | " +
            Utf8(WindowText(eAnoTabela)));
  // The destructor runs whether the run returns or throws, so running_ is always cleared and stale
  // input dropped.
  struct Finish {
    TForm1* form;
    ~Finish() {
      form->running_ = false;
      form->ProgressBar1.Show();
      // The run took no input: what was typed or clicked meanwhile is dropped, not acted on now.
      MSG msg;
      // A null window drains the thread's queued keyboard and mouse input for all its windows.
      while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
      }
      while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
      }
      form->DBGrid1.Refresh();
      TraceLine("run end, " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - LastBoxClosed())
                                   .count()) +
                " ms after the last box");
    }
  } finish{this};
  // Messages the run shows go through this box.
  WindowMessageBox box;
  window::RunRepairFromWindow({Utf8(WindowText(eDirBackup)), Utf8(WindowText(edirBaseRavelo)), Utf8(WindowText(eAnoTabela))},
                              components_, DBGrid1.rows(), ProgressBar1, box);
}

void TForm1::Button2Click() { Close(); }

void TForm1::NoteFocus() {
  const HWND focus = GetFocus();
  // The focus is traced only when it changes; the editor inside the grid and no focus get names of
  // their own.
  if (focus == noted_focus_) return;
  noted_focus_ = focus;
  const std::pair<const char*, HWND> controls[] = {
      {"DBGrid1", DBGrid1.hwnd()}, {"DBMemo1", DBMemo1.hwnd()},   {"eDirBackup", eDirBackup},
      {"edirBaseRavelo", edirBaseRavelo}, {"eAnoTabela", eAnoTabela}, {"Button1", Button1},
      {"Button2", Button2}};
  std::string name = "other";
  for (const auto& [n, hwnd] : controls)
    if (focus == hwnd) name = n;
  if (focus && IsChild(DBGrid1.hwnd(), focus)) name = "DBGrid1 editor";
  if (!focus) name = "none";
  TraceLine("focus " + name);
}

void TForm1::Close() {
  // A second close while a wait-close is pending does nothing.
  if (close_asked_) return;
  if (lock_wait_->waiting()) {
    // The operation that waits is given up (the pending row may be the one it writes); the
    // window goes once it has failed.
    close_asked_ = true;
    SetClosing();
    TraceLine("close asked during the wait");
    return;
  }
  // A grid edit not yet written is written before the window goes; when it cannot be stored the
  // error box says why and the window closes all the same (closing is never refused).
  Guarded([&] { DBGrid1.StoreEditorText(); });
  window::WritePendingBeforeClose(DBGrid1.rows(), ShowFailure);
  TraceLine("close");
  DestroyWindow(hwnd_);
}

// The notice is traced only when its text changes. Pumping stops as soon as a pumped message asks
// to close, and false tells the waiter to give up. WM_QUIT is posted again so the main loop still
// sees it.
bool TForm1::ShowWaiting(const std::string& text) {
  if (close_asked_) return false;
  const std::wstring notice = Wide(text);
  const bool changed = notice != ProgressBar1.notice();
  ProgressBar1.SetNotice(notice);
  UpdateWindow(ProgressBar1.hwnd());
  if (changed) TraceLine("lock wait " + text);
  MSG msg;
  while (!close_asked_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (!TakenDuringWait(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return !close_asked_;
}

bool TForm1::TakenDuringWait(const MSG& msg) const {
  const UINT m = msg.message;
  const bool key = m >= WM_KEYFIRST && m <= WM_KEYLAST;
  const bool mouse = m >= WM_MOUSEFIRST && m <= WM_MOUSELAST;
  if (!key && !mouse) return true;  // painting, the close box (non-client), posted work
  // Of the input messages, only those for Button2 are taken, so "Sair" can give up the wait.
  if (msg.hwnd == Button2) return true;
  // Alt+F4, wherever the focus is.
  return m == WM_SYSKEYDOWN && msg.wParam == VK_F4;
}

void TForm1::WaitEnded() {
  ProgressBar1.SetNotice(L"");
  TraceLine("lock wait ended");
  // The destroy is posted rather than done here, so it happens when messages are next processed,
  // not inside the call that reports the end of the wait.
  if (close_asked_) PostMessageW(hwnd_, kCloseAfterWait, 0, 0);
}

}  // namespace win32
