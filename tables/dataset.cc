#include "tables/dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/port/file.h"
#include "tables/session.h"

namespace tables {

namespace {

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t p = list.find(';', start);
    if (p == std::string::npos) p = list.size();
    out.push_back(list.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

bool StartsWithIgnoreCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && px::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// A master column's value in the form of a detail column of the same class.
px::Value ConvertValue(const px::Field& from, const px::Value& v, const px::Field& to) {
  if (v.null) return v;
  auto is_day_like = [](px::FieldType t) { return t == px::FieldType::kDate; };
  if (from.type == px::FieldType::kTimestamp && is_day_like(to.type))
    return px::Value::Int(int64_t(v.number / 86400000.0));
  if (is_day_like(from.type) && to.type == px::FieldType::kTimestamp)
    return px::Value::Float(double(v.integer) * 86400000.0);
  if (from.type == px::FieldType::kNumber || from.type == px::FieldType::kCurrency) {
    if (to.type == px::FieldType::kNumber || to.type == px::FieldType::kCurrency) return v;
    return px::Value::Int(int64_t(v.number));
  }
  if (to.type == px::FieldType::kNumber || to.type == px::FieldType::kCurrency)
    return px::Value::Float(double(v.integer));
  return v;
}

// The range as the navigating table compares it: a case-blind index holds upper-cased text.
px::Row NavRange(const px::Row& range, const px::SecondaryIndex* sec) {
  px::Row out = range;
  if (!sec || !sec->description().case_insensitive) return out;
  for (px::Value& v : out)
    for (char& c : v.bytes)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

}  // namespace

// --- data source

TDataSource::TDataSource(std::string name, TTable* dataset) : name_(std::move(name)) { SetDataSet(dataset); }

TDataSource::~TDataSource() {
  Notify(DataEvent::kSourceGone);
  if (dataset_) dataset_->DetachSource(this);
}

void TDataSource::SetDataSet(TTable* dataset) {
  if (dataset_) dataset_->DetachSource(this);
  dataset_ = dataset;
  if (dataset_) dataset_->AttachSource(this);
}

int TDataSource::Subscribe(Observer observer) {
  observers_[next_id_] = std::move(observer);
  return next_id_++;
}

void TDataSource::Unsubscribe(int id) { observers_.erase(id); }

void TDataSource::Notify(DataEvent e) {
  // Observers may subscribe or leave while being told; work on a copy.
  auto copy = observers_;
  for (auto& [id, o] : copy) o(e);
}

// --- table

TTable::TTable(std::string name) : name_(std::move(name)) {}

TTable::~TTable() {
  if (master_source_ && master_subscription_) master_source_->Unsubscribe(master_subscription_);
  engine_.reset();
  for (TDataSource* ds : std::vector<TDataSource*>(own_sources_)) ds->SetDataSet(nullptr);
}

void TTable::DetachSource(TDataSource* ds) {
  own_sources_.erase(std::remove(own_sources_.begin(), own_sources_.end(), ds), own_sources_.end());
}

void TTable::CheckClosed() const {
  if (Active()) Raise(std::string("Cannot perform this operation on an open dataset"));
}

void TTable::SetDatabaseName(const std::string& dir) {
  CheckClosed();
  database_name_ = dir;
}
void TTable::SetTableName(const std::string& name) {
  CheckClosed();
  table_name_ = name;
}
void TTable::SetIndexFieldNames(const std::string& names) {
  CheckClosed();
  index_field_names_ = names;
}
void TTable::SetMasterFields(const std::string& names) {
  CheckClosed();
  master_fields_ = names;
  master_names_ = SplitNames(names);
}
void TTable::SetReadOnly(bool read_only) {
  CheckClosed();
  read_only_ = read_only;
}

void TTable::SetMasterSource(TDataSource* source) {
  if (master_source_ && master_subscription_) master_source_->Unsubscribe(master_subscription_);
  master_source_ = source;
  master_subscription_ = 0;
  if (source) master_subscription_ = source->Subscribe([this](DataEvent e) { MasterChanged(e); });
}

TField* TTable::FindField(const std::string& field_name) const {
  for (const auto& f : fields_)
    if (px::EqualsIgnoreCase(f->FieldName(), field_name)) return f.get();
  return nullptr;
}

void TTable::Notify(DataEvent e) {
  // A source may subscribe or leave while it is told: each is told from a copy of the list. The
  // one source a table nearly always has needs no list for that.
  if (own_sources_.size() == 1) {
    TDataSource* only = own_sources_.front();
    only->Notify(e);
    return;
  }
  for (TDataSource* ds : std::vector<TDataSource*>(own_sources_)) ds->Notify(e);
}

bool TTable::CanModify() const { return Active() && !read_only_ && engine_ && engine_->writable(); }

void TTable::CheckCanModify() const {
  if (CanModify()) return;
  std::string text = "Cannot modify a read-only dataset";
  // The engine knows which file and why; the component's own text stays first.
  if (Active() && engine_) {
    const std::string why = read_only_ ? "The table was opened read only (ReadOnly is set)"
                            : engine_->read_only_reason().empty() ? "The table cannot be written"
                                                                  : engine_->read_only_reason();
    text += "\n" + why + ": " + engine_->path();
  }
  Raise(text);
}

const px::Value& TTable::ColumnValue(int column) const {
  static const px::Value kNull;
  if (column < 0) return kNull;
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return pending_[size_t(column)];
  if (!has_row_ || size_t(column) >= cur_.size()) return kNull;
  return cur_[size_t(column)];
}

void TTable::SetPending(int column, px::Value v) {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    Raise("Dataset not in edit or insert mode");
  pending_[size_t(column)] = std::move(v);
  modified_ = true;
  Notify(DataEvent::kFieldChanged);
}

std::string TTable::ReadMemoBytes(int column) const {
  std::string out;
  ReadMemoBytes(column, &out);
  return out;
}

void TTable::ReadMemoBytes(int column, std::string* out) const {
  out->clear();
  const px::Value& v = ColumnValue(column);
  if (v.null && !v.keep_blob) return;
  if (v.origin) {
    Check(px::ReadBlobOrigin(*v.origin, "field " + engine_->fields()[size_t(column)].name, out));
    return;
  }
  if (!v.keep_blob) {
    out->assign(v.bytes);
    return;
  }
  if (v.null || !has_row_) return;
  Check(engine_->ReadBlob(cur_raw_, column, out));
}

std::shared_ptr<const px::BlobOrigin> TTable::MemoOrigin(int column, std::shared_ptr<const std::string> read) const {
  std::shared_ptr<const px::BlobOrigin> origin;
  Check(engine_->BlobOriginOf(cur_raw_, column, &origin, std::move(read)));
  return origin;
}

uint64_t TTable::MemoLength(int column) const {
  const px::Value& v = ColumnValue(column);
  if (!v.keep_blob) return v.null ? 0 : v.blob_length();
  if (v.null || !has_row_) return 0;
  return px::ReadBlobRef(engine_->fields()[size_t(column)], cur_raw_.data()).length;
}

void TTable::ChooseIndex() {
  index_columns_.clear();
  index_name_.clear();
  sec_ = nullptr;
  if (index_field_names_.empty()) return;
  // The indexes the engine offers, primary first; descending ones, and ones that cannot be read
  // or are not kept up to date, are left out.
  std::vector<px::IndexDescription> indexes, usable;
  Check(px::ListIndexes(*engine_, &indexes));
  for (const auto& d : indexes)
    if (!d.descending && d.problem.empty() && d.maintained) usable.push_back(d);
  const px::IndexDescription* pick = nullptr;
  for (const auto& d : usable)
    if (px::EqualsIgnoreCase(d.field_list, index_field_names_)) { pick = &d; break; }
  if (!pick)
    for (const auto& d : usable)
      if (StartsWithIgnoreCase(d.field_list, index_field_names_ + ";")) { pick = &d; break; }
  if (!pick) Raise("No index for fields '" + index_field_names_ + "'");
  index_columns_ = pick->columns;
  index_name_ = pick->name;
  if (!pick->primary) Check(engine_->SecondaryIndexFor(*pick, &sec_));
}

void TTable::BindFields() {
  for (const auto& f : fields_) {
    int col = engine_->FieldIndex(f->FieldName());
    if (col < 0) Raise("Field '" + f->FieldName() + "' not found");
    TFieldType actual = FieldTypeOfColumn(engine_->fields()[size_t(col)]);
    if (!f->Accepts(actual))
      Raise("Type mismatch for field '" + f->FieldName() + "', expecting: " + FieldTypeName(f->DataType()) +
            " actual: " + FieldTypeName(actual));
    f->column_ = col;
    f->Bind(engine_->fields()[size_t(col)]);
  }
}

void TTable::OpenTable() {
  try {
    OpenEngineTable();
  } catch (const EDBEngineError& e) {
    if (!IsDamage(e.error_code())) throw;
    std::vector<std::string> lines = e.lines();
    lines.push_back(kDamageHint);
    throw EDBEngineError(e.error_code(), lines);
  }
}

void TTable::OpenEngineTable() {
  if (Active()) return;
  std::unique_ptr<px::Table> t;
  Check(px::Table::Open(database_name_, table_name_, read_only_ ? px::OpenMode::kRead : px::OpenMode::kWrite, &t,
                       PasswordProvider()));
  engine_ = std::move(t);
  try {
    ChooseIndex();
    BindFields();
  } catch (...) {
    sec_ = nullptr;
    engine_.reset();
    for (auto& f : fields_) f->column_ = -1;
    throw;
  }
  blank_.assign(engine_->fields().size(), px::Value());
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  has_row_ = false;
  has_range_ = MasterRange(&range_);
  nav_range_ = NavRange(range_, sec_);
  try {
    GoToFirstRow();
  } catch (...) {
    sec_ = nullptr;
    engine_.reset();
    state_ = TDataSetState::dsInactive;
    throw;
  }
  Notify(DataEvent::kOpened);
}

void TTable::CloseTable() {
  if (!Active()) return;
  // Linked tables see this first: they write or drop their pending rows.
  Notify(DataEvent::kClosing);
  ReleaseLock();
  sec_ = nullptr;
  engine_.reset();
  state_ = TDataSetState::dsInactive;
  modified_ = false;
  has_row_ = false;
  has_range_ = false;
  cur_.clear();
  pending_.clear();
  cur_raw_.clear();
  Notify(DataEvent::kScrolled);
}

void TTable::BeginLockStretch(bool write) {
  if (!Active()) return;
  // A table that cannot be written goes without the stretch: its first write then fails with
  // the reason, where it always has.
  if (write && (!CanModify() || !engine_->BeginHold(true).ok())) return;
  if (!write) Check(engine_->BeginHold(false));
  ReseatEmptyRange();
}

void TTable::YieldLockStretch() {
  if (!Active()) return;
  Check(engine_->YieldHold());
  ReseatEmptyRange();
}

void TTable::ReseatEmptyRange() {
  // The range was found empty before the lock was taken; another writer may have added its row
  // since. Counted, inserted and edited under the lock, one row must see one state of the table:
  // else the count finds the row while the edit, standing on none, inserts it again.
  if (state_ == TDataSetState::dsBrowse && has_range_ && !has_row_) GoToFirstRow();
}

void TTable::EndLockStretch() {
  if (Active()) Check(engine_->EndHold());
}

void TTable::FlushToDisk() {
  if (Active()) Check(engine_->SyncToDisk());
}

void TTable::AbandonLockStretch() noexcept {
  if (engine_) (void)engine_->EndHold();
}

bool TTable::MasterRange(px::Row* values) const {
  values->clear();
  if (!master_source_ || master_fields_.empty()) return false;
  TTable* m = master_source_->DataSet();
  if (!m || !m->Active()) return false;
  const std::vector<std::string>& names = master_names_;
  for (size_t i = 0; i < names.size() && i < index_columns_.size(); ++i) {
    int mcol = m->engine()->FieldIndex(names[i]);
    if (mcol < 0) Raise("Field '" + names[i] + "' not found");
    const px::Field& to = engine_->fields()[size_t(index_columns_[i])];
    values->push_back(ConvertValue(m->engine()->fields()[size_t(mcol)], m->ColumnValue(mcol), to));
  }
  return true;
}

void TTable::StartInsert() {
  if (!Active()) Raise("Cannot perform this operation on a closed dataset");
  CheckCanModify();
  FinishPending();
  pending_ = blank_;
  // A linked table presets the range's key fields from the master row.
  if (has_range_)
    for (size_t i = 0; i < range_.size(); ++i) pending_[size_t(index_columns_[i])] = range_[i];
  state_ = TDataSetState::dsInsert;
  modified_ = false;
  Notify(DataEvent::kStateChanged);
}

void TTable::StartEdit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (!Active()) Raise("Cannot perform this operation on a closed dataset");
  CheckCanModify();
  if (!has_row_) {
    StartInsert();
    return;
  }
  // Lock the row (by its key), then read it again, so that the edit starts from what the last
  // writer left: found again by its key if it moved, and refused when it is gone (the record
  // now in its place is another row).
  Check(engine_->LockRecordBytes(pos_, cur_raw_, &lock_token_));
  std::string raw;
  try {
    RequireCurrent(&raw);
  } catch (...) {
    ReleaseLock();
    throw;
  }
  const bool at_end = at_end_, at_start = at_start_;  // editing does not move the cursor
  StandOn(pos_, std::move(raw));
  at_end_ = at_end;
  at_start_ = at_start;
  pending_ = cur_;
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  Notify(DataEvent::kStateChanged);
}

void TTable::PostRow() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    Raise("Dataset not in edit or insert mode");
  px::RecordId id;
  std::string written;
  const bool inserting = state_ == TDataSetState::dsInsert;
  if (inserting) {
    Check(engine_->Insert(pending_, &id));
  } else {
    // The engine finds the row again by the key read at StartEdit when it moved since.
    Check(engine_->Update(pos_, pending_, &id, &cur_raw_, &written));
  }
  const px::Row row = std::move(pending_);
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  pending_.clear();
  ReleaseLock();
  // The id is the engine's answer under its write lock; another writer may have moved the row
  // since, so it is only a hint.
  bool found = true;
  if (inserting)
    found = StandOnInserted(id, row);
  else if (!written.empty())
    StandOn(id, std::move(written));
  else
    StandOn(id);
  if (found) SyncIndexPosition();
  Notify(DataEvent::kDataChanged);
  if (!found) throw EDBEngineError(RowGone());
}

void TTable::ReleaseLock() {
  if (engine_ && lock_token_) engine_->UnlockRecord(lock_token_);
  lock_token_ = 0;
}

void TTable::CancelRow() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  pending_.clear();
  ReleaseLock();
  if (has_row_) {
    // Back to the row as it is now; when another writer removed it, to the row in its place.
    std::string raw;
    const bool at_end = at_end_, at_start = at_start_;
    if (FindCurrent(&raw, nullptr)) {
      StandOn(pos_, std::move(raw));
      at_end_ = at_end;
      at_start_ = at_start;
    } else if (engine_->keyed()) {
      LandWhereGone();
    } else {
      LandNear(pos_, true);
    }
  }
  Notify(DataEvent::kStateChanged);
}

void TTable::DeleteRow() {
  if (!Active()) Raise("Cannot perform this operation on a closed dataset");
  if (state_ == TDataSetState::dsInsert) {
    CancelRow();
    return;
  }
  CheckCanModify();
  CancelRow();
  if (!has_row_) Raise("Cannot perform this operation on an empty dataset");
  // The row as it is now; one that another writer removed is not deleted in its place.
  std::string raw;
  RequireCurrent(&raw);
  StandOn(pos_, std::move(raw));
  // An unkeyed table has no key to find the place again by: its row number is kept instead.
  const int64_t number = engine_->keyed() ? -1 : std::max<int64_t>(0, RowNumber());
  Check(engine_->Delete(pos_, &cur_raw_));
  // The row that followed takes the place; else the one before (the new last row); else the
  // view is empty.
  if (engine_->keyed()) {
    LandWhereGone();
  } else {
    const int64_t total = int64_t(engine_->record_count());
    px::RecordId id;
    const bool found = total > 0 && PlaceOfRowNumber(std::min(number, total - 1), &id);
    has_row_ = found;
    if (found) StandOn(id);
    at_end_ = !found;
  }
  Notify(DataEvent::kDataChanged);
}

void TTable::FinishPending() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (modified_)
    PostRow();
  else
    CancelRow();
}

void TTable::MasterChanged(DataEvent e) {
  if (e == DataEvent::kSourceGone) {
    master_source_ = nullptr;
    master_subscription_ = 0;
    return;
  }
  if (!Active()) return;
  if (e != DataEvent::kScrolled && e != DataEvent::kOpened && e != DataEvent::kClosing &&
      e != DataEvent::kDataChanged)
    return;
  FinishPending();
  px::Row values;
  bool ranged = e == DataEvent::kClosing ? false : MasterRange(&values);
  bool same = ranged == has_range_ && values.size() == range_.size();
  for (size_t i = 0; same && i < values.size(); ++i) {
    const px::Value& a = values[i];
    const px::Value& b = range_[i];
    same = a.null == b.null && a.integer == b.integer && a.number == b.number && a.bytes == b.bytes;
  }
  if (same) return;
  has_range_ = ranged;
  range_ = std::move(values);
  nav_range_ = NavRange(range_, sec_);
  GoToFirstRow();
}

}  // namespace tables
