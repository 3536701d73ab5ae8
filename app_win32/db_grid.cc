#include "app_win32/db_grid.h"

#include <algorithm>
#include <vector>

#include "app_win32/message_boxes.h"
#include "app_win32/test_seam.h"
#include "app_win32/wide_text.h"
#include "window/texts.h"

namespace win32 {

namespace {

constexpr UINT kApplyMessage = WM_APP + 1;
constexpr UINT kMoveColumnMessage = WM_APP + 2;
// Posted when the focus has left the grid for another control of the window.
constexpr UINT kLeftMessage = WM_APP + 3;
using window::RowMark;

// The system's short date pattern (its letters are the layer's: d, M, y).
window::ShortDateFormat SystemShortDate() {
  wchar_t pattern[80] = L"";
  if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, pattern, 80)) return window::ShortDateFormat();
  return window::ShortDateFormat(Utf16(pattern));
}

class BoxConfirmation : public window::DeleteConfirmation {
 public:
  bool ConfirmDelete() override { return ConfirmDeleteRecord(); }
};

std::wstring EditorText(HWND editor) {
  std::wstring text(size_t(GetWindowTextLengthW(editor)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(editor, &text[0], int(text.size()))));
  return text;
}

// The mark of the indicator column: the current row, edited, inserted.
const wchar_t* MarkText(RowMark mark) {
  switch (mark) {
    case RowMark::kCurrent: return L"\u25BA";
    case RowMark::kEditing: return L"I";
    case RowMark::kInserting: return L"*";
    default: return L"";
  }
}

}  // namespace

DBGrid::DBGrid(tables::TDataSource& source) : rows_(source, SystemShortDate()) { rows_.SetListener(this); }

DBGrid::~DBGrid() { rows_.SetListener(nullptr); }

void DBGrid::Create(HWND parent) {
  // The titles are buttons (no LVS_NOSORTHEADER): Wine's header starts a drag only from a
  // pressed button; a click on a title does nothing.
  hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | LVS_REPORT | LVS_OWNERDATA |
                              LVS_SINGLESEL,
                          0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  ListView_SetExtendedListViewStyle(hwnd_, LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  list_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  // Wine's version-6 controls call themselves version 5: where the list view came from tells.
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH);
  TraceLine("comctl32 " + Utf8(path));
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  column.fmt = LVCFMT_LEFT;
  column.pszText = const_cast<wchar_t*>(L"");
  SendMessageW(hwnd_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  for (int c = 0; c < rows_.ColumnCount(); ++c) {
    order_.push_back(c);
    SendMessageW(hwnd_, LVM_INSERTCOLUMNW, c + 1, reinterpret_cast<LPARAM>(&column));
  }
  widths_.assign(size_t(rows_.ColumnCount()), 0);
}

void DBGrid::ShowColumns() {
  for (int p = 0; p < int(order_.size()); ++p) {
    const int field = order_[size_t(p)];
    std::wstring title = Wide(rows_.Title(field));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = rows_.Alignment(field) == window::CellAlignment::kRight ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = widths_[size_t(field)];
    column.pszText = &title[0];
    SendMessageW(hwnd_, LVM_SETCOLUMNW, p + 1, reinterpret_cast<LPARAM>(&column));
  }
}

void DBGrid::MoveColumn(int from, int to) {
  // The widths as the operator left them go with their fields.
  for (int p = 0; p < int(order_.size()); ++p) widths_[size_t(order_[size_t(p)])] = ListView_GetColumnWidth(hwnd_, p + 1);
  const int current_field = FieldAt(column_);
  const int field = order_[size_t(from)];
  order_.erase(order_.begin() + from);
  order_.insert(order_.begin() + to, field);
  // The current cell stays on its field.
  column_ = int(std::find(order_.begin(), order_.end(), current_field) - order_.begin());
  if (editor_column_ >= 0) editor_column_ = column_;
  ShowColumns();
}

void DBGrid::SetScale(const WindowScale& scale) {
  const int digit = scale.TextWidth(L"0");
  const int pad = scale.Px(12);
  ListView_SetColumnWidth(hwnd_, 0, scale.Px(20));
  for (int c = 0; c < rows_.ColumnCount(); ++c) {
    const std::wstring title = Wide(rows_.Title(c));
    widths_[size_t(c)] = std::max(rows_.DisplayWidth(c) * digit, scale.TextWidth(title.c_str())) + pad;
  }
  ShowColumns();
  TraceColumns();
}

void DBGrid::TraceColumns() {
  const int n = rows_.ColumnCount() + 1;
  std::string line = "grid columns order 0";
  for (int field : order_) line += " " + std::to_string(field + 1);
  line += " widths";
  for (int i = 0; i < n; ++i) line += " " + std::to_string(ListView_GetColumnWidth(hwnd_, i));
  TraceLine(line);
  const HWND header = ListView_GetHeader(hwnd_);
  for (int i = 0; i < n; ++i) {
    RECT r{};
    Header_GetItemRect(header, i, &r);
    MapWindowPoints(header, GetAncestor(hwnd_, GA_ROOT), reinterpret_cast<POINT*>(&r), 2);
    TraceLine("grid title " + std::to_string(i) + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
              std::to_string(r.right) + " " + std::to_string(r.bottom));
  }
}

void DBGrid::TraceView() {
  TraceLine("grid view top " + std::to_string(ListView_GetTopIndex(hwnd_)) + " rows " +
            std::to_string(SendMessageW(hwnd_, LVM_GETCOUNTPERPAGE, 0, 0)) + " current " +
            std::to_string(rows_.CurrentRow()) + " count " + std::to_string(rows_.RowCount()));
}

LRESULT DBGrid::OnNotify(NMHDR* header) {
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      if (!(info->item.mask & LVIF_TEXT)) return 0;
      const int row = info->item.iItem, sub = info->item.iSubItem;
      cell_text_ = sub == 0 ? MarkText(rows_.MarkOf(row)) : Wide(rows_.Text(row, FieldAt(sub - 1)));
      lstrcpynW(info->item.pszText, cell_text_.c_str(), info->item.cchTextMax);
      return 0;
    }
    case NM_CUSTOMDRAW: {
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
      switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
          const int row = int(draw->nmcd.dwItemSpec), sub = draw->iSubItem;
          if (sub == 0) {
            draw->clrText = GetSysColor(COLOR_BTNTEXT);
            draw->clrTextBk = GetSysColor(COLOR_BTNFACE);
          } else if (row == int(rows_.CurrentRow()) && sub - 1 == column_) {
            draw->clrText = GetSysColor(COLOR_HIGHLIGHTTEXT);
            draw->clrTextBk = GetSysColor(COLOR_HIGHLIGHT);
          } else {
            draw->clrText = GetSysColor(COLOR_WINDOWTEXT);
            draw->clrTextBk = GetSysColor(COLOR_WINDOW);
          }
          return CDRF_NEWFONT;
        }
        default: return CDRF_DODEFAULT;
      }
    }
    default:
      return 0;
  }
}

LRESULT CALLBACK DBGrid::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<DBGrid*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  bool handled = false;
  Guarded([&] {
    result = self->Handle(msg, wp, lp);
    handled = true;
  });
  return handled ? result : 0;
}

LRESULT DBGrid::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETDLGCODE:
      // Every key is the grid's: Tab and Shift+Tab move between its cells.
      return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (msg == WM_SYSKEYDOWN) break;
      if (!rows_.Active()) return 0;
      if (OnKey(wp)) return 0;
      return 0;
    case WM_CHAR:
      if (rows_.Active()) OnChar(wchar_t(wp));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd_);
      if (rows_.Active()) OnClick(lp, msg == WM_LBUTTONDBLCLK);
      return 0;
    case WM_RBUTTONDOWN:
      SetFocus(hwnd_);
      return 0;
    case WM_KILLFOCUS:
      FocusLeaving(reinterpret_cast<HWND>(wp));
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      // The indicator column stays first: it is neither dragged nor made a drop place.
      if (header->code == HDN_BEGINDRAG && reinterpret_cast<NMHEADERW*>(lp)->iItem == 0) return TRUE;
      if (header->code == HDN_ENDDRAG) {
        // The list view's columns keep their places and show the fields in the order dragged:
        // Wine's list view moves the titles of a reordered header but not the cells.
        auto* drag = reinterpret_cast<NMHEADERW*>(lp);
        if (drag->pitem && (drag->pitem->mask & HDI_ORDER) && drag->iItem > 0 && drag->pitem->iOrder > 0 &&
            drag->pitem->iOrder != drag->iItem)
          PostMessageW(hwnd_, kMoveColumnMessage, WPARAM(drag->iItem - 1), LPARAM(drag->pitem->iOrder - 1));
        return TRUE;
      }
      const LRESULT r = CallWindowProcW(list_proc_, hwnd_, msg, wp, lp);
      if (header->code == HDN_ENDTRACKW || header->code == HDN_ENDTRACKA || header->code == HDN_ENDDRAG)
        PostMessageW(hwnd_, kApplyMessage, 1, 0);
      return r;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL:
    case WM_SIZE: {
      const LRESULT r = CallWindowProcW(list_proc_, hwnd_, msg, wp, lp);
      PlaceEditor();
      return r;
    }
    case kMoveColumnMessage:
      CommitEditor(true);
      MoveColumn(int(wp), int(lp));
      PostMessageW(hwnd_, kApplyMessage, 1, 0);
      return 0;
    case kLeftMessage:
      Left();
      return 0;
    case kApplyMessage:
      apply_posted_ = false;
      ApplyView();
      if (wp == 1) {
        PlaceEditor();
        // A title dragged or a column widened: under Wine the rows keep the cells where they
        // stood, and the window under the drag's image its stale pixels, until all is redrawn.
        RedrawWindow(GetAncestor(hwnd_, GA_ROOT), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        TraceColumns();
      }
      return 0;
    default:
      break;
  }
  return CallWindowProcW(list_proc_, hwnd_, msg, wp, lp);
}

bool DBGrid::OnKey(WPARAM key) {
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
  tables::TTable* t = rows_.table();
  const int row = int(rows_.CurrentRow()), count = int(rows_.RowCount()), columns = rows_.ColumnCount();
  switch (key) {
    case VK_UP:
      if (row > 0) MoveToCell(row - 1, column_);
      return true;
    case VK_DOWN:
      Down();
      return true;
    case VK_PRIOR:
      MoveToCell(std::max(0, row - VisibleRows()), column_);
      return true;
    case VK_NEXT:
      MoveToCell(std::min(count - 1, row + VisibleRows()), column_);
      return true;
    case VK_HOME:
      MoveToCell(ctrl ? 0 : row, 0);
      return true;
    case VK_END:
      MoveToCell(ctrl ? count - 1 : row, columns - 1);
      return true;
    case VK_LEFT:
      MoveToCell(row, std::max(0, column_ - 1));
      return true;
    case VK_RIGHT:
      MoveToCell(row, std::min(columns - 1, column_ + 1));
      return true;
    case VK_TAB:
      Tab(!shift);
      return true;
    case VK_INSERT:
      if (!t->CanModify()) return true;
      CommitEditor(true);
      rows_.Insert(std::max(row, 0));
      TraceLine("grid insert");
      ApplyView();
      return true;
    case VK_DELETE:
      if (ctrl) {
        CloseEditor();
        BoxConfirmation confirmation;
        if (rows_.Delete(confirmation)) TraceLine("grid deleted");
        ApplyView();
      }
      return true;
    case VK_ESCAPE:
      if (editor_column_ >= 0)
        CloseEditor();
      else if (rows_.Cancel())
        ApplyView();
      return true;
    case VK_RETURN:
    case VK_F2:
      if (editor_column_ >= 0)
        CommitEditor(true);
      else
        OpenEditor(nullptr);
      return true;
    default:
      return false;
  }
}

void DBGrid::OnChar(wchar_t c) {
  if (c < L' ' || editor_column_ >= 0) return;
  const std::wstring typed(1, c);
  OpenEditor(&typed);
}

void DBGrid::OnClick(LPARAM lp, bool open_editor) {
  LVHITTESTINFO hit{};
  hit.pt = {short(LOWORD(lp)), short(HIWORD(lp))};
  if (SendMessageW(hwnd_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0 || hit.iItem < 0) return;
  MoveToCell(hit.iItem, hit.iSubItem > 0 ? hit.iSubItem - 1 : column_);
  if (open_editor) OpenEditor(nullptr);
}

void DBGrid::MoveToCell(int row, int column) {
  if (row < 0 || row >= int(rows_.RowCount())) return;
  CommitEditor(true);
  if (row != int(rows_.CurrentRow())) MoveTableTo(row);
  column_ = std::clamp(column, 0, rows_.ColumnCount() - 1);
  ApplyView();
  InvalidateRow(int(rows_.CurrentRow()));
}

void DBGrid::MoveTableTo(int row) { rows_.MoveTo(row); }

void DBGrid::Down() {
  const int row = int(rows_.CurrentRow());
  if (!rows_.DownAppends(row))
    MoveToCell(row + 1, column_);
  else
    Append();
}

void DBGrid::Append() {
  if (!rows_.table()->CanModify()) return;
  CommitEditor(true);
  const int64_t before = rows_.RowCount();
  rows_.AppendOnDown();
  if (rows_.RowCount() > before) TraceLine("grid append");
  ApplyView();
}

void DBGrid::Tab(bool next) {
  const int row = int(rows_.CurrentRow()), last = rows_.ColumnCount() - 1;
  if (next) {
    if (column_ < last) return MoveToCell(row, column_ + 1);
    if (row + 1 < int(rows_.RowCount())) return MoveToCell(row + 1, 0);
    Append();
    column_ = 0;
  } else {
    if (column_ > 0) return MoveToCell(row, column_ - 1);
    if (row > 0) MoveToCell(row - 1, last);
  }
}

// --- the cell editor

void DBGrid::OpenEditor(const std::wstring* typed) {
  if (int(rows_.CurrentRow()) < 0 || !rows_.Editable(FieldAt(column_))) return;
  if (!editor_) {
    editor_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 0, 0, hwnd_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    SendMessageW(editor_, WM_SETFONT, SendMessageW(hwnd_, WM_GETFONT, 0, 0), FALSE);
    SetWindowLongPtrW(editor_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    edit_proc_ =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(editor_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditorProc)));
  }
  // Edit mode begins as the editor opens: the row is locked and read again.
  rows_.BeginEdit();
  editor_column_ = column_;
  const std::wstring text = typed ? *typed : Wide(rows_.Text(rows_.CurrentRow(), FieldAt(column_)));
  SetWindowTextW(editor_, text.c_str());
  SendMessageW(editor_, EM_SETSEL, typed ? text.size() : 0, typed ? text.size() : -1);
  PlaceEditor();
  SetFocus(editor_);
  TraceLine("grid editor open");
}

void DBGrid::PlaceEditor() {
  if (!editor_ || editor_column_ < 0) return;
  RECT cell{};
  cell.top = editor_column_ + 1;
  cell.left = LVIR_BOUNDS;
  const int row = int(rows_.CurrentRow());
  RECT client;
  GetClientRect(hwnd_, &client);
  RECT header{};
  GetWindowRect(ListView_GetHeader(hwnd_), &header);
  const int top = header.bottom - header.top;
  if (row < 0 || !SendMessageW(hwnd_, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell)) ||
      cell.bottom <= top || cell.top >= client.bottom) {
    // Scrolled out of view: hidden, its text kept.
    ShowWindow(editor_, SW_HIDE);
    return;
  }
  SetWindowPos(editor_, HWND_TOP, cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void DBGrid::CommitEditor(bool close) {
  if (editor_column_ < 0) return;
  // On a refusal the editor stays open with the text, and the failure goes to the error box.
  rows_.StoreText(rows_.CurrentRow(), FieldAt(editor_column_), Utf16(EditorText(editor_)));
  TraceLine("grid stored");
  if (close) CloseEditor();
}

void DBGrid::CloseEditor() {
  if (editor_column_ < 0) return;
  editor_column_ = -1;
  const bool had_focus = GetFocus() == editor_;
  ShowWindow(editor_, SW_HIDE);
  if (had_focus) SetFocus(hwnd_);
  InvalidateRow(int(rows_.CurrentRow()));
}

LRESULT CALLBACK DBGrid::EditorProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<DBGrid*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_GETDLGCODE:
      // Enter, Esc and Tab are the editor's before the dialog manager sees them.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_HASSETSEL;
    case WM_KEYDOWN:
      switch (wp) {
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_TAB:
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_INSERT:
          Guarded([&] { self->OnKey(wp); });
          return 0;
        case VK_DELETE:
          if (GetKeyState(VK_CONTROL) < 0) {
            Guarded([&] { self->OnKey(wp); });
            return 0;
          }
          break;
        default:
          break;
      }
      break;
    case WM_CHAR:
      if (wp == L'\r' || wp == L'\t' || wp == 27) return 0;
      break;
    case WM_KILLFOCUS:
      // The editor keeps its text; leaving the grid altogether is the grid's leaving.
      Guarded([&] { self->FocusLeaving(reinterpret_cast<HWND>(wp)); });
      break;
    default:
      break;
  }
  return CallWindowProcW(self->edit_proc_, hwnd, msg, wp, lp);
}

// --- following the table

void DBGrid::RequestApply() {
  if (apply_posted_ || !hwnd_) return;
  apply_posted_ = true;
  PostMessageW(hwnd_, kApplyMessage, 0, 0);
}

void DBGrid::ApplyView() {
  if (!hwnd_) return;
  const int count = int(rows_.RowCount());
  const int current = int(rows_.CurrentRow());
  const RowMark mark = rows_.MarkOf(current);
  if (count != shown_count_) {
    ListView_SetItemCountEx(hwnd_, count, LVSICF_NOSCROLL);
    // A list view that grows at its end keeps stale pixels under Wine until it is redrawn.
    InvalidateRect(hwnd_, nullptr, FALSE);
    shown_count_ = count;
  }
  if (current != shown_current_ || mark != shown_mark_) {
    if (editor_column_ >= 0 && current != shown_current_) {
      // The row the editor was open on is no longer current (the run moved the table).
      editor_column_ = -1;
      ShowWindow(editor_, SW_HIDE);
    }
    InvalidateRow(shown_current_);
    InvalidateRow(current);
    if (current >= 0) ListView_EnsureVisible(hwnd_, current, FALSE);
    shown_current_ = current;
    shown_mark_ = mark;
    PlaceEditor();
    TraceView();
  } else if (current >= 0) {
    InvalidateRow(current);
  }
}

void DBGrid::InvalidateRow(int row) {
  if (row < 0 || row >= shown_count_) return;
  RECT rc{};
  rc.left = LVIR_BOUNDS;
  if (SendMessageW(hwnd_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rc))) InvalidateRect(hwnd_, &rc, FALSE);
}

int DBGrid::VisibleRows() const { return std::max(1, int(SendMessageW(hwnd_, LVM_GETCOUNTPERPAGE, 0, 0)) - 1); }

void DBGrid::RepaintNow() {
  apply_posted_ = false;
  ApplyView();
  UpdateWindow(hwnd_);
}

void DBGrid::Refresh() {
  ApplyView();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void DBGrid::KeepCurrentInView() {
  if (int(rows_.CurrentRow()) >= 0) ListView_EnsureVisible(hwnd_, int(rows_.CurrentRow()), FALSE);
  PlaceEditor();
  // Scrolled while resized, the list view under Wine leaves rows drawn twice until redrawn.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  TraceView();
}

void DBGrid::StoreEditorText() {
  if (rows_.Active()) CommitEditor(true);
}

void DBGrid::FocusLeaving(HWND to) {
  if (!to || to == hwnd_ || to == editor_ || !rows_.Active()) return;
  if (GetAncestor(to, GA_ROOT) != GetAncestor(hwnd_, GA_ROOT)) return;
  // Not while the focus is being taken: a refusal shows a box and gives the focus back.
  PostMessageW(hwnd_, kLeftMessage, 0, 0);
}

void DBGrid::Left() {
  const HWND focus = GetFocus();
  if (!rows_.Active() || !focus || focus == hwnd_ || focus == editor_) return;
  // Leaving the grid stores the cell editor's text; text the field cannot take keeps the focus
  // in the grid, on the cell, after the error box.
  try {
    CommitEditor(true);
  } catch (...) {
    // Back on the cell before the box: the window gives the focus back, when the box goes, to
    // the control that had it when the box came.
    PlaceEditor();
    SetFocus(editor_);
    TraceLine("grid kept the focus");
    ShowFailure(std::current_exception());
    return;
  }
  // A new row left untouched is dropped.
  rows_.LeaveGrid();
  ApplyView();
}

}  // namespace win32
