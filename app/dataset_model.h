// The item model of a table component as DBGrid1 shows it: one column per field object, titled
// by its field name, one row per row of the table in its own order, and while a row is being
// inserted one more row where it was begun. Rows are read from the table's data blocks only as
// the view asks for them (a small cache of decoded blocks, memos never read); the current row,
// and the row being edited or inserted, show the table component's own values.
//
// The model serves a table viewed without a link range and without a secondary index (the
// backup copy's settings). Editing goes through the field objects: setData puts the current
// row into edit mode and stores the typed text; the row is written when the current row moves.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>

#include "tables/dataset.h"

namespace app {

enum class RowMark { kNone, kCurrent, kEditing, kInserting };

class DataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit DataSetModel(tables::TDataSource& source, QObject* parent = nullptr);
  ~DataSetModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Stores the text in the current row's field; a text the field cannot take is refused with
  // cellRefused (the failure is not thrown: Qt calls this from its own frames).
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  tables::TTable* table() const;
  // The model row of the table's current row (-1 when there is none).
  int currentRow() const { return current_row_; }
  RowMark markOf(int row) const;
  // The table row a model row stands for (-1 for the row being inserted).
  int64_t tableRowOf(int row) const;
  // The next insertion shows its new row at this model row (else at the current row).
  void setInsertRow(int row) { next_insert_row_ = row; }
  // Width of a column in characters of the grid font: the field's display width.
  int displayWidth(int column) const;
  // True while the view is being told of rows inserted or removed: the view's reactions must
  // not move the table then.
  bool changingRows() const { return changing_rows_; }
  // Data blocks read since the table opened (reads of the view, not of the component).
  int64_t blocksRead() const { return blocks_read_; }

 Q_SIGNALS:
  // The table's current row is now this model row (or -1); scrolled_only when the table moved
  // and nothing else changed.
  void currentRowMoved(int row, bool scrolled_only);
  void cellRefused(const QModelIndex& index, const QString& text, std::exception_ptr failure);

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
  void Sync(bool contents_changed);
  void SyncRows(bool contents_changed);
  void UpdateCurrent(bool scrolled_only = false);
  int64_t CurrentTableRow() const;
  void ForgetBlocks() const;
  bool ExtendDirectory() const;
  const BlockEntry* EntryForRow(int64_t table_row) const;
  const DecodedBlock* Decoded(const BlockEntry& e) const;
  void Remember(uint16_t block, DecodedBlock rows) const;
  const px::Row* TableRow(int64_t table_row) const;
  QString CellText(int row, int column) const;
  void StoreText(int column, const QString& text);

  tables::TDataSource* source_;
  int subscription_ = 0;
  // What the view has been told: rows of the table, and where the row being inserted stands.
  int64_t table_rows_ = 0;
  bool inserting_ = false;
  int insert_row_ = 0;
  int next_insert_row_ = -1;
  int current_row_ = -1;
  RowMark current_mark_ = RowMark::kNone;
  // While the view is told of removed rows: the first model row removed and how many.
  bool changing_rows_ = false;
  int removing_first_ = -1;
  int64_t removing_count_ = 0;
  tables::TDataSetState state_ = tables::TDataSetState::dsInactive;

  // The chain of data blocks as far as it has been walked, and recently decoded blocks.
  mutable std::vector<BlockEntry> directory_;
  mutable std::unordered_map<uint16_t, size_t> entry_of_block_;
  mutable bool directory_complete_ = false;
  mutable std::list<std::pair<uint16_t, DecodedBlock>> cache_;
  mutable int64_t blocks_read_ = 0;
};

}  // namespace app
