// GridRows: following the table component and showing its rows.
#include "window/grid_rows.h"

#include <algorithm>
#include <chrono>

#include "tables/text.h"

namespace window {

using tables::DataEvent;
using tables::TDataSetState;
using tables::TTable;

int ThisYear() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return int(std::chrono::year_month_day(today).year());
}

GridRows::GridRows(tables::TDataSource& source, ShortDateFormat dates) : source_(&source), dates_(std::move(dates)) {
  subscription_ = source.Subscribe([this](DataEvent e) { OnEvent(e); });
  if (table() && table()->Active()) Reset();
}

GridRows::~GridRows() {
  if (source_) source_->Unsubscribe(subscription_);
}

TTable* GridRows::table() const { return source_ ? source_->DataSet() : nullptr; }

bool GridRows::Active() const { return table() && table()->Active(); }

int GridRows::ColumnCount() const { return table() ? int(table()->Fields().size()) : 0; }

tables::TField* GridRows::FieldAt(int column) const {
  const TTable* t = table();
  if (!t || column < 0 || size_t(column) >= t->Fields().size()) return nullptr;
  return t->Fields()[size_t(column)].get();
}

std::u16string GridRows::Title(int column) const {
  const tables::TField* f = FieldAt(column);
  return f ? tables::Utf8ToUtf16(f->FieldName()) : std::u16string();
}

int GridRows::DisplayWidth(int column) const {
  tables::TField* f = FieldAt(column);
  return f ? window::DisplayWidth(*f) : 10;
}

CellAlignment GridRows::Alignment(int column) const {
  tables::TField* f = FieldAt(column);
  return f ? AlignmentOf(*f) : CellAlignment::kLeft;
}

bool GridRows::Editable(int column) const {
  tables::TField* f = FieldAt(column);
  return f && Active() && table()->CanModify() && IsEditable(*f);
}

int64_t GridRows::TableRowOf(int64_t row) const {
  if (inserting_) {
    if (row == insert_row_) return -1;
    if (row > insert_row_) return row - 1;
  }
  if (removing_first_ >= 0) {
    if (row >= removing_first_ && row < removing_first_ + removing_count_) return -1;
    if (row >= removing_first_ + removing_count_) return row - removing_count_;
  }
  return row;
}

RowMark GridRows::MarkOf(int64_t row) const {
  if (row < 0 || row != current_row_) return RowMark::kNone;
  switch (state_) {
    case TDataSetState::dsEdit: return RowMark::kEditing;
    case TDataSetState::dsInsert: return RowMark::kInserting;
    default: return RowMark::kCurrent;
  }
}

std::u16string GridRows::Text(int64_t row, int column) {
  TTable* t = table();
  tables::TField* field = FieldAt(column);
  if (!field || !t->Active() || row < 0 || row >= RowCount()) return std::u16string();
  // The row being inserted or edited shows the component's pending values; the current row its
  // own (also while the face is still being told of an insertion that has begun).
  const bool inserting_now = t->State() == TDataSetState::dsInsert;
  if ((inserting_ && row == insert_row_) || (!inserting_ && !inserting_now && row == current_row_ && t->HasRow()))
    return CellText(*field, t->ColumnValue(field->column()), *t->engine(), dates_);
  const int64_t table_row = TableRowOf(row);
  if (table_row < 0) return std::u16string();
  const px::Row* values = nullptr;
  try {
    values = rows_.Row(table_row);
  } catch (...) {
    // A block that cannot be read shows empty cells; the component reports the damage when it
    // moves there.
  }
  if (!values) return std::u16string();
  return CellText(*field, (*values)[size_t(field->column())], *t->engine(), dates_);
}

// --- following the component

void GridRows::OnEvent(DataEvent e) {
  switch (e) {
    case DataEvent::kSourceGone:
      tell().BeginReset();
      source_ = nullptr;
      table_rows_ = 0;
      inserting_ = false;
      current_row_ = -1;
      rows_.SetTable(nullptr);
      tell().EndReset();
      return;
    case DataEvent::kOpened:
      Reset();
      return;
    case DataEvent::kClosing:
      return;
    case DataEvent::kScrolled:
      if (!Active()) {
        Reset();
        return;
      }
      Sync(false);
      UpdateCurrent(true);
      return;
    case DataEvent::kFieldChanged:
      if (current_row_ >= 0) tell().CellsChanged(current_row_, current_row_);
      return;
    case DataEvent::kStateChanged:
      Sync(false);
      UpdateCurrent();
      // Edit mode starts from the values shown: telling the face would reset an open cell
      // editor. Only a row given up shows other values.
      if (current_row_ >= 0 && table()->State() == TDataSetState::dsBrowse) tell().CellsChanged(current_row_, current_row_);
      return;
    case DataEvent::kDataChanged:
      rows_.Forget();
      Sync(true);
      UpdateCurrent();
      return;
  }
}

void GridRows::Reset() {
  tell().BeginReset();
  TTable* t = table();
  rows_.SetTable(t && t->Active() ? t->engine() : nullptr);
  table_rows_ = t && t->Active() ? std::max<int64_t>(0, t->ViewRowCount()) : 0;
  inserting_ = false;
  state_ = t ? t->State() : TDataSetState::dsInactive;
  current_row_ = -1;
  tell().EndReset();
  if (t && t->State() == TDataSetState::dsInsert) Sync(false);
  UpdateCurrent();
}

void GridRows::Sync(bool contents_changed) {
  changing_rows_ = true;
  try {
    SyncRows(contents_changed);
  } catch (...) {
    changing_rows_ = false;
    throw;
  }
  changing_rows_ = false;
}

void GridRows::SyncRows(bool contents_changed) {
  TTable* t = table();
  const int64_t rows = std::max<int64_t>(0, t->ViewRowCount());
  const bool inserting = t->State() == TDataSetState::dsInsert;
  if (inserting_ && !inserting) {
    if (rows == table_rows_ + 1) {
      // The new row was written: as many rows as before, in new places.
      inserting_ = false;
      table_rows_ = rows;
      contents_changed = true;
    } else {
      tell().BeginRemoveRows(insert_row_, insert_row_);
      inserting_ = false;
      tell().EndRemoveRows();
    }
  }
  if (rows < table_rows_) {
    // Deleted rows: they were where the current row stood.
    const int64_t gone = table_rows_ - rows;
    const int64_t first = std::clamp<int64_t>(current_row_, 0, table_rows_ - gone);
    removing_first_ = first;
    removing_count_ = gone;
    tell().BeginRemoveRows(first, first + gone - 1);
    table_rows_ = rows;
    removing_first_ = -1;
    removing_count_ = 0;
    if (inserting_ && insert_row_ > first) insert_row_ = std::max<int64_t>(first, insert_row_ - gone);
    tell().EndRemoveRows();
  } else if (rows > table_rows_) {
    // Rows another writer added: told at the end, then every row is shown afresh.
    const int64_t first = RowCount();
    tell().BeginInsertRows(first, first + rows - table_rows_ - 1);
    table_rows_ = rows;
    tell().EndInsertRows();
    contents_changed = true;
  }
  if (!inserting_ && inserting) {
    int64_t at = next_insert_row_ >= 0 ? next_insert_row_ : std::max<int64_t>(current_row_, 0);
    at = std::clamp<int64_t>(at, 0, table_rows_);
    tell().BeginInsertRows(at, at);
    inserting_ = true;
    insert_row_ = at;
    tell().EndInsertRows();
    next_insert_row_ = -1;
  }
  if (contents_changed && RowCount() > 0) {
    tell().CellsChanged(0, RowCount() - 1);
    tell().MarksChanged(0, RowCount() - 1);
  }
}

void GridRows::UpdateCurrent(bool scrolled_only) {
  TTable* t = table();
  int64_t row = -1;
  if (t && t->Active()) {
    if (inserting_) {
      row = insert_row_;
    } else if (t->HasRow()) {
      const int64_t table_row = CurrentTableRow();
      if (table_row >= 0 && table_row < table_rows_) row = table_row;
    }
  }
  const TDataSetState state = t ? t->State() : TDataSetState::dsInactive;
  const int64_t old = current_row_;
  const bool changed_state = state != state_;
  const bool changed = row != old || changed_state;
  current_row_ = row;
  state_ = state;
  // A plain move is shown by the face when it follows (at its own pace during a run); a change
  // of state is told at once.
  if (changed && (!scrolled_only || changed_state)) {
    for (int64_t r : {old, row})
      if (r >= 0 && r < RowCount()) tell().MarksChanged(r, r);
  }
  tell().CurrentRowMoved(row, scrolled_only && !changed_state);
}

int64_t GridRows::CurrentTableRow() {
  TTable* t = table();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      const int64_t n = rows_.RowOf(t->CurrentRecord());
      if (n >= 0) return n;
    } catch (...) {
      // A block that does not read: the table component counts instead.
    }
    // The chain was walked before a change that this view has not been told of: walk it again.
    rows_.Forget();
  }
  return t->RowNumber();
}

}  // namespace window
