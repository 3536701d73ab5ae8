// The Qt item model of DBGrid1: window::GridRows (the grid's rows over the backup copy, their
// cell texts, marks and edits) told to a QTableView. It adds nothing of its own but Qt's roles
// and flags; what the rows are and do is window/grid_rows.h.
#pragma once

#include <cstdint>
#include <exception>

#include <QAbstractTableModel>

#include "tables/dataset.h"
#include "window/grid_rows.h"

namespace app {

using window::RowMark;

class DataSetModel : public QAbstractTableModel, private window::GridRowsListener {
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

  window::GridRows& rows() { return rows_; }
  tables::TTable* table() const { return rows_.table(); }
  int currentRow() const { return int(rows_.CurrentRow()); }
  RowMark markOf(int row) const { return rows_.MarkOf(row); }
  int64_t tableRowOf(int row) const { return rows_.TableRowOf(row); }
  int displayWidth(int column) const { return rows_.DisplayWidth(column); }
  bool changingRows() const { return rows_.ChangingRows(); }
  int64_t blocksRead() const { return rows_.BlocksRead(); }

 Q_SIGNALS:
  // The table's current row is now this model row (or -1); scrolled_only when the table moved
  // and nothing else changed.
  void currentRowMoved(int row, bool scrolled_only);
  void cellRefused(const QModelIndex& index, const QString& text, std::exception_ptr failure);

 private:
  void BeginReset() override { beginResetModel(); }
  void EndReset() override { endResetModel(); }
  void BeginInsertRows(int64_t first, int64_t last) override { beginInsertRows(QModelIndex(), int(first), int(last)); }
  void EndInsertRows() override { endInsertRows(); }
  void BeginRemoveRows(int64_t first, int64_t last) override { beginRemoveRows(QModelIndex(), int(first), int(last)); }
  void EndRemoveRows() override { endRemoveRows(); }
  void CellsChanged(int64_t first, int64_t last) override;
  void MarksChanged(int64_t first, int64_t last) override;
  void CurrentRowMoved(int64_t row, bool scrolled_only) override { Q_EMIT currentRowMoved(int(row), scrolled_only); }

  mutable window::GridRows rows_;
};

// The system's short date format as Qt's locale gives it.
window::ShortDateFormat SystemShortDateFormat();

}  // namespace app
