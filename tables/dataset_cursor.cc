// Where a table component's current row stands: moving through the view, finding the row again
// after other writers changed the table, and where the cursor lands when its row is gone.
//
// A RecordId is only good until the next write by anyone: another process may split a block or
// delete a record at any time the table's write lock is not held. So the cursor remembers its
// row by its bytes (cur_raw_) and takes pos_ as a hint: every use of the row after a pause finds
// it again by its key (by place and bytes on an unkeyed table), and a row that is gone is never
// confused with the record that took its place.
#include <algorithm>
#include <cstring>

#include "engine/port/file.h"
#include "tables/dataset.h"

namespace tables {

namespace {

// Reads of the chain that saw another writer's change half done are repeated, with this bound.
constexpr int kReadAttempts = 8;

}  // namespace

px::Status TTable::RowGone() const { return px::Status::Error(px::kRecordNotFound, {"Table: " + engine_->path()}); }

bool TTable::InRange(const std::string& raw) const {
  if (!has_range_ || sec_) return true;
  std::string prefix;
  if (!engine_->EncodeKeyPrefix(range_, &prefix).ok()) return false;
  return raw.compare(0, prefix.size(), prefix) == 0;
}

bool TTable::NavInRange(const std::string& nav_raw) const {
  if (!has_range_) return true;
  std::string prefix;
  if (!Nav().EncodeKeyPrefix(nav_range_, &prefix).ok()) return false;
  return nav_raw.compare(0, prefix.size(), prefix) == 0;
}

void TTable::LoadCurrent() {
  Check(engine_->ReadRecord(pos_, &cur_raw_));
  Check(engine_->DecodeRow(cur_raw_, false, &cur_));
}

void TTable::StandOn(const px::RecordId& id) {
  pos_ = id;
  has_row_ = true;
  at_end_ = at_start_ = false;
  LoadCurrent();
}

void TTable::StandOn(const px::RecordId& id, std::string raw) {
  pos_ = id;
  has_row_ = true;
  at_end_ = at_start_ = false;
  cur_raw_ = std::move(raw);
  Check(engine_->DecodeRow(cur_raw_, false, &cur_));
}

void TTable::StandOnNav(const px::RecordId& id, std::string nav_raw) {
  if (sec_)
    StandOnIndexEntry(id, nav_raw);
  else
    StandOn(id, std::move(nav_raw));
}

// --- finding the current row again

bool TTable::FindCurrent(std::string* raw, Place* after) {
  if (!engine_->keyed()) {
    if (engine_->ReadRecord(pos_, raw).ok() && *raw == cur_raw_) return true;
    if (after) {
      after->id = pos_;
      after->has = engine_->ReadRecord(pos_, &after->raw).ok();
    }
    return false;
  }
  const size_t ks = engine_->key_size();
  auto same_key = [&](const std::string& r) { return r.size() >= ks && r.compare(0, ks, cur_raw_, 0, ks) == 0; };
  if (engine_->ReadRecord(pos_, raw).ok() && same_key(*raw)) return true;
  const px::Row key(cur_.begin(), cur_.begin() + engine_->key_fields());
  Place at;
  bool found = false;
  Check(engine_->SeekKey(key, &at.id, &found, &at.raw));  // the id and bytes of one block read
  if (found && same_key(at.raw)) {
    pos_ = at.id;
    *raw = std::move(at.raw);
    return true;
  }
  at.has = !at.raw.empty();
  if (after) *after = std::move(at);
  return false;
}

void TTable::RequireCurrent(std::string* raw) {
  if (!FindCurrent(raw, nullptr)) throw EDBEngineError(RowGone());
}

bool TTable::StandOnInserted(const px::RecordId& id, const px::Row& row) {
  const int key_fields = engine_->key_fields();
  bool by_key = key_fields > 0;
  // A blank automatic key gets its value from the engine: such a row is found by its place.
  for (int i = 0; by_key && i < key_fields; ++i)
    if (engine_->fields()[size_t(i)].type == px::FieldType::kAutoIncrement && row[size_t(i)].null) by_key = false;
  if (!by_key) {
    StandOn(id);
    return true;
  }
  const px::Row key(row.begin(), row.begin() + key_fields);
  std::string prefix, raw;
  Check(engine_->EncodeKeyPrefix(key, &prefix));
  if (engine_->ReadRecord(id, &raw).ok() && raw.compare(0, prefix.size(), prefix) == 0) {
    StandOn(id, std::move(raw));
    return true;
  }
  Place at;
  bool found = false;
  Check(engine_->SeekKey(key, &at.id, &found, &at.raw));
  if (found) {
    StandOn(at.id, std::move(at.raw));
    return true;
  }
  if (sec_) {
    has_row_ = false;
    at_end_ = at_start_ = true;
  } else {
    LandNear(at.id, !at.raw.empty());
  }
  return false;
}

// --- landing where a row is gone

bool TTable::NavRecordAtOrAfter(px::RecordId* id, std::string* raw) const {
  px::Table& nav = Nav();
  if (nav.ReadRecord(*id, raw).ok()) return true;
  bool found = false;
  Check(nav.Next(id, &found));
  return found && nav.ReadRecord(*id, raw).ok();
}

void TTable::LandNear(const px::RecordId& at, bool any) {
  px::Table& nav = Nav();
  px::RecordId id = at;
  std::string raw;
  bool found = any && NavRecordAtOrAfter(&id, &raw) && NavInRange(raw);
  if (!found) {
    id = at;
    if (any)
      Check(nav.Prev(&id, &found));
    else
      Check(nav.Last(&id, &found));
    if (found) found = nav.ReadRecord(id, &raw).ok() && NavInRange(raw);
  }
  has_row_ = found;
  if (found) StandOnNav(id, std::move(raw));
  at_end_ = !found;
}

void TTable::LandWhereGone() {
  px::RecordId at;
  bool any = false;
  if (sec_) {
    bool exact = false;
    Check(sec_->data().FindRecordByKey(IndexKeyOfCurrent(), &at, &exact));
    any = at.block != 0;
  } else {
    const px::Row key(cur_.begin(), cur_.begin() + engine_->key_fields());
    std::string raw;
    bool found = false;
    Check(engine_->SeekKey(key, &at, &found, &raw));
    any = !raw.empty();
  }
  LandNear(at, any);
}

// --- secondary indexes

std::string TTable::IndexKeyOfCurrent() const {
  std::string x;
  Check(sec_->RecordFor(*engine_, cur_raw_, 0, &x));
  return sec_->KeyOf(x);
}

bool TTable::SyncIndexPosition() {
  if (!sec_ || !has_row_) return false;
  bool exact = false;
  Check(sec_->data().FindRecordByKey(IndexKeyOfCurrent(), &xpos_, &exact));
  return exact;
}

void TTable::StandOnIndexEntry(const px::RecordId& xid, const std::string& xraw) {
  const std::string xkey = sec_->KeyOf(xraw);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    px::RecordId base;
    bool found = false;
    Check(sec_->BaseRecord(*engine_, xraw, &base, &found));
    if (!found) break;
    // The base row read now must be the one the entry names (another writer may have moved it
    // between the search and the read).
    std::string raw, x;
    if (!engine_->ReadRecord(base, &raw).ok()) continue;
    if (sec_->RecordFor(*engine_, raw, 0, &x).ok() && sec_->KeyOf(x) != xkey) continue;
    xpos_ = xid;
    StandOn(base, std::move(raw));
    return;
  }
  throw EDBEngineError(px::Status::Error(px::kIndexOutOfDate, {"Index: " + px::BaseName(sec_->description().x_path)}));
}

// --- moving

void TTable::GoToFirstRow() {
  if (!Active()) return;
  FinishPending();
  px::RecordId id;
  bool found = false;
  std::string raw;
  if (has_range_) {
    Check(Nav().SeekKey(nav_range_, &id, &found, &raw));
  } else {
    Check(Nav().First(&id, &found));
    if (found) Check(Nav().ReadRecord(id, &raw));
  }
  has_row_ = found;
  if (found) StandOnNav(id, std::move(raw));
  at_end_ = !found;
  at_start_ = true;
  Notify(DataEvent::kScrolled);
}

void TTable::GoToNextRow() {
  if (!Active()) return;
  FinishPending();
  if (!has_row_) {
    at_end_ = true;
    return;
  }
  px::RecordId id;
  std::string raw;
  bool found = false;
  if (!sec_) {
    // The current row and the next one in one read when they share a block; when the current
    // row is gone, the row that took its place is the next one.
    const size_t ks = engine_->key_size();
    bool valid = false;
    for (int attempt = 0; attempt < kReadAttempts && !valid; ++attempt) {
      Check(engine_->NextRecord(pos_, &cur_raw_, &id, &found, &raw, &valid));
      // A next record whose key does not come after ours was read across another writer's
      // change: read again (the last time, take the chain as it is).
      if (valid && found && ks > 0 && attempt + 1 < kReadAttempts && raw.compare(0, ks, cur_raw_, 0, ks) <= 0)
        valid = false;
      if (valid) break;
      std::string here;
      Place after;
      if (!FindCurrent(&here, &after)) {
        found = after.has;
        id = after.id;
        raw = std::move(after.raw);
        valid = true;
      }
    }
    if (!valid) throw EDBEngineError(RowGone());
    found = found && InRange(raw);
  } else {
    const bool exact = SyncIndexPosition();
    id = xpos_;
    if (exact) {
      Check(Nav().Next(&id, &found));
      if (found) Check(Nav().ReadRecord(id, &raw));
    } else {
      found = id.block != 0 && NavRecordAtOrAfter(&id, &raw);
    }
    found = found && NavInRange(raw);
  }
  if (found)
    StandOnNav(id, std::move(raw));
  else
    at_end_ = true;  // the last row stays current
  Notify(DataEvent::kScrolled);
}

void TTable::GoToPriorRow() {
  if (!Active()) return;
  FinishPending();
  if (!has_row_) return;
  px::RecordId id;
  bool found = false;
  if (sec_) {
    SyncIndexPosition();
    id = xpos_;
    if (id.block != 0) Check(Nav().Prev(&id, &found));
  } else {
    std::string here;
    Place after;
    if (FindCurrent(&here, &after)) {
      id = pos_;
      Check(engine_->Prev(&id, &found));
    } else if (after.has) {
      id = after.id;
      Check(engine_->Prev(&id, &found));
    } else {
      Check(engine_->Last(&id, &found));
    }
  }
  std::string raw;
  if (found) {
    Check(Nav().ReadRecord(id, &raw));
    found = NavInRange(raw);
  }
  if (found)
    StandOnNav(id, std::move(raw));
  else
    at_start_ = true;
  Notify(DataEvent::kScrolled);
}

void TTable::GoToLastRow() {
  if (!Active()) return;
  FinishPending();
  if (has_range_ || sec_) {
    GoToFirstRow();
    while (!at_end_) GoToNextRow();
    return;
  }
  px::RecordId id;
  bool found = false;
  Check(engine_->Last(&id, &found));
  has_row_ = found;
  if (found) StandOn(id);
  at_end_ = true;
  at_start_ = !found;
  Notify(DataEvent::kScrolled);
}

int64_t TTable::ViewRowCount() {
  if (!Active()) return -1;
  if (!has_range_) return int64_t(engine_->record_count());
  uint64_t n = 0;
  if (!Nav().CountKey(nav_range_, &n).ok()) return -1;
  return int64_t(n);
}

std::string TTable::RangeKey() const {
  std::string prefix;
  if (Active() && has_range_) Check(Nav().EncodeKeyPrefix(nav_range_, &prefix));
  return prefix;
}

bool TTable::PlaceOfRowNumber(int64_t n, px::RecordId* id) {
  bool found = false;
  Check(engine_->First(id, &found));
  // Whole blocks are skipped by their record counts.
  while (found && n > 0) {
    px::DataBlock b;
    Check(engine_->ReadBlock(id->block, &b));
    int64_t left_in_block = b.count - id->index;
    if (n >= left_in_block && b.next != 0) {
      n -= left_in_block;
      id->index = b.count - 1;
      Check(engine_->Next(id, &found));
    } else {
      id->index += int(std::min<int64_t>(n, b.count - 1 - id->index));
      n = 0;
    }
  }
  return found;
}

void TTable::GoToRowNumber(int64_t n) {
  if (!Active() || has_range_ || sec_) return;
  FinishPending();
  px::RecordId id;
  const bool found = PlaceOfRowNumber(n, &id);
  has_row_ = found;
  if (found) StandOn(id);
  Notify(DataEvent::kScrolled);
}

int64_t TTable::RowNumber() {
  if (!Active() || !has_row_ || has_range_ || sec_) return -1;
  std::string raw;
  Place after;
  px::RecordId target = pos_;
  if (!FindCurrent(&raw, &after)) {
    // Gone: its number is that of the row now in its place.
    if (!after.has) return int64_t(engine_->record_count());
    target = after.id;
  }
  px::RecordId id;
  bool found = false;
  Check(engine_->First(&id, &found));
  int64_t n = 0;
  while (found && id.block != target.block) {
    px::DataBlock b;
    Check(engine_->ReadBlock(id.block, &b));
    n += b.count - id.index;
    id.index = b.count - 1;
    Check(engine_->Next(&id, &found));
  }
  return n + (target.index - id.index);
}

}  // namespace tables
