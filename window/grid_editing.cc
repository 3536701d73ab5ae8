// GridRows: what the grid's keys and moves do to the table.
#include "window/grid_rows.h"

#include <algorithm>

namespace window {

using tables::TDataSetState;
using tables::TTable;

namespace {

bool Pending(const TTable& t) {
  return t.State() == TDataSetState::dsEdit || t.State() == TDataSetState::dsInsert;
}

}  // namespace

bool GridRows::HasPendingRow() const { return Active() && Pending(*table()); }

void GridRows::BeginEdit() {
  TTable* t = table();
  if (!Active() || !t->CanModify()) return;
  if (t->State() == TDataSetState::dsBrowse) t->StartEdit();
}

void GridRows::StoreText(int64_t row, int column, const std::u16string& text) {
  if (!Editable(column) || row != current_row_) return;
  if (text == Text(row, column)) return;
  TTable* t = table();
  if (t->State() == TDataSetState::dsBrowse) t->StartEdit();
  StoreCellText(*FieldAt(column), text, dates_, ThisYear());
}

void GridRows::Insert(int64_t row) {
  TTable* t = table();
  if (!Active() || !t->CanModify()) return;
  next_insert_row_ = std::max<int64_t>(row >= 0 ? row : current_row_, 0);
  t->StartInsert();
}

void GridRows::AppendOnDown() {
  TTable* t = table();
  if (!Active() || !t->CanModify()) return;
  // An appended row left untouched stays the last one.
  if (t->State() == TDataSetState::dsInsert && !t->Modified()) return;
  next_insert_row_ = RowCount();
  t->StartInsert();
}

bool GridRows::Delete(DeleteConfirmation& confirmation) {
  TTable* t = table();
  if (!Active()) return false;
  if (!t->HasRow() && t->State() != TDataSetState::dsInsert) return false;
  if (!confirmation.ConfirmDelete()) return false;
  t->DeleteRow();
  return true;
}

bool GridRows::Cancel() {
  TTable* t = table();
  if (!Active() || !Pending(*t)) return false;
  t->CancelRow();
  return true;
}

void GridRows::MoveTo(int64_t row) {
  TTable* t = table();
  if (!Active() || changing_rows_ || row == current_row_ || row < 0 || row >= RowCount()) return;
  int64_t target = TableRowOf(row);
  if (Pending(*t)) {
    // The pending row is written first. The rows may then stand in new places (a new row, or
    // an edited key, takes its place in key order): the move goes to the row that was shown at
    // `row`, wherever it stands now.
    const bool inserting = t->State() == TDataSetState::dsInsert;
    const bool written = t->Modified();
    const int64_t from = inserting ? -1 : TableRowOf(current_row_);
    WritePending();
    if (!Active() || target < 0) return;
    if (written && current_row_ >= 0) {
      if (from >= 0 && target > from) --target;
      if (target >= current_row_) ++target;
    }
    if (target != TableRowOf(current_row_) || !t->HasRow()) t->GoToRowNumber(target);
    return;
  }
  if (target < 0) return;
  const int64_t from = TableRowOf(current_row_);
  if (from >= 0 && target == from + 1)
    t->GoToNextRow();
  else if (from > 0 && target == from - 1)
    t->GoToPriorRow();
  else
    t->GoToRowNumber(target);
}

void GridRows::LeaveGrid() {
  TTable* t = table();
  if (Active() && t->State() == TDataSetState::dsInsert && !t->Modified()) t->CancelRow();
}

void GridRows::WritePending() {
  TTable* t = table();
  if (!Active() || !Pending(*t)) return;
  if (t->Modified())
    t->PostRow();
  else
    t->CancelRow();
}

}  // namespace window
