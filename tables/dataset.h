// Table components: TTable over one Paradox table of the engine, with its current row, its
// states (closed, browsing, editing, inserting), the chosen index and the link range that a
// master data source imposes; TDataSource passes every move and change to its observers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/secondary_index.h"
#include "engine/table/table.h"
#include "tables/errors.h"
#include "tables/fields.h"

namespace tables {

class TTable;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum class DataEvent {
  kOpened,
  kClosing,      // before the table closes
  kScrolled,     // another row became current
  kFieldChanged, // a field of the pending row was set
  kStateChanged, // edit or insert began, or ended
  kDataChanged,  // rows were written or deleted
  kSourceGone,   // the data source itself is being destroyed
};

class TDataSource {
 public:
  using Observer = std::function<void(DataEvent)>;
  explicit TDataSource(std::string name, TTable* dataset = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  const std::string& Name() const { return name_; }
  TTable* DataSet() const { return dataset_; }
  void SetDataSet(TTable* dataset);
  int Subscribe(Observer observer);
  void Unsubscribe(int id);
  void Notify(DataEvent e);

 private:
  std::string name_;
  TTable* dataset_ = nullptr;
  std::map<int, Observer> observers_;
  int next_id_ = 1;
};

class TTable {
 public:
  explicit TTable(std::string name);
  ~TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  const std::string& Name() const { return name_; }

  // Properties; set while the table is closed.
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& dir);
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const std::string& names);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(const std::string& names);
  TDataSource* MasterSource() const { return master_source_; }
  void SetMasterSource(TDataSource* source);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);

  // Field objects, in declaration order; the table owns them.
  template <class F, class... Args>
  F* AddField(Args&&... args) {
    auto f = std::make_unique<F>(std::forward<Args>(args)...);
    F* raw = f.get();
    raw->dataset_ = this;
    fields_.push_back(std::move(f));
    return raw;
  }
  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
  TField* FindField(const std::string& field_name) const;

  // Operations.
  // A failure because the table's files are damaged ends with a line that names the check and
  // the rebuild of corrigexml-cli.
  void OpenTable();
  void CloseTable();
  // Holds the table's lock for a stretch of operations (shared, or exclusive when `write`),
  // given up and taken again by YieldLockStretch every few tens of milliseconds so that other
  // programs of ours get their turn; see px::Table::BeginHold. Nothing while closed.
  void BeginLockStretch(bool write);
  void YieldLockStretch();
  void EndLockStretch();
  // Flushes the table's files to disk (px::Table::SyncToDisk). Nothing while closed.
  void FlushToDisk();
  // The same, for a stretch that ends because of a failure: never throws.
  void AbandonLockStretch() noexcept;
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() const;
  // Throws what the first write would throw when the table cannot be written: "Cannot modify a
  // read-only dataset", with why and the file on a line of its own.
  void CheckCanModify() const;
  void GoToFirstRow();
  void GoToNextRow();
  void GoToPriorRow();
  void GoToLastRow();
  bool AtEnd() const { return !Active() || at_end_ || !has_row_; }
  bool AtStart() const { return !Active() || at_start_ || !has_row_; }
  bool HasRow() const { return Active() && has_row_; }
  // Rows in the view (the link range on a linked table); -1 when they cannot be counted.
  int64_t ViewRowCount();
  // The link range's key as the chosen index compares it: two ranges are one exactly when
  // their keys are equal. "" without a range.
  std::string RangeKey() const;
  void StartInsert();
  void StartEdit();
  void PostRow();
  void CancelRow();
  void DeleteRow();
  // Moves to the n-th row (0-based) of a view without a range, in index order.
  void GoToRowNumber(int64_t n);
  // 0-based position of the current row in a view without a range; -1 when unknown.
  int64_t RowNumber();
  // Where the current row is stored (meaningful while HasRow()); lets a view place the row
  // without counting from the first one.
  const px::RecordId& CurrentRecord() const { return pos_; }

  // The engine table while open (nullptr when closed).
  px::Table* engine() const { return engine_.get(); }
  // The current row's values (pending values while editing or inserting).
  const px::Value& ColumnValue(int column) const;
  const std::string& CurrentIndexName() const { return index_name_; }

  // Called by the data sources that feed this table and that this table feeds.
  void AttachSource(TDataSource* ds) { own_sources_.push_back(ds); }
  void DetachSource(TDataSource* ds);

 private:
  friend class TField;
  friend class TMemoField;

  void CheckClosed() const;
  void Raise(const std::string& text) const { throw EDatabaseError(name_, text); }
  void Notify(DataEvent e);
  void OpenEngineTable();
  void ChooseIndex();
  void BindFields();
  void MasterChanged(DataEvent e);
  bool MasterRange(px::Row* values) const;
  // A linked view that stands on no row looks for its range's first row again (after the table
  // lock was taken anew).
  void ReseatEmptyRange();
  void FinishPending();  // write a changed pending row, drop an unchanged one
  void LoadCurrent();
  bool InRange(const std::string& raw) const;
  void StandOn(const px::RecordId& id);
  void StandOn(const px::RecordId& id, std::string raw);  // bytes already read
  // A record of the table and its bytes, read together.
  struct Place {
    bool has = false;
    px::RecordId id;
    std::string raw;
  };
  // Finds the current row again after other writers may have moved it: by its key on a keyed
  // table, by its place and bytes on an unkeyed one; *raw gets its bytes as they are now. False
  // when it is no longer in the table; *after is then the record that took its place in key
  // order (after->has false when none follows it).
  bool FindCurrent(std::string* raw, Place* after);
  // The same before a write: a row that cannot be found again fails with the engine's
  // "Could not find record.", naming the table; it is never taken for the one in its place.
  void RequireCurrent(std::string* raw);
  // After an insert: stands on the row with the inserted key, found again when another writer
  // moved it since. False when another writer removed it already (the cursor then stands
  // where it was, as after LandWhereGone).
  bool StandOnInserted(const px::RecordId& id, const px::Row& row);
  // The engine's "Could not find record." for this table.
  px::Status RowGone() const;
  // The current row is gone from the table (deleted here or by another writer): stands on the
  // view's row that now follows its place, else on the one before it, else on none.
  void LandWhereGone();
  // `at` is a place in the navigating table where a row is gone (valid: `any`): stands on the
  // row at or after it when in the view, else on the one before, else on none.
  void LandNear(const px::RecordId& at, bool any);
  bool NavRecordAtOrAfter(px::RecordId* id, std::string* raw) const;
  void StandOnNav(const px::RecordId& id, std::string nav_raw);
  bool PlaceOfRowNumber(int64_t n, px::RecordId* id);
  void SetPending(int column, px::Value v);
  void ReleaseLock();
  std::string ReadMemoBytes(int column) const;
  // The same into *out, whose storage a caller reading many memos keeps from one to the next.
  void ReadMemoBytes(int column, std::string* out) const;
  uint64_t MemoLength(int column) const;
  std::shared_ptr<const px::BlobOrigin> MemoOrigin(int column, std::shared_ptr<const std::string> read = nullptr) const;
  // Navigation follows the chosen index: the table's own chain, or a secondary index's X file.
  px::Table& Nav() const { return sec_ ? sec_->data() : *engine_; }
  bool NavInRange(const std::string& nav_raw) const;
  // Stands on the base row of index entry `xid` (its bytes `xraw`), checked to be the row the
  // entry names.
  void StandOnIndexEntry(const px::RecordId& xid, const std::string& xraw);
  // Puts xpos_ on the current row's index entry; false when the row has none now (xpos_ is then
  // where that entry would stand).
  bool SyncIndexPosition();
  std::string IndexKeyOfCurrent() const;

  std::string name_;
  std::string database_name_;
  std::string table_name_;
  std::string index_field_names_;
  std::string master_fields_;
  std::vector<std::string> master_names_;  // master_fields_ split at ';'
  TDataSource* master_source_ = nullptr;
  int master_subscription_ = 0;
  bool read_only_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataSource*> own_sources_;

  std::unique_ptr<px::Table> engine_;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool modified_ = false;
  std::vector<int> index_columns_;
  std::string index_name_;
  bool has_range_ = false;
  px::Row range_;            // values of the range's leading index fields
  px::RecordId pos_;
  bool has_row_ = false;     // a current row exists
  bool at_end_ = true;
  bool at_start_ = true;
  std::string cur_raw_;
  px::Row cur_;
  px::Row pending_;
  px::Row blank_;
  uint64_t lock_token_ = 0;  // the engine's write lock on the row being edited
  px::SecondaryIndex* sec_ = nullptr;  // the chosen index when it is a secondary one
  px::RecordId xpos_;                  // the current entry in it
  px::Row nav_range_;                  // range_ as the navigating table compares it
};

}  // namespace tables
