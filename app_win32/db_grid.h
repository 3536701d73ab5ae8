// DBGrid1: the data grid over the backup copy's data source, a virtual list view (the common
// controls' version 6) whose rows are read as they come into view. A title row, an indicator
// column (the current row, and whether it is being edited or inserted), one column per field
// object, resizable and movable by its title; the current cell drawn highlighted, always on the
// row the next keystroke edits. Typing into an integer, date or text cell opens the cell editor
// on it and puts the row into edit mode; the row is written when another row becomes current.
// Insert inserts a row, Down past the last row appends one (dropped when left untouched),
// Ctrl+Delete deletes the current row after "Delete record?". Tab and Shift+Tab move between
// cells and rows and keep the focus. While the table is closed there are no rows and every key
// is ignored.
#pragma once

#include <string>
#include <vector>

#include "app_win32/win32_api.h"

#include "app_win32/window_font.h"
#include "window/grid_rows.h"

namespace win32 {

class DBGrid : public window::GridRowsListener {
 public:
  explicit DBGrid(tables::TDataSource& source);
  ~DBGrid() override;
  window::GridRows& rows() { return rows_; }
  void Create(HWND parent);
  HWND hwnd() const { return hwnd_; }
  // Column widths for the window's font.
  void SetScale(const WindowScale& scale);
  // The list view's notifications, which go to the window that holds it.
  LRESULT OnNotify(NMHDR* header);
  // Paints now, following the table (during a run, when no messages are processed).
  void RepaintNow();
  // Shows the table as it is now (after a run, which moved it row by row).
  void Refresh();
  // Scrolls the current row back into view (after a resize, maximise or restore).
  void KeepCurrentInView();
  // Stores the cell editor's text (throws when the field cannot take it, the editor kept open).
  void StoreEditorText();

  // What the rows tell: the view follows when messages are next processed, or at RepaintNow.
  void EndReset() override { RequestApply(); }
  void EndInsertRows() override { RequestApply(); }
  void EndRemoveRows() override { RequestApply(); }
  void CellsChanged(int64_t, int64_t) override { RequestApply(); }
  void MarksChanged(int64_t, int64_t) override { RequestApply(); }
  void CurrentRowMoved(int64_t, bool) override { RequestApply(); }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK EditorProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool OnKey(WPARAM key);
  void OnChar(wchar_t c);
  void OnClick(LPARAM lp, bool open_editor);
  void MoveToCell(int row, int column);
  void MoveTableTo(int row);
  void Down();
  void Append();
  void Tab(bool next);
  void OpenEditor(const std::wstring* typed);
  void CommitEditor(bool close);
  void CloseEditor();
  void PlaceEditor();
  void ApplyView();
  void RequestApply();
  void InvalidateRow(int row);
  // For the tests: the columns' order and widths and where their titles stand; the rows in view.
  void TraceColumns();
  // The columns show the fields in order_ (the operator drags titles to reorder them).
  int FieldAt(int position) const { return order_[size_t(position)]; }
  void ShowColumns();
  void MoveColumn(int from, int to);
  void TraceView();
  void FocusLeaving(HWND to);
  void Left();
  int VisibleRows() const;

  window::GridRows rows_;
  HWND hwnd_ = nullptr;
  WNDPROC list_proc_ = nullptr;
  HWND editor_ = nullptr;
  WNDPROC edit_proc_ = nullptr;
  int editor_column_ = -1;  // the column the editor is open on, -1 when closed
  int column_ = 0;          // the current cell's column (a place; FieldAt gives its field)
  std::vector<int> order_;  // the field shown at each place
  std::vector<int> widths_; // each field's column width
  int shown_count_ = 0;
  int shown_current_ = -1;
  window::RowMark shown_mark_ = window::RowMark::kNone;
  bool apply_posted_ = false;
  std::wstring cell_text_;
};

}  // namespace win32
