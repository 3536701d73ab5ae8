#include "app/dataset_model.h"

#include <algorithm>
#include <cmath>

#include <QDate>
#include <QLocale>

#include "engine/record.h"
#include "tables/errors.h"
#include "tables/fields.h"
#include "tables/text.h"

namespace app {

using tables::DataEvent;
using tables::TDataSetState;
using tables::TTable;

namespace {

constexpr size_t kCachedBlocks = 64;
constexpr int kDefaultDisplayWidth = 10;
// 30 December 1899, day 0 of the date-time values.
const QDate kDateTimeEpoch(1899, 12, 30);

QDate DateOfDayNumber(int64_t day_number) {
  int y = 0, m = 0, d = 0;
  px::CivilFromDayNumber(day_number, &y, &m, &d);
  return QDate(y, m, d);
}

bool MemoHoldsText(const px::Value& v) { return v.keep_blob ? !v.null : v.blob_length() > 0; }

// The system's short date format; the C locale has no numeric one of its own, and gets the
// day-month-year order of the tables' users.
QString ShortDateFormat() {
  const QLocale locale = QLocale::system();
  if (locale.language() == QLocale::C) return QStringLiteral("dd/MM/yyyy");
  return locale.dateFormat(QLocale::ShortFormat);
}

QString ShortDateText(const QDate& date) { return date.toString(ShortDateFormat()); }

// The system's short date format, and the same with four-digit years: typed dates are read with
// either.
QDate ParseShortDate(const QString& text) {
  const QString format = ShortDateFormat();
  if (!format.contains(QStringLiteral("yyyy"))) {
    QDate full = QDate::fromString(text, QString(format).replace(QStringLiteral("yy"), QStringLiteral("yyyy")));
    if (full.isValid() && text.size() >= 8) return full;
  }
  QDate date = QDate::fromString(text, format);
  if (date.isValid() && !format.contains(QStringLiteral("yyyy"))) {
    // Two-digit years fall within fifty years of today.
    const int this_year = QDate::currentDate().year();
    while (date.year() <= this_year - 50) date = date.addYears(100);
    while (date.year() > this_year + 50) date = date.addYears(-100);
  }
  return date;
}

QString ValueText(const tables::TField& field, const px::Value& v, const px::Table& engine) {
  if (field.DataType() == tables::TFieldType::ftMemo || dynamic_cast<const tables::TMemoField*>(&field)) {
    QString name = QString::fromLatin1(tables::FieldTypeName(field.DataType()));
    return QStringLiteral("(%1)").arg(MemoHoldsText(v) ? name.toUpper() : name);
  }
  if (v.null) return QString();
  if (dynamic_cast<const tables::TIntegerField*>(&field)) return QString::number(v.integer);
  if (dynamic_cast<const tables::TDateField*>(&field)) {
    switch (engine.fields()[size_t(field.column())].type) {
      case px::FieldType::kDate: return ShortDateText(DateOfDayNumber(v.integer));
      case px::FieldType::kTimestamp:
        return ShortDateText(DateOfDayNumber(int64_t(std::floor(v.number / 86400000.0))));
      default: break;
    }
  }
  if (dynamic_cast<const tables::TStringField*>(&field))
    return QString::fromStdU16String(tables::TableToText(v.bytes, engine.code_page()));
  return QString::fromStdU16String(field.DisplayText());
}

}  // namespace

DataSetModel::DataSetModel(tables::TDataSource& source, QObject* parent)
    : QAbstractTableModel(parent), source_(&source) {
  subscription_ = source.Subscribe([this](DataEvent e) { OnEvent(e); });
  if (table() && table()->Active()) Reset();
}

DataSetModel::~DataSetModel() {
  if (source_) source_->Unsubscribe(subscription_);
}

TTable* DataSetModel::table() const { return source_ ? source_->DataSet() : nullptr; }

int DataSetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return int(table_rows_) + (inserting_ ? 1 : 0);
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !table()) return 0;
  return int(table()->Fields().size());
}

int DataSetModel::displayWidth(int column) const {
  const TTable* t = table();
  if (!t || column < 0 || size_t(column) >= t->Fields().size()) return kDefaultDisplayWidth;
  const tables::TField& f = *t->Fields()[size_t(column)];
  if (dynamic_cast<const tables::TStringField*>(&f)) return f.Size();
  return kDefaultDisplayWidth;
}

int64_t DataSetModel::tableRowOf(int row) const {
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

RowMark DataSetModel::markOf(int row) const {
  if (row < 0 || row != current_row_) return RowMark::kNone;
  switch (state_) {
    case TDataSetState::dsEdit: return RowMark::kEditing;
    case TDataSetState::dsInsert: return RowMark::kInserting;
    default: return RowMark::kCurrent;
  }
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !checkIndex(index)) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return CellText(index.row(), index.column());
    case Qt::TextAlignmentRole: {
      const auto& f = *table()->Fields()[size_t(index.column())];
      if (dynamic_cast<const tables::TIntegerField*>(&f)) return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
      return QVariant();
  }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    const TTable* t = table();
    if (!t || section < 0 || size_t(section) >= t->Fields().size()) return QVariant();
    if (role == Qt::DisplayRole) return QString::fromStdString(t->Fields()[size_t(section)]->FieldName());
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
  }
  return QVariant();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || !checkIndex(index)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TTable* t = table();
  const auto& field = *t->Fields()[size_t(index.column())];
  if (t->CanModify() && !dynamic_cast<const tables::TMemoField*>(&field)) f |= Qt::ItemIsEditable;
  return f;
}

QString DataSetModel::CellText(int row, int column) const {
  const TTable* t = table();
  if (!t || !t->Active()) return QString();
  const tables::TField& field = *t->Fields()[size_t(column)];
  // The row being inserted or edited shows the component's pending values; the current row its
  // own (also while the view is still being told of an insertion that has begun).
  const bool inserting_now = t->State() == TDataSetState::dsInsert;
  if ((inserting_ && row == insert_row_) || (!inserting_ && !inserting_now && row == current_row_ && t->HasRow()))
    return ValueText(field, t->ColumnValue(field.column()), *t->engine());
  const int64_t table_row = tableRowOf(row);
  if (table_row < 0) return QString();
  const px::Row* values = nullptr;
  try {
    values = TableRow(table_row);
  } catch (...) {
    // A block that cannot be read shows empty cells; the component reports the damage when
    // it moves there.
  }
  if (!values) return QString();
  return ValueText(field, (*values)[size_t(field.column())], *t->engine());
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !checkIndex(index)) return false;
  if (!(flags(index) & Qt::ItemIsEditable) || index.row() != current_row_) return false;
  const QString text = value.toString();
  if (text == CellText(index.row(), index.column())) return true;
  try {
    StoreText(index.column(), text);
  } catch (...) {
    Q_EMIT cellRefused(index, text, std::current_exception());
    return false;
  }
  return true;
}

void DataSetModel::StoreText(int column, const QString& text) {
  TTable* t = table();
  tables::TField* field = t->Fields()[size_t(column)].get();
  if (t->State() == TDataSetState::dsBrowse) t->StartEdit();
  const QString trimmed = text.trimmed();
  if (auto* f = dynamic_cast<tables::TIntegerField*>(field)) {
    if (trimmed.isEmpty()) return f->Clear();
    bool ok = false;
    const int v = trimmed.toInt(&ok, 10);
    if (!ok) throw tables::EDatabaseError("'" + text.toStdString() + "' is not a valid integer value");
    return f->SetIntegerValue(v);
  }
  if (auto* f = dynamic_cast<tables::TDateField*>(field)) {
    if (trimmed.isEmpty()) return f->Clear();
    const QDate date = ParseShortDate(trimmed);
    if (!date.isValid()) throw tables::EDatabaseError("'" + text.toStdString() + "' is not a valid date");
    return f->SetDateTimeValue(double(kDateTimeEpoch.daysTo(date)));
  }
  if (auto* f = dynamic_cast<tables::TStringField*>(field)) return f->SetTextValue(text.toStdU16String());
  throw tables::EDatabaseError(field->Name(), "Field '" + field->FieldName() + "' cannot be modified");
}

// --- following the component

void DataSetModel::OnEvent(DataEvent e) {
  switch (e) {
    case DataEvent::kSourceGone:
      beginResetModel();
      source_ = nullptr;
      table_rows_ = 0;
      inserting_ = false;
      current_row_ = -1;
      ForgetBlocks();
      endResetModel();
      return;
    case DataEvent::kOpened:
      Reset();
      return;
    case DataEvent::kClosing:
      return;
    case DataEvent::kScrolled:
      if (!table() || !table()->Active()) {
        Reset();
        return;
      }
      Sync(false);
      UpdateCurrent(true);
      return;
    case DataEvent::kFieldChanged:
      if (current_row_ >= 0) Q_EMIT dataChanged(index(current_row_, 0), index(current_row_, columnCount() - 1));
      return;
    case DataEvent::kStateChanged:
      Sync(false);
      UpdateCurrent();
      // Edit mode starts from the values shown: telling the view would reset an open cell
      // editor. Only a row given up shows other values.
      if (current_row_ >= 0 && table()->State() == TDataSetState::dsBrowse)
        Q_EMIT dataChanged(index(current_row_, 0), index(current_row_, columnCount() - 1));
      return;
    case DataEvent::kDataChanged:
      ForgetBlocks();
      Sync(true);
      UpdateCurrent();
      return;
  }
}

void DataSetModel::Reset() {
  beginResetModel();
  ForgetBlocks();
  const TTable* t = table();
  table_rows_ = t && t->Active() ? std::max<int64_t>(0, table()->ViewRowCount()) : 0;
  inserting_ = false;
  state_ = t ? t->State() : TDataSetState::dsInactive;
  current_row_ = -1;
  endResetModel();
  if (t && t->State() == TDataSetState::dsInsert) Sync(false);
  UpdateCurrent();
}

void DataSetModel::Sync(bool contents_changed) {
  changing_rows_ = true;
  SyncRows(contents_changed);
  changing_rows_ = false;
}

void DataSetModel::SyncRows(bool contents_changed) {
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
      beginRemoveRows(QModelIndex(), insert_row_, insert_row_);
      inserting_ = false;
      endRemoveRows();
    }
  }
  if (rows < table_rows_) {
    // Deleted rows: they were where the current row stood.
    const int64_t gone = table_rows_ - rows;
    const int first = int(std::clamp<int64_t>(current_row_, 0, table_rows_ - gone));
    removing_first_ = first;
    removing_count_ = gone;
    beginRemoveRows(QModelIndex(), first, int(first + gone - 1));
    table_rows_ = rows;
    removing_first_ = -1;
    removing_count_ = 0;
    if (inserting_ && insert_row_ > first) insert_row_ = int(std::max<int64_t>(first, insert_row_ - gone));
    endRemoveRows();
  } else if (rows > table_rows_) {
    // Rows another writer added: told at the end, then every row is shown afresh.
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, int(first + rows - table_rows_ - 1));
    table_rows_ = rows;
    endInsertRows();
    contents_changed = true;
  }
  if (!inserting_ && inserting) {
    int at = next_insert_row_ >= 0 ? next_insert_row_ : std::max(current_row_, 0);
    at = int(std::clamp<int64_t>(at, 0, table_rows_));
    beginInsertRows(QModelIndex(), at, at);
    inserting_ = true;
    insert_row_ = at;
    endInsertRows();
    next_insert_row_ = -1;
  }
  if (contents_changed && rowCount() > 0) {
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    Q_EMIT headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
  }
}

void DataSetModel::UpdateCurrent(bool scrolled_only) {
  const TTable* t = table();
  int row = -1;
  if (t && t->Active()) {
    if (inserting_) {
      row = insert_row_;
    } else if (t->HasRow()) {
      const int64_t table_row = CurrentTableRow();
      if (table_row >= 0 && table_row < table_rows_) row = int(table_row);
    }
  }
  const TDataSetState state = t ? t->State() : TDataSetState::dsInactive;
  const int old = current_row_;
  const bool changed_state = state != state_;
  const bool changed = row != old || changed_state;
  current_row_ = row;
  state_ = state;
  // A plain move is shown by the view when it follows (once per paint during a run); a change
  // of state is told at once.
  if (changed && (!scrolled_only || changed_state)) {
    for (int r : {old, row})
      if (r >= 0 && r < rowCount()) Q_EMIT headerDataChanged(Qt::Vertical, r, r);
  }
  Q_EMIT currentRowMoved(row, scrolled_only && !changed_state);
}

int64_t DataSetModel::CurrentTableRow() const {
  TTable* t = table();
  const px::RecordId id = t->CurrentRecord();
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (;;) {
      auto it = entry_of_block_.find(id.block);
      if (it != entry_of_block_.end()) {
        const BlockEntry& e = directory_[it->second];
        if (id.index < e.count) return e.first_row + id.index;
        break;
      }
      if (!ExtendDirectory()) break;
    }
    // The chain was walked before a change that this view has not been told of: walk it again.
    ForgetBlocks();
  }
  return t->RowNumber();
}

// --- reading rows as the view asks for them

void DataSetModel::ForgetBlocks() const {
  directory_.clear();
  entry_of_block_.clear();
  directory_complete_ = false;
  cache_.clear();
}

bool DataSetModel::ExtendDirectory() const {
  if (directory_complete_) return false;
  px::Table* engine = table() ? table()->engine() : nullptr;
  if (!engine) return false;
  uint16_t number = 0;
  int64_t first_row = 0;
  if (directory_.empty()) {
    px::RecordId id;
    bool found = false;
    tables::Check(engine->First(&id, &found));
    if (!found) {
      directory_complete_ = true;
      return false;
    }
    number = id.block;
  } else {
    number = directory_.back().next;
    first_row = directory_.back().first_row + directory_.back().count;
  }
  if (number == 0) {
    directory_complete_ = true;
    return false;
  }
  px::DataBlock b;
  tables::Check(engine->ReadBlock(number, &b));
  ++blocks_read_;
  if (entry_of_block_.count(b.number)) {
    // A loop in the chain: the component reports it when it walks there.
    directory_complete_ = true;
    return false;
  }
  entry_of_block_[b.number] = directory_.size();
  directory_.push_back({b.number, first_row, b.count, b.next});
  if (b.next == 0) directory_complete_ = true;
  return true;
}

const DataSetModel::BlockEntry* DataSetModel::EntryForRow(int64_t table_row) const {
  while ((directory_.empty() || directory_.back().first_row + directory_.back().count <= table_row) &&
         ExtendDirectory()) {
  }
  auto it = std::upper_bound(directory_.begin(), directory_.end(), table_row,
                             [](int64_t r, const BlockEntry& e) { return r < e.first_row; });
  if (it == directory_.begin()) return nullptr;
  --it;
  if (table_row >= it->first_row + it->count) return nullptr;
  return &*it;
}

const DataSetModel::DecodedBlock* DataSetModel::Decoded(const BlockEntry& e) const {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first != e.block) continue;
    cache_.splice(cache_.begin(), cache_, it);
    return &cache_.front().second;
  }
  px::Table* engine = table()->engine();
  px::DataBlock b;
  tables::Check(engine->ReadBlock(e.block, &b));
  ++blocks_read_;
  DecodedBlock rows(size_t(b.count));
  const uint16_t size = engine->header().record_size;
  for (int i = 0; i < b.count; ++i)
    tables::Check(engine->DecodeRow(std::string(b.record(i, size), size), false, &rows[size_t(i)]));
  Remember(e.block, std::move(rows));
  return &cache_.front().second;
}

void DataSetModel::Remember(uint16_t block, DecodedBlock rows) const {
  cache_.emplace_front(block, std::move(rows));
  if (cache_.size() > kCachedBlocks) cache_.pop_back();
}

const px::Row* DataSetModel::TableRow(int64_t table_row) const {
  const BlockEntry* e = EntryForRow(table_row);
  if (!e) return nullptr;
  const DecodedBlock* rows = Decoded(*e);
  const size_t at = size_t(table_row - e->first_row);
  return at < rows->size() ? &(*rows)[at] : nullptr;
}

}  // namespace app
