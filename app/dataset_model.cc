/*
 * Adapts window::GridRows to QAbstractTableModel: Qt's queries are answered from the rows, and the
 * rows' listener calls become Qt's begin/end calls and changed signals. Edits go through setData,
 * which stores only into the table's current row and turns a thrown failure into the cellRefused
 * signal.
 */
#include "app/dataset_model.h"

#include <QLocale>

namespace app {

window::ShortDateFormat SystemShortDateFormat() {
  const QLocale locale = QLocale::system();
  // The C locale has no numeric format of its own: the layer's default stands.
  if (locale.language() == QLocale::C) return window::ShortDateFormat();
  return window::ShortDateFormat(locale.dateFormat(QLocale::ShortFormat).toStdU16String());
}

DataSetModel::DataSetModel(tables::TDataSource& source, QObject* parent)
    : QAbstractTableModel(parent), rows_(source, SystemShortDateFormat()) {
  // The model is the rows' listener for its whole life; the destructor clears this registration
  // again.
  rows_.SetListener(this);
}

DataSetModel::~DataSetModel() { rows_.SetListener(nullptr); }

int DataSetModel::rowCount(const QModelIndex& parent) const {
  // A table model has no children: any valid parent gives zero rows, and zero columns below.
  return parent.isValid() ? 0 : int(rows_.RowCount());
}

int DataSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.ColumnCount(); }

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !checkIndex(index)) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdU16String(rows_.Text(index.row(), index.column()));
    case Qt::TextAlignmentRole:
      // Data cells take their column's alignment, while header titles are always left-aligned.
      return rows_.Alignment(index.column()) == window::CellAlignment::kRight ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                                              : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return QVariant();
  }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= rows_.ColumnCount()) return QVariant();
  if (role == Qt::DisplayRole) return QString::fromStdU16String(rows_.Title(section));
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || !checkIndex(index)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (rows_.Editable(index.column())) f |= Qt::ItemIsEditable;
  return f;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !checkIndex(index)) return false;
  // An edit in a read-only column or in any row other than the table's current one is refused
  // without a cellRefused signal.
  if (!rows_.Editable(index.column()) || index.row() != rows_.CurrentRow()) return false;
  const QString text = value.toString();
  try {
    rows_.StoreText(index.row(), index.column(), text.toStdU16String());
  } catch (...) {
    Q_EMIT cellRefused(index, text, std::current_exception());
    return false;
  }
  return true;
}

void DataSetModel::CellsChanged(int64_t first, int64_t last) {
  // Reversed or out-of-range spans are dropped, as is any span when there are no columns, since
  // index(last, columnCount() - 1) would then be invalid. For example, first 3 and last 5 with 4
  // columns repaint cells (3,0) to (5,3).
  if (first < 0 || last >= rowCount() || first > last || columnCount() == 0) return;
  Q_EMIT dataChanged(index(int(first), 0), index(int(last), columnCount() - 1));
}

void DataSetModel::MarksChanged(int64_t first, int64_t last) {
  if (first < 0 || last >= rowCount() || first > last) return;
  Q_EMIT headerDataChanged(Qt::Vertical, int(first), int(last));
}

}  // namespace app
