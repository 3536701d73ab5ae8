// Record locks between processes (and between table objects of one process), and the look for
// the original engine's lock files, whose presence refuses every write.
#include <algorithm>
#include <chrono>

#include "engine/table/lock_bytes.h"
#include "engine/table/table.h"

namespace px {

Status Table::CheckEngineLockFiles() {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now - lock_check_ms_ < 1000) return lock_check_;
  lock_check_ms_ = now;
  lock_check_ = Status::OK();
  const std::string dir = DirName(path_);
  const std::string stem = StemOf(BaseName(path_));
  // The spelling the open found, then the common ones: a few stats, no directory scan.
  std::string found;
  const std::string candidates[] = {lock_file_, "PDOXUSRS.LCK", "pdoxusrs.lck", "PARADOX.LCK",
                                    "paradox.lck", stem + ".LCK", stem + ".lck"};
  for (const auto& c : candidates)
    if (found.empty() && !c.empty() && FileExists(JoinPath(dir, c))) found = c;
  if (found.empty()) return Status::OK();
  const bool table_lock = EqualsIgnoreCase(found, stem + ".LCK");
  return lock_check_ = Status::Error(table_lock ? kTableBusy : kDirectoryBusy,
                       {"The lock file " + JoinPath(dir, found) +
                            " of the database engine was found: the business application must be closed "
                            "on every computer first.",
                        "Table: " + path_});
}

Status Table::LockRecordBytes(const RecordId& id, const std::string& raw, uint64_t* token) {
  PX_RETURN_IF_ERROR(CheckWritable());
  // Keyed records are named by their key, others by their place.
  uint64_t h = 14695981039346656037ull;
  auto mix = [&](const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 1099511628211ull;
  };
  if (keyed()) {
    mix(raw.data(), key_size_);
  } else {
    const uint32_t place = (uint32_t(id.block) << 16) | uint32_t(id.index);
    mix(reinterpret_cast<const char*>(&place), sizeof place);
  }
  const uint64_t offset = lockbyte::kRecordBase + h % lockbyte::kRecordSpan;
  if (hold_ && records_unlocked_) {
    unlocked_records_.push_back(offset);
    *token = offset;
    return Status::OK();
  }
  Status err;
  if (!file_.TryLock(offset, true, &err)) {
    if (!err.ok()) return Status::Error(kLockFailed, {err.lines()[0], "Table: " + path_});
    return Status::Error(kRecordLocked, {"Table: " + path_});
  }
  *token = offset;
  return Status::OK();
}

void Table::UnlockRecord(uint64_t token) {
  if (!token) return;
  auto it = std::find(unlocked_records_.begin(), unlocked_records_.end(), token);
  if (it != unlocked_records_.end()) {
    unlocked_records_.erase(it);
    return;
  }
  file_.Unlock(token);
}

Status Table::TakeUnlockedRecords() {
  // The hold ends with an edit still open: its record gets the lock it went without. Another
  // that locked the record meanwhile has not read it yet (it waits for the table lock), but
  // the edit has then lost its claim.
  Status result;
  for (uint64_t offset : unlocked_records_) {
    Status err;
    if (!file_.TryLock(offset, true, &err) && result.ok())
      result = err.ok() ? Status::Error(kRecordLocked, {"Table: " + path_}) : err;
  }
  unlocked_records_.clear();
  return result;
}

}  // namespace px
