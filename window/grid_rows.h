// The rows of DBGrid1 over the backup copy's data source, as both faces show and edit them.
//
// Rows: one per row of the table in its own order (read lazily, RowCache), and while a row is
// being inserted one more where it was begun. Columns: one per field object, titled by its field
// name, with the cell texts, widths, alignment and editability of window/field_cells.h. The
// current row, and the row being edited or inserted, show the table component's own values;
// the others their stored ones. The indicator marks the current row (kCurrent), a row being
// edited (kEditing) or inserted (kInserting).
//
// Editing rules: typing into an editable cell of the current row puts it into edit mode and
// stores the text in the field; the pending row is written when another row becomes current
// (MoveTo), or before a run and before the window closes (WritePending); a new row left
// untouched is dropped instead of written (also when the grid loses the focus, LeaveGrid);
// Insert begins a new row at the current row, Down past the last row appends one (not a second
// while an appended row is untouched), Ctrl+Delete deletes the current row once the face's
// confirmation ("Delete record?") says OK; Esc gives up the pending row. While the table is
// closed there are no rows and every action does nothing.
//
// A face keeps its view in step through GridRowsListener (told in the begin/end pairs an item
// view wants; a face that only needs the counts can ignore the begins) and, after each action,
// puts its highlighted cell on CurrentRow(): the row the next keystroke edits.
//
// Rows are 0-based and counted in int64_t; columns in field order.
#pragma once

#include <cstdint>
#include <string>

#include "tables/dataset.h"
#include "window/field_cells.h"
#include "window/row_cache.h"
#include "window/short_date.h"

namespace window {

enum class RowMark { kNone, kCurrent, kEditing, kInserting };

class GridRowsListener {
 public:
  virtual ~GridRowsListener() = default;
  // Everything changed (the table opened or closed): rows, columns and titles.
  virtual void BeginReset() {}
  virtual void EndReset() {}
  virtual void BeginInsertRows([[maybe_unused]] int64_t first, [[maybe_unused]] int64_t last) {}
  virtual void EndInsertRows() {}
  virtual void BeginRemoveRows([[maybe_unused]] int64_t first, [[maybe_unused]] int64_t last) {}
  virtual void EndRemoveRows() {}
  // The texts of these rows (every column) may have changed.
  virtual void CellsChanged([[maybe_unused]] int64_t first, [[maybe_unused]] int64_t last) {}
  // The indicator marks of these rows changed.
  virtual void MarksChanged([[maybe_unused]] int64_t first, [[maybe_unused]] int64_t last) {}
  // The table's current row is now this row (-1: none). scrolled_only: the table moved and
  // nothing else changed (a run walking the table); a face may follow such moves at its own
  // pace, when it next paints.
  virtual void CurrentRowMoved([[maybe_unused]] int64_t row, [[maybe_unused]] bool scrolled_only) {}
};

// The face's "Delete record?" box: true for OK.
class DeleteConfirmation {
 public:
  virtual ~DeleteConfirmation() = default;
  virtual bool ConfirmDelete() = 0;
};

class GridRows {
 public:
  GridRows(tables::TDataSource& source, ShortDateFormat dates = ShortDateFormat());
  ~GridRows();
  GridRows(const GridRows&) = delete;
  GridRows& operator=(const GridRows&) = delete;

  void SetListener(GridRowsListener* listener) { listener_ = listener; }
  // The table shown (nullptr once the data source is gone).
  tables::TTable* table() const;
  // True while the table is open: rows are shown and keys act.
  bool Active() const;
  const ShortDateFormat& dates() const { return dates_; }

  int64_t RowCount() const { return table_rows_ + (inserting_ ? 1 : 0); }
  int ColumnCount() const;
  std::u16string Title(int column) const;
  std::u16string Text(int64_t row, int column);
  int DisplayWidth(int column) const;
  CellAlignment Alignment(int column) const;
  // Whether typing can change this cell: an editable field on a table that can be modified.
  bool Editable(int column) const;
  // The grid row of the table's current row (-1 when there is none).
  int64_t CurrentRow() const { return current_row_; }
  RowMark MarkOf(int64_t row) const;
  // The table row a grid row stands for (-1 for the row being inserted).
  int64_t TableRowOf(int64_t row) const;
  // True while the listener is being told of rows inserted or removed: the face's reactions
  // must not move the table then.
  bool ChangingRows() const { return changing_rows_; }
  int64_t BlocksRead() const { return rows_.blocks_read(); }

  // --- editing (each may throw the table's failure, for the face's error box)
  // A cell editor opens on the current row: edit mode begins (the row is locked and read again).
  void BeginEdit();
  // Stores typed text in a cell of the current row, beginning edit mode; text the field cannot
  // take throws and leaves the row as it was. Unchanged text stores nothing.
  void StoreText(int64_t row, int column, const std::u16string& text);
  // Insert: a new row at `row` (the face's highlighted row; the current row when -1).
  void Insert(int64_t row = -1);
  // Down on the last row: appends a new row, unless the last row is a new untouched one.
  void AppendOnDown();
  // Whether Down from `row` appends (it is the last row).
  bool DownAppends(int64_t row) const { return row >= RowCount() - 1; }
  // Ctrl+Delete: after the confirmation, deletes the current row (a new row is dropped). True
  // when a row went.
  bool Delete(DeleteConfirmation& confirmation);
  // Esc outside a cell editor: gives up the pending row. True when there was one.
  bool Cancel();
  // The face's highlighted row became `row` (a click, Up, Down, Tab): the table moves to the row
  // shown there, writing the pending row first; when that row then takes another place (a new
  // row, or an edited key, goes to its place in key order), the move still goes to the row that
  // was shown at `row`. When the pending row cannot be written, throws and the table stays on
  // it.
  void MoveTo(int64_t row);
  // The focus left the grid for another control: a new untouched row is dropped.
  void LeaveGrid();
  // Before a run and before the window closes: the pending row is written (as moving to another
  // row would), a new untouched one dropped. Throws when it cannot be stored; the row then stays
  // pending.
  void WritePending();
  bool HasPendingRow() const;

 private:
  void OnEvent(tables::DataEvent e);
  void Reset();
  void Sync(bool contents_changed);
  void SyncRows(bool contents_changed);
  void UpdateCurrent(bool scrolled_only = false);
  int64_t CurrentTableRow();
  tables::TField* FieldAt(int column) const;

  tables::TDataSource* source_;
  ShortDateFormat dates_;
  int subscription_ = 0;
  GridRowsListener* listener_ = nullptr;
  GridRowsListener quiet_;
  GridRowsListener& tell() { return listener_ ? *listener_ : quiet_; }
  RowCache rows_;
  // What the face has been told: rows of the table, and where the row being inserted stands.
  int64_t table_rows_ = 0;
  bool inserting_ = false;
  int64_t insert_row_ = 0;
  int64_t next_insert_row_ = -1;
  int64_t current_row_ = -1;
  // While the face is told of removed rows: the first row removed and how many.
  bool changing_rows_ = false;
  int64_t removing_first_ = -1;
  int64_t removing_count_ = 0;
  tables::TDataSetState state_ = tables::TDataSetState::dsInactive;
};

// The current year of the system's calendar (two-digit years are read near it).
int ThisYear();

}  // namespace window
