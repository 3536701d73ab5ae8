// The rows DBGrid1 shows over the backup copy's table component: one column per field object,
// one row per row of the table in its own order, and while a row is being inserted one more row
// where it was begun. Rows are read from the table's data blocks only as the view asks for them
// (a small cache of decoded blocks, memos never read); the current row, and the row being edited
// or inserted, show the component's own values. Typed cell texts go through the field objects.
//
// For a table viewed without a link range and without a secondary index (the backup copy's
// settings).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "tables/dataset.h"

namespace win32 {

enum class RowMark { kNone, kCurrent, kEditing, kInserting };

class GridRows {
 public:
  explicit GridRows(tables::TDataSource& source);
  ~GridRows();
  GridRows(const GridRows&) = delete;
  GridRows& operator=(const GridRows&) = delete;

  // Called after every change the view must show (rows, current row, state).
  void SetOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  tables::TTable* table() const { return source_ ? source_->DataSet() : nullptr; }
  bool active() const { return table() && table()->Active(); }
  int rowCount() const {
    Fresh();
    return int(table_rows_) + (inserting_ ? 1 : 0);
  }
  int columnCount() const;
  std::u16string Title(int column) const;
  // Width of a column in characters of the grid font: the field's display width.
  int DisplayWidth(int column) const;
  bool RightAligned(int column) const;
  bool Editable(int column) const;
  std::u16string CellText(int row, int column) const;
  // Stores a typed text in the current row's field, putting the row into edit mode first;
  // throws what the field refuses.
  void StoreText(int column, const std::u16string& text);

  // The row of the table's current row (-1 when there is none).
  int currentRow() const {
    Fresh();
    return current_row_;
  }
  RowMark MarkOf(int row) const;
  // The table row a grid row stands for (-1 for the row being inserted).
  int64_t TableRowOf(int row) const;
  // The next insertion shows its new row at this grid row (else at the current row).
  void SetInsertRow(int row) { next_insert_row_ = row; }
  // Follows the table now (a walk of the table alone, as the run makes, is followed here).
  void Follow();
  // Follows the table when it has changed since.
  void Fresh() const;

 private:
  struct BlockEntry {
    uint16_t block;
    int64_t first_row;
    int count;
    uint16_t next;
  };
  using DecodedBlock = std::vector<px::Row>;

  void OnEvent(tables::DataEvent e);
  void Reset();
  void SyncRows();
  void UpdateCurrent();
  int64_t CurrentTableRow() const;
  void ForgetBlocks() const;
  bool ExtendDirectory() const;
  const BlockEntry* EntryForRow(int64_t table_row) const;
  const DecodedBlock* Decoded(const BlockEntry& e) const;
  const px::Row* TableRow(int64_t table_row) const;
  void Changed() {
    if (on_change_) on_change_();
  }

  tables::TDataSource* source_;
  int subscription_ = 0;
  std::function<void()> on_change_;
  int64_t table_rows_ = 0;
  bool inserting_ = false;
  int insert_row_ = 0;
  int next_insert_row_ = -1;
  int current_row_ = -1;
  tables::TDataSetState state_ = tables::TDataSetState::dsInactive;
  mutable bool stale_ = false;

  mutable std::vector<BlockEntry> directory_;
  mutable std::unordered_map<uint16_t, size_t> entry_of_block_;
  mutable bool directory_complete_ = false;
  mutable std::list<std::pair<uint16_t, DecodedBlock>> cache_;
};

// The system's short date of a day number (1 = 1 January 0001), and a typed date back to one
// (false when the text is no date); two-digit years fall within fifty years of today.
std::u16string ShortDateText(int64_t day_number);
bool ParseShortDate(const std::u16string& text, int64_t* day_number);

}  // namespace win32
