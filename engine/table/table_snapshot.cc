// The table lock and the snapshot. Our processes keep apart through one lock byte of the table
// file: a read operation holds it shared, a write operation exclusively, so that a reader never
// sees a write half done. Each outermost operation first compares the fixed header on disk with
// its snapshot's; when another process has written since, the snapshot (header, index, memo
// view) is replaced whole, never patched in part.
#include <algorithm>
#include <chrono>

#include "engine/table/lock_bytes.h"
#include "engine/table/table.h"
#include "engine/table/table_scope.h"

namespace px {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Status Table::BeginHold(bool exclusive) {
  if (hold_) return Status::Error(kNotSupported, {"The table lock is held already.", "Table: " + path_});
  if (exclusive && !failed_.ok()) return Status::Error(kAccessDisabled, {failed_.lines()[0], "Table: " + path_});
  if (exclusive) PX_RETURN_IF_ERROR(CheckWritable());
  PX_RETURN_IF_ERROR(BeginOperation(exclusive));
  // Nobody writes while a shared hold lasts, this object included: its memos can be read ahead.
  if (!exclusive && blobs_.is_open() && writable_) blobs_.SetReadAhead(true);
  hold_ = true;
  hold_since_ms_ = NowMs();
  hold_token_ = std::make_shared<const int>(0);
  // One question for the whole record-lock span instead of a lock and an unlock per row.
  bool held = true;
  records_unlocked_ = exclusive && has_locks_ &&
                      file_.LockHeld(lockbyte::kRecordBase, lockbyte::kRecordSpan, &held).ok() && !held;
  return Status::OK();
}

Status Table::YieldHold(int ms) {
  if (ms < 0) ms = HoldSliceMs();
  if (!hold_ || NowMs() - hold_since_ms_ < ms) return Status::OK();
  // An edit under the hold holds no record lock of its own: it must end first.
  if (!unlocked_records_.empty()) return Status::OK();
  const bool exclusive = operation_exclusive_;
  hold_ = false;
  Status s = EndOperation();
  if (!s.ok()) return s;
  return BeginHold(exclusive);
}

Status Table::EndHold() {
  if (!hold_) return Status::OK();
  hold_ = false;
  records_unlocked_ = false;
  Status lock = TakeUnlockedRecords();
  Status s = EndOperation();
  return s.ok() ? lock : s;
}

Status Table::BeginOperation(bool exclusive) {
  if (operation_depth_ > 0) {
    if (exclusive && !operation_exclusive_)
      return Status::Error(kNotSupported, {"A write cannot start inside a read of the same table.", "Table: " + path_});
    ++operation_depth_;
    return Status::OK();
  }
  if (has_locks_) {
    Status s = file_.LockWait(lockbyte::kTable, exclusive, TableLockTimeoutMs());
    if (!s.ok()) {
      // A file system that turns out to have no locks still lets us read (nobody of ours can
      // write there).
      if (exclusive || s.code() != kLockFailed) return s.AddContext("Table: " + path_);
      has_locks_ = false;
    }
  }
  operation_depth_ = 1;
  operation_exclusive_ = exclusive;
  Status s;
  if (!is_index_data()) {
    // Another process of ours may have been stopped in the middle of a write since this
    // object last looked. A reader gives its shared lock up for the while it mends it.
    if (checking_) {
      s = LookAtGuard();
    } else if (exclusive) {
      s = RecoverTornWrite(true);
    } else if (FileExists(WriteGuard::PathFor(path_))) {
      if (has_locks_) file_.Unlock(lockbyte::kTable);
      s = RecoverTornWrite(false);
      if (s.ok() && has_locks_) s = file_.LockWait(lockbyte::kTable, false, TableLockTimeoutMs());
      if (!s.ok()) {
        operation_depth_ = 0;
        return s.AddContext("Table: " + path_);
      }
    }
    if (!s.ok()) {
      EndOperation();
      return s;
    }
  }
  if (exclusive && own_guard_) own_guard_->Arm();
  // A stamps note means a write of ours stopped after its changes (the header may not show
  // them): the snapshot is reloaded and its counters checked against the chain.
  if (exclusive && !is_index_data() && FileExists(StampNotePath())) snapshot_stale_ = true;
  s = Refresh();
  if (!s.ok()) EndOperation();
  return s;
}

Status Table::EndOperation() {
  if (operation_depth_ > 1) {
    --operation_depth_;
    return Status::OK();
  }
  Status s;
  if (operation_exclusive_ && stamps_pending_) {
    s = WriteStamps();
    if (!s.ok()) {
      failed_ = s;
      snapshot_stale_ = true;
    }
  }
  stamps_pending_ = false;
  ForgetBlocksRead();
  if (snap_.index) snap_.index->ForgetWrittenBytes();
  hold_token_.reset();
  if (blobs_.is_open()) {
    blobs_.ForgetSize();
    if (writable_) blobs_.SetReadAhead(false);
  }
  operation_depth_ = 0;
  if (operation_exclusive_ && own_guard_) {
    // The guard file stays when it cannot be removed (as after a stop): the next hold reads
    // the table again, and this object, like one whose write failed, takes no more writes.
    Status g = own_guard_->Release();
    if (!g.ok() && failed_.ok()) failed_ = g;
    if (s.ok()) s = g;
  }
  if (has_locks_) file_.Unlock(lockbyte::kTable);
  return s;
}

Status Table::Refresh() {
  std::string fixed(hdr::kFixedEnd, '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(0, fixed.data(), fixed.size(), &got));
  if (!snapshot_stale_ && got == fixed.size() && snap_.header.raw.compare(0, fixed.size(), fixed) == 0)
    return Status::OK();
  PX_RETURN_IF_ERROR(LoadSnapshot());
  snapshot_stale_ = false;
  return Status::OK();
}

Status Table::LoadSnapshot() {
  // The header first, then the length: a writer of ours adds a block to the file before the
  // header counts it, so read in this order the length always covers the counted blocks.
  const size_t want = snap_.header.header_size ? snap_.header.header_size : 0x10000;
  std::string bytes(want, '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(0, bytes.data(), bytes.size(), &got));
  bytes.resize(got);
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(file_.Size(&size));
  Snapshot next;
  PX_RETURN_IF_ERROR(FileHeader::Parse(std::move(bytes), std::max<uint64_t>(size, got), path_, &next.header));
  const FileHeader& h = next.header;
  if (snap_.header.header_size != 0 &&
      (h.header_size != snap_.header.header_size || h.record_size != snap_.header.record_size ||
       h.block_kib != snap_.header.block_kib || h.fields.size() != snap_.header.fields.size()))
    return Status::Error(kHeaderCorrupt, {"The table's layout changed while it was open.", "Table: " + path_});
  const uint32_t bs = h.block_size();
  if (h.file_blocks > 0) {
    const uint64_t need = uint64_t(h.header_size) + uint64_t(h.file_blocks) * bs;
    // Some DOS-era files end inside their last block, after its last used byte.
    if (size + bs <= need)
      return Corrupt("The header counts " + std::to_string(h.file_blocks) + " blocks but the file holds only " +
                     std::to_string(size) + " bytes.");
    if (h.first_block == 0 || h.first_block > h.file_blocks)
      return Corrupt("The first block " + std::to_string(h.first_block) + " at offset 0x0E is outside the file.");
    if (h.first_free_block > h.file_blocks)
      return Corrupt("The free-list head " + std::to_string(h.first_free_block) + " at offset 0x4D is outside the file.");
  }
  // Every write of ours ends with the table header, so an unchanged header means an unchanged
  // memo file too (short of a stop part-way, after which the free-space table is only a hint
  // that every use checks against the blocks).
  if (blobs_.is_open()) PX_RETURN_IF_ERROR(blobs_.Refresh());
  snap_ = std::move(next);
  disk_header_ = snap_.header.raw.substr(0, hdr::kFixedEnd);
  ForgetBlocksRead();
  return Status::OK();
}

Status Table::WhileReading(const std::function<Status()>& fn) {
  PX_READ_OPERATION();
  return fn();
}

Status Table::OpenIndex() {
  PX_READ_OPERATION();
  return LoadIndex();
}

}  // namespace px
