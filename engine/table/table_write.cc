// The write path. A table is changed by one process of ours at a time (the table lock, held
// exclusively for the whole operation), through positioned writes that reach the files in program
// order; a stop between any two of them must leave every record that was written before readable.
// The rules:
//  1. A new memo reaches the .MB (its data, then the .MB header) before the record that points
//     to it; a replaced or deleted memo is freed only after the record no longer points to it.
//     A stop in between leaves an unreferenced memo, never a record pointing at freed space.
//     A memo that cannot be freed (damaged) is left where it is, as reclaimable space. Inside
//     the .MB every stop leaves allocations that walk soundly and a file of whole 4 KiB blocks:
//     a memo taken from a free run writes the rest of the run's new free prefix before the
//     memo's header; one at the end of the file is written whole (or, copied from another memo
//     file in the kernel, its first block written whole and the file lengthened to its last
//     block) so that the length never ends inside a block (BlobStore::StoreCopy, IssueWrite).
//  2. A block taken for the chain from the free list is first taken off it in the .DB header,
//     then filled, then linked. A block added at the end of the file is written there (filled,
//     for a split) before the header counts it, then linked. A stop leaves at worst a block that
//     neither the chain nor the free list reaches, or one past the blocks the header counts;
//     the next write takes such a block back when it holds no more than that write left
//     (ReclaimLeftBlocks).
//  3. A split writes the new block with the moved records before the old block gives them up,
//     so a stop before the old block is rewritten leaves the records once in the chain (the new
//     block is not linked yet); the .PX names the new block in between (rule 4).
//  4. A record added reaches the data block before the .DB header counters and the .PX entries
//     that count it; a record removed leaves the .PX entries and the .DB header's record count
//     before the data block gives it up (RemoveRecord, WriteShrunkCounts). So no count a reader
//     trusts ever covers a record slot the data lacks: pxlib reads as many records along the
//     chain as the .DB header counts, and through the .PX as many from each block as its
//     entry says, and neither then finds a record missing or reads a blank one. A stop in
//     between leaves counters or a .PX one change apart from the chain: the chain is what our
//     engine trusts, and the next write rebuilds what differs. The .PX and the .DB header
//     cannot change in one write: pxlib refuses the .PX while its level-1 counts and the
//     header's record count differ, so the two writes that change them go next to each other
//     and the .PX's in one write where the index's shape stays (PrimaryIndex::Flush). Within
//     the .PX a split's new blocks go first, past the counted blocks, then
//     the header that counts them, then the changed blocks from the top level down, so that no
//     data block is left without an entry that names it; a whole rewrite writes its blocks, then
//     the header, then cuts the file, so that the header never counts blocks the file lacks.
//     The maintained secondary indexes follow the .PX, entry by entry; one a stop left one
//     change behind is set right by the next write (MendLaggingIndex).
//  5. A record whose key changes is inserted under its new key before it is removed under the
//     old one, with memos of its own: a stop in between leaves both, never neither.
//  6. The change counters (.DB 0x2D, .PX 0x2C, the copy in each X file's 0x2F) advance together,
//     once for each stretch of changes under one hold of the table lock, after every change of
//     the stretch is in the files and before the lock is given up (so another process of ours
//     always sees a changed header). A stop before leaves them unadvanced and still in step; a
//     stop among their writes leaves the note of table_stamps.cc, from which the next write
//     finishes the advance, so their offsets never shift. A header or index whose counters a
//     change leaves as they were is not written again.
//  7. A write is not always whole: Linux ends a write between two pages when the process is
//     being killed, and a .DB or X-file block of 4 KiB or more always straddles a page. Every
//     overwrite goes through the family's WriteGuard (write_guard.h): only the bytes that change
//     are written, and when they cross a page boundary their pre-image is put in the guard file
//     first, for the next exclusive hold (or open) to put back if the write did not finish. So a
//     stop inside a write counts as a stop before it, and the rules above hold for it too.
//     Appends need no pre-image: a piece past the counted blocks that does not read is cut off
//     (ReclaimLeftBlocks). The .MB is not guarded (a memo of 300 KB would cost its pre-image):
//     its blocks start on page boundaries, so a .MB write that crosses a page must lie within
//     the blocks of one new value, which no record points to yet (rule 1).
//
// Each operation runs as a WriteOperation: take the table lock (or join the hold), bring the
// snapshot up to date, set lagging counters right, run the operation's steps in the order above,
// release (writing the change counters: rule 6). A failure
// after any byte was written disables the object (its counters may no longer match the files);
// a failure before leaves it usable.
//
//   insert:  EncodeRecord, CheckNewKey, SecondaryBeforeWrite, StoreMemos, FlushMemoHeader,
//            PlaceRecord, AdvanceAutoIncrement, WriteCounters, WriteIndex, SecondaryAfterWrite
//   update:  Relocate, EncodeRecord, (key change: CheckNewKey), SecondaryBeforeWrite, StoreMemos,
//            FlushMemoHeader, RewriteRecord (key change: PlaceRecord, then RemoveRecord),
//            ReleaseMemos, AdvanceAutoIncrement, FlushMemoHeader, WriteCounters, WriteIndex,
//            SecondaryAfterWrite
//   delete:  Relocate, RemoveRecord (WriteShrunkCounts first), ReleaseMemos, FlushMemoHeader,
//            WriteCounters, WriteIndex,
//            SecondaryAfterWrite
#include <algorithm>
#include <cstring>

#include "engine/format/coding.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table.h"
#include "engine/table/table_scope.h"

namespace px {

class Table::WriteOperation {
 public:
  explicit WriteOperation(Table* table) : t_(table) {}

  template <class Steps>
  Status Run(Steps&& steps) {
    if (!t_->failed_.ok()) return Status::Error(kAccessDisabled, {t_->failed_.lines()[0], "Table: " + t_->path_});
    PX_RETURN_IF_ERROR(t_->CheckWritable());
    PX_RETURN_IF_ERROR(t_->BeginOperation(true));
    const uint64_t writes_before = GetIoCounters().writes;
    Status s = t_->CheckCounters();
    if (s.ok()) s = steps();
    if (!s.ok()) {
      if (GetIoCounters().writes != writes_before) t_->failed_ = s;
      // What this object holds in memory may be ahead of the files: read them again (now when
      // the lock stays held, else at the next operation).
      t_->snapshot_stale_ = true;
      t_->stamps_pending_ = t_->stamps_pending_ && t_->failed_.ok();
      if (t_->hold_ && t_->LoadSnapshot().ok()) t_->snapshot_stale_ = false;
    }
    Status end = t_->EndOperation();
    return s.ok() ? end : s;
  }

 private:
  Table* t_;
};

Status Table::CheckWritable() {
  if (!writable_) {
    std::vector<std::string> ctx;
    if (!read_only_reason_.empty()) ctx.push_back(read_only_reason_ + ".");
    ctx.push_back("Table: " + path_);
    return Status::Error(kTableReadOnly, ctx);
  }
  if (!secondary_refusal_.ok()) return secondary_refusal_;
  if (!is_index_data()) PX_RETURN_IF_ERROR(CheckEngineLockFiles());
  if (keyed() && index_path_.empty())
    return Status::Error(kFamilyMemberNotFound, {"File: " + JoinPath(DirName(path_), StemOf(BaseName(path_)) + ".PX")});
  return Status::OK();
}

Status Table::CheckCounters() {
  PX_RETURN_IF_ERROR(LoadIndex());
  if (!secondary_prepared_) PX_RETURN_IF_ERROR(PrepareSecondaryIndexes());
  if (snap_.counters_checked) return Status::OK();
  // The chain is the truth: counters and back links that lag it (a stop between writes) are
  // set right.
  FileHeader& h = snap_.header;
  std::vector<LeafInfo> leaves;
  uint64_t records = 0;
  PX_RETURN_IF_ERROR(WalkChainIn(&leaves, &records));
  const uint32_t header_records = h.num_records;
  h.num_records = uint32_t(records);
  if (h.file_blocks > 0) {
    uint16_t used = 0, last = h.first_block, n = h.first_block, pred = 0;
    DataBlock b;
    std::vector<uint16_t> chain;
    while (n != 0) {
      PX_RETURN_IF_ERROR(ReadBlockIn(n, &b));
      chain.push_back(n);
      if (b.prev != pred) {
        b.prev = pred;
        PX_RETURN_IF_ERROR(WriteBlock(b));
      }
      ++used;
      last = n;
      pred = n;
      n = b.next;
    }
    h.used_blocks = used;
    h.last_block = last;
    PX_RETURN_IF_ERROR(ReclaimLeftBlocks(chain, header_records));
  }
  PX_RETURN_IF_ERROR(FinishStamps());
  snap_.counters_checked = true;
  return Status::OK();
}

Status Table::SyncToDisk() {
  if (!writable_) return Status::OK();
  PX_RETURN_IF_ERROR(file_.Sync());
  if (blobs_.is_open()) PX_RETURN_IF_ERROR(blobs_.Sync());
  if (snap_.index) PX_RETURN_IF_ERROR(snap_.index->Sync());
  for (auto& [path, idx] : secondaries_) PX_RETURN_IF_ERROR(idx->data().SyncToDisk());
  return Status::OK();
}

Status Table::WriteHeader() {
  snap_.header.StoreCounters();
  // An update in place changes no counter: the header is left as the file holds it.
  if (disk_header_.size() == size_t(hdr::kFixedEnd) && snap_.header.raw.compare(0, hdr::kFixedEnd, disk_header_) == 0)
    return Status::OK();
  PX_RETURN_IF_ERROR(file_.WriteAt(0, snap_.header.raw.data(), hdr::kFixedEnd));
  disk_header_ = snap_.header.raw.substr(0, hdr::kFixedEnd);
  return Status::OK();
}

Status Table::WriteStamps() {
  // The change counters of the table and of its index advance together, by one step for each
  // stretch of changes under one hold of the table lock, after every change of the stretch is
  // in the files; the X files of maintained indexes carry the index's new stamp. Across more
  // than one file the note of table_stamps.cc goes first, so that a stop keeps their offsets.
  // A note left by another object of ours stopped mid-advance is finished or dropped first:
  // this advance starts from where that one ends.
  const bool note = StampsNeedNote();
  if (note) PX_RETURN_IF_ERROR(FinishStamps());
  const uint8_t db_before = snap_.header.change_count;
  const uint8_t px_before = snap_.index ? snap_.index->header().index_stamp : 0;
  if (note) PX_RETURN_IF_ERROR(WriteStampNote(db_before, NextChangeCount(db_before), px_before, NextChangeCount(px_before)));
  snap_.header.change_count = NextChangeCount(db_before);
  PX_RETURN_IF_ERROR(WriteHeader());
  if (snap_.index) {
    snap_.index->AdvanceStamp();
    PX_RETURN_IF_ERROR(snap_.index->Flush());
  }
  for (SecondaryIndex* idx : maintained_)
    PX_RETURN_IF_ERROR(idx->data().SetPrimaryStampCopy(snap_.index ? snap_.index->header().index_stamp : 0));
  return note ? RemoveFile(StampNotePath()) : Status::OK();
}

Status Table::WriteBlock(const DataBlock& block) {
  const FileHeader& h = snap_.header;
  if (block.count > BlockCapacity(h.block_size(), h.record_size) || block.data.size() < size_t(block.count) * h.record_size)
    return Status::Error(kRecordTooBig, {"Block " + std::to_string(block.number) + " would hold " +
                                             std::to_string(block.count) + " records.",
                                         "Table: " + path_});
  std::string buf = EncodeDataBlock(block, h.block_size(), h.record_size);
  const uint64_t off = h.BlockOffset(block.number);
  if (cipher_) cipher_->Encrypt(buf.data(), buf.size(), off);
  std::string now;
  auto cached = block_cache_.find(block.number);
  if (cached != block_cache_.end() && cached->second.raw.size() == buf.size()) now = std::move(cached->second.raw);
  block_cache_.erase(block.number);
  if (block.number >= ahead_first_ && block.number < ahead_first_ + ahead_count_) {
    ahead_.clear();
    ahead_count_ = 0;
  }
  PX_RETURN_IF_ERROR(file_.WriteAt(off, buf.data(), buf.size(), now.empty() ? nullptr : now.data()));
  // The file now holds these bytes (the guard leaves unwritten only what equals them).
  KeepBlock(block, cipher_ ? nullptr : &buf);
  return Status::OK();
}

Status Table::AllocateBlock(uint16_t* number) {
  FileHeader& h = snap_.header;
  if (h.first_free_block != 0) {
    DataBlock b;
    PX_RETURN_IF_ERROR(ReadBlockIn(h.first_free_block, &b));
    *number = h.first_free_block;
    h.first_free_block = b.next <= h.file_blocks ? b.next : 0;
  } else {
    if (h.file_blocks == 0xFFFF) return Status::Error(kTableFull, {"Table: " + path_});
    *number = ++h.file_blocks;
    // The block exists in the file before the header counts it.
    DataBlock empty;
    empty.number = *number;
    PX_RETURN_IF_ERROR(WriteBlock(empty));
  }
  return WriteHeader();
}

Status Table::TakeBlockForSplit(uint16_t* number, bool* appended) {
  FileHeader& h = snap_.header;
  *appended = h.first_free_block == 0;
  if (!*appended) return AllocateBlock(number);
  if (h.file_blocks == 0xFFFF) return Status::Error(kTableFull, {"Table: " + path_});
  *number = uint16_t(h.file_blocks + 1);
  return Status::OK();
}

Status Table::CountAppendedBlock(uint16_t number) {
  FileHeader& h = snap_.header;
  if (number != h.file_blocks + 1)
    return Status::Error(kFileCorrupt, {"Block " + std::to_string(number) + " is not the file's next block.", "Table: " + path_});
  h.file_blocks = number;
  return WriteHeader();
}

Status Table::FreeBlock(uint16_t number) {
  DataBlock b;
  b.number = number;
  b.next = snap_.header.first_free_block;
  b.prev = 1;
  b.count = 0;
  PX_RETURN_IF_ERROR(WriteBlock(b));
  snap_.header.first_free_block = number;
  return Status::OK();
}

Status Table::EncodeRecord(const Row& row, const std::string* old_raw, std::string* raw) const {
  const auto& fields = snap_.header.fields;
  if (row.size() != fields.size())
    return Status::Error(kInvalidParameter, {"The row has " + std::to_string(row.size()) + " values; the table has " +
                                                 std::to_string(fields.size()) + " fields.",
                                             "Table: " + path_});
  raw->assign(snap_.header.record_size, '\0');
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (IsBlobType(f.type)) {
      if (row[i].keep_blob && old_raw) std::memcpy(raw->data() + f.offset, old_raw->data() + f.offset, f.length);
      continue;
    }
    Value v = row[i];
    if (f.type == FieldType::kAutoIncrement && v.null && !old_raw)
      v = Value::Int(int64_t(snap_.header.auto_increment) + 1);
    if (!EncodeField(f, v, raw->data())) return Status::Error(kOutOfRange, {"Field: " + f.name, "Table: " + path_});
  }
  return Status::OK();
}

Status Table::StoreMemos(const Row& row, const std::string* old_raw, std::string* raw,
                         std::vector<BlobRef>* released) {
  const auto& fields = snap_.header.fields;
  // Values small enough to share a block are stored before the large ones: a new shared block
  // then lies at the end of the file just before the next large value, and the block and that
  // value's header go out in one write.
  std::vector<size_t> order;
  for (size_t pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < fields.size(); ++i)
      if (IsBlobType(fields[i].type) && (row[i].blob_length() > mb::kSubAllocMax) == (pass == 1)) order.push_back(i);
  for (size_t i : order) {
    const Field& f = fields[i];
    if (row[i].keep_blob && old_raw) continue;
    if (old_raw) {
      BlobRef old = ReadBlobRef(f, old_raw->data());
      if (old.address != 0 && old.length != 0) released->push_back(old);
    }
    char* p = raw->data() + f.offset;
    std::memset(p, 0, f.length);
    if (row[i].null || row[i].blob_length() == 0) continue;
    const size_t leader = size_t(f.leader());
    BlobRef ref;
    const std::shared_ptr<const BlobOrigin>& origin = row[i].origin;
    if (origin && f.type != FieldType::kGraphic && origin->length > leader && origin->leader.size() >= leader) {
      // A value another table holds in blocks of its own: copied from its memo file.
      if (!blobs_.is_open()) return Status::Error(kBlobFileMissing, {"Table: " + path_});
      PX_RETURN_IF_ERROR(blobs_.StoreCopy(*origin, &ref));
      std::memcpy(p, origin->leader.data(), leader);
      WriteBlobRef(f, raw->data(), ref);
      continue;
    }
    std::string fetched;
    if (origin) PX_RETURN_IF_ERROR(ReadBlobOrigin(*origin, "field " + f.name, &fetched));
    const std::string& v = origin ? fetched : row[i].bytes;
    if (f.type != FieldType::kGraphic && v.size() <= leader) {
      std::memcpy(p, v.data(), v.size());
      ref.length = uint32_t(v.size());
    } else {
      if (!blobs_.is_open()) return Status::Error(kBlobFileMissing, {"Table: " + path_});
      PX_RETURN_IF_ERROR(blobs_.Store(v, &ref));
      // A graphic's leader holds the bytes after its 8-byte prefix.
      size_t from = f.type == FieldType::kGraphic ? std::min<size_t>(8, v.size()) : 0;
      std::memcpy(p, v.data() + from, std::min(leader, v.size() - from));
    }
    WriteBlobRef(f, raw->data(), ref);
  }
  return Status::OK();
}

Status Table::FlushMemoHeader() { return blobs_.is_open() ? blobs_.Flush() : Status::OK(); }

Status Table::ReleaseMemos(const std::vector<BlobRef>& released) {
  for (const BlobRef& r : released) PX_RETURN_IF_ERROR(blobs_.Release(r));
  return Status::OK();
}

Status Table::CheckNewKey(const std::string& raw) {
  if (!keyed() || append_in_given_order_) return Status::OK();
  RecordId at;
  bool exact = false;
  PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), &at, &exact));
  if (exact) return Status::Error(kKeyViolation, {"Table: " + path_});
  if (at.block != 0) PX_RETURN_IF_ERROR(CheckCollation(at, KeyOf(raw.data())));
  return Status::OK();
}

Status Table::PlaceRecord(const std::string& raw, RecordId* id) {
  FileHeader& h = snap_.header;
  const uint16_t rs = h.record_size;
  const int capacity = BlockCapacity(h.block_size(), rs);
  RecordId pos;
  DataBlock b;
  if (keyed() && !append_in_given_order_) {
    bool exact = false;
    PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), &pos, &exact, &b));
    if (exact) return Status::Error(kKeyViolation, {"Table: " + path_});
  } else if (h.file_blocks > 0 && h.last_block != 0) {
    PX_RETURN_IF_ERROR(ReadBlockIn(h.last_block, &b));
    pos = RecordId{b.number, b.count};
  }
  if (pos.block == 0) {
    // The first record: block 1, new or left empty in the chain by deletions.
    uint16_t n = h.first_block;
    if (h.file_blocks == 0) {
      // Block 1 enters the file empty and on the chain, the form of an emptied table.
      h.first_block = h.last_block = 1;
      h.used_blocks = 1;
      PX_RETURN_IF_ERROR(AllocateBlock(&n));
    }
    DataBlock first;
    first.number = n;
    first.count = 1;
    first.data = raw;
    if (h.file_blocks > 0 && n == h.first_block) {
      DataBlock old;
      if (ReadBlockIn(n, &old).ok()) first.next = old.next;
    }
    PX_RETURN_IF_ERROR(WriteBlock(first));
    h.first_block = h.last_block = n;
    h.used_blocks = std::max<uint16_t>(h.used_blocks, 1);
    h.num_records++;
    if (snap_.index) snap_.index->InsertLeafAfter(0, {n, 1, KeyOf(raw.data())});
    *id = RecordId{n, 0};
    return Status::OK();
  }
  if (b.count < capacity) {
    b.data.insert(size_t(pos.index) * rs, raw);
    b.count++;
    PX_RETURN_IF_ERROR(WriteBlock(b));
    h.num_records++;
    if (snap_.index) snap_.index->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
    *id = pos;
    return Status::OK();
  }
  uint16_t nb = 0;
  bool appended = false;
  PX_RETURN_IF_ERROR(TakeBlockForSplit(&nb, &appended));
  DataBlock fresh;
  fresh.number = nb;
  fresh.prev = b.number;
  fresh.next = b.next;
  if (pos.index == b.count) {
    // After the last record of a full block: a new block of its own follows it, and the full
    // block stays as it is (with one record a block there is nothing to split).
    fresh.count = 1;
    fresh.data = raw;
    *id = RecordId{nb, 0};
  } else {
    const int half = b.count / 2;
    fresh.data = b.data.substr(size_t(half) * rs);
    fresh.count = b.count - half;
    b.data.resize(size_t(half) * rs);
    b.count = half;
    if (pos.index <= half) {
      b.data.insert(size_t(pos.index) * rs, raw);
      b.count++;
      *id = RecordId{b.number, pos.index};
    } else {
      fresh.data.insert(size_t(pos.index - half) * rs, raw);
      fresh.count++;
      *id = RecordId{nb, pos.index - half};
    }
  }
  PX_RETURN_IF_ERROR(WriteBlock(fresh));
  if (appended) PX_RETURN_IF_ERROR(CountAppendedBlock(nb));
  if (fresh.next != 0) {
    DataBlock after;
    PX_RETURN_IF_ERROR(ReadBlockIn(fresh.next, &after));
    after.prev = nb;
    PX_RETURN_IF_ERROR(WriteBlock(after));
  } else {
    h.last_block = nb;
  }
  // The .PX names the new block, with the records it takes over, before the old block gives
  // them up: through the index no reader is sent to record slots the old block no longer
  // fills (rule 4).
  if (snap_.index) {
    snap_.index->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
    snap_.index->InsertLeafAfter(b.number, {nb, uint32_t(fresh.count), KeyOf(fresh.data.data())});
    PX_RETURN_IF_ERROR(snap_.index->Flush());
  }
  b.next = nb;
  PX_RETURN_IF_ERROR(WriteBlock(b));
  h.used_blocks++;
  h.num_records++;
  return Status::OK();
}

Status Table::RewriteRecord(DataBlock* block, int index, const std::string& raw) {
  char* at = block->data.data() + size_t(index) * snap_.header.record_size;
  // A record written back as it is (its memos kept) leaves the block as the file holds it.
  if (std::memcmp(at, raw.data(), raw.size()) == 0) return Status::OK();
  std::memcpy(at, raw.data(), raw.size());
  return WriteBlock(*block);
}

Status Table::RemoveRecord(const RecordId& id) {
  FileHeader& h = snap_.header;
  const uint16_t rs = h.record_size;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(id.block, &b));
  if (id.index < 0 || id.index >= b.count) return Status::Error(kRecordNotFound, {"Table: " + path_});
  b.data.erase(size_t(id.index) * rs, rs);
  b.count--;
  h.num_records--;
  if (b.count > 0) {
    if (snap_.index) snap_.index->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
    PX_RETURN_IF_ERROR(WriteShrunkCounts());
    return WriteBlock(b);
  }
  if (b.number == h.first_block) {
    // The first block never leaves the chain: it takes over the next block's records.
    if (snap_.index) snap_.index->RemoveLeaf(b.number);
    PX_RETURN_IF_ERROR(WriteShrunkCounts());
    if (b.next == 0) return WriteBlock(b);
    DataBlock next;
    PX_RETURN_IF_ERROR(ReadBlockIn(b.next, &next));
    b.data = next.data;
    b.count = next.count;
    b.next = next.next;
    PX_RETURN_IF_ERROR(WriteBlock(b));
    if (next.next != 0) {
      DataBlock after;
      PX_RETURN_IF_ERROR(ReadBlockIn(next.next, &after));
      after.prev = b.number;
      PX_RETURN_IF_ERROR(WriteBlock(after));
    } else {
      h.last_block = b.number;
    }
    // The index names the first block for those records before the block they left is freed.
    if (snap_.index) {
      snap_.index->RenameLeaf(next.number, b.number);
      PX_RETURN_IF_ERROR(snap_.index->Flush());
    }
    PX_RETURN_IF_ERROR(FreeBlock(next.number));
    h.used_blocks--;
    return Status::OK();
  }
  // Unlink the emptied block and put it on the free list.
  if (snap_.index) snap_.index->RemoveLeaf(b.number);
  PX_RETURN_IF_ERROR(WriteShrunkCounts());
  if (b.prev != 0) {
    DataBlock prev;
    PX_RETURN_IF_ERROR(ReadBlockIn(b.prev, &prev));
    prev.next = b.next;
    PX_RETURN_IF_ERROR(WriteBlock(prev));
  }
  if (b.next != 0) {
    DataBlock next;
    PX_RETURN_IF_ERROR(ReadBlockIn(b.next, &next));
    next.prev = b.prev;
    PX_RETURN_IF_ERROR(WriteBlock(next));
  } else {
    h.last_block = b.prev;
  }
  PX_RETURN_IF_ERROR(FreeBlock(b.number));
  h.used_blocks--;
  return Status::OK();
}

Status Table::WriteShrunkCounts() {
  // A record leaves the counts before it leaves the data (rule 4): the .PX first, then the
  // .DB header, whose other counters still describe the chain as it stands.
  stamps_pending_ = true;
  if (snap_.index) PX_RETURN_IF_ERROR(snap_.index->Flush(true));
  return WriteHeader();
}

Status Table::AdvanceAutoIncrement(const std::string& raw) {
  // A record's automatic key, whether given by the counter or set by hand, keeps the counter at
  // or above it, so that later automatic keys never collide with it.
  for (const Field& f : snap_.header.fields) {
    if (f.type != FieldType::kAutoIncrement) continue;
    Value v = DecodeField(f, raw.data());
    if (!v.null && v.integer > int64_t(snap_.header.auto_increment)) snap_.header.auto_increment = uint32_t(v.integer);
  }
  return Status::OK();
}

Status Table::WriteCounters() {
  stamps_pending_ = true;
  return WriteHeader();
}

Status Table::WriteIndex() { return snap_.index ? snap_.index->Flush() : Status::OK(); }

Status Table::Relocate(RecordId* id, const std::string* expected_key) {
  if (!expected_key) return Status::OK();
  if (!keyed()) {
    // Without a key the record is known by its place and its bytes: a record that is not
    // what the caller read there is not the one it means.
    const uint16_t rs = snap_.header.record_size;
    DataBlock b;
    if (!ReadBlockIn(id->block, &b).ok() || id->index < 0 || id->index >= b.count || expected_key->size() != rs ||
        std::memcmp(b.record(id->index, rs), expected_key->data(), rs) != 0)
      return Status::Error(kRecordNotFound, {"Table: " + path_});
    return Status::OK();
  }
  DataBlock b;
  if (ReadBlockIn(id->block, &b).ok() && id->index >= 0 && id->index < b.count &&
      std::memcmp(b.record(id->index, snap_.header.record_size), expected_key->data(), key_size_) == 0)
    return Status::OK();
  bool exact = false;
  PX_RETURN_IF_ERROR(FindKey(expected_key->substr(0, key_size_), id, &exact));
  if (!exact) return Status::Error(kRecordNotFound, {"Table: " + path_});
  return Status::OK();
}

Status Table::DoInsert(const Row& row, RecordId* id) {
  std::string raw;
  PX_RETURN_IF_ERROR(EncodeRecord(row, nullptr, &raw));
  PX_RETURN_IF_ERROR(CheckNewKey(raw));
  PX_RETURN_IF_ERROR(SecondaryBeforeWrite(nullptr, &raw));
  std::vector<BlobRef> released;
  PX_RETURN_IF_ERROR(StoreMemos(row, nullptr, &raw, &released));
  PX_RETURN_IF_ERROR(FlushMemoHeader());
  PX_RETURN_IF_ERROR(PlaceRecord(raw, id));
  PX_RETURN_IF_ERROR(AdvanceAutoIncrement(raw));
  PX_RETURN_IF_ERROR(WriteCounters());
  PX_RETURN_IF_ERROR(WriteIndex());
  return SecondaryAfterWrite(nullptr, &raw, id->block);
}

Status Table::DoUpdate(RecordId id, const Row& row, RecordId* new_id, const std::string* expected_key,
                       std::string* written) {
  PX_RETURN_IF_ERROR(Relocate(&id, expected_key));
  DataBlock block;
  PX_RETURN_IF_ERROR(ReadBlockIn(id.block, &block));
  if (id.index < 0 || id.index >= block.count) return Status::Error(kRecordNotFound, {"Table: " + path_});
  const uint16_t rs = snap_.header.record_size;
  const std::string old(block.record(id.index, rs), rs);
  std::string raw;
  PX_RETURN_IF_ERROR(EncodeRecord(row, &old, &raw));
  const bool moves = keyed() && std::memcmp(raw.data(), old.data(), key_size_) != 0;
  Row values = row;
  if (moves) {
    PX_RETURN_IF_ERROR(CheckNewKey(raw));
    // Both records stand in the table for a moment: each gets memos of its own.
    for (size_t i = 0; i < values.size(); ++i) {
      if (!IsBlobType(snap_.header.fields[i].type) || !values[i].keep_blob) continue;
      std::string v;
      PX_RETURN_IF_ERROR(ReadBlob(old, int(i), &v));
      values[i] = v.empty() && ReadBlobRef(snap_.header.fields[i], old.data()).length == 0 ? Value::Null()
                                                                                          : Value::Bytes(std::move(v));
    }
  }
  PX_RETURN_IF_ERROR(SecondaryBeforeWrite(&old, &raw));
  std::vector<BlobRef> released;
  PX_RETURN_IF_ERROR(StoreMemos(values, &old, &raw, &released));
  PX_RETURN_IF_ERROR(FlushMemoHeader());
  if (moves) {
    PX_RETURN_IF_ERROR(PlaceRecord(raw, new_id));
    // The insert may have moved the old record (a split): find it again by its key.
    RecordId at;
    bool exact = false;
    PX_RETURN_IF_ERROR(FindKey(KeyOf(old.data()), &at, &exact));
    if (!exact) return Status::Error(kRecordNotFound, {"Table: " + path_});
    PX_RETURN_IF_ERROR(RemoveRecord(at));
    PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), new_id, &exact));
    if (!exact) return Status::Error(kRecordNotFound, {"Table: " + path_});
  } else {
    PX_RETURN_IF_ERROR(RewriteRecord(&block, id.index, raw));
    *new_id = id;
  }
  if (written) *written = raw;
  PX_RETURN_IF_ERROR(ReleaseMemos(released));
  PX_RETURN_IF_ERROR(AdvanceAutoIncrement(raw));
  PX_RETURN_IF_ERROR(FlushMemoHeader());
  PX_RETURN_IF_ERROR(WriteCounters());
  PX_RETURN_IF_ERROR(WriteIndex());
  return SecondaryAfterWrite(&old, &raw, new_id->block);
}

Status Table::DoDelete(RecordId id, const std::string* expected_key) {
  PX_RETURN_IF_ERROR(Relocate(&id, expected_key));
  DataBlock block;
  PX_RETURN_IF_ERROR(ReadBlockIn(id.block, &block));
  if (id.index < 0 || id.index >= block.count) return Status::Error(kRecordNotFound, {"Table: " + path_});
  const std::string old(block.record(id.index, snap_.header.record_size), snap_.header.record_size);
  PX_RETURN_IF_ERROR(RemoveRecord(id));
  std::vector<BlobRef> released;
  for (const Field& f : snap_.header.fields) {
    if (!IsBlobType(f.type)) continue;
    BlobRef ref = ReadBlobRef(f, old.data());
    if (ref.address != 0 && ref.length != 0) released.push_back(ref);
  }
  PX_RETURN_IF_ERROR(ReleaseMemos(released));
  PX_RETURN_IF_ERROR(FlushMemoHeader());
  PX_RETURN_IF_ERROR(WriteCounters());
  PX_RETURN_IF_ERROR(WriteIndex());
  return SecondaryAfterWrite(&old, nullptr, 0);
}

Status Table::FinishStoppedWrite() {
  return WriteOperation(this).Run([] { return Status::OK(); });
}

Status Table::Insert(const Row& row, RecordId* id) {
  return WriteOperation(this).Run([&] { return DoInsert(row, id); });
}

Status Table::Update(const RecordId& id, const Row& row, RecordId* new_id, const std::string* expected_key,
                     std::string* written) {
  return WriteOperation(this).Run([&] { return DoUpdate(id, row, new_id, expected_key, written); });
}

Status Table::Delete(const RecordId& id, const std::string* expected_key) {
  return WriteOperation(this).Run([&] { return DoDelete(id, expected_key); });
}

Status Table::InsertRecord(const std::string& raw, RecordId* id) {
  return WriteOperation(this).Run([&]() -> Status {
    PX_RETURN_IF_ERROR(CheckNewKey(raw));
    PX_RETURN_IF_ERROR(PlaceRecord(raw, id));
    PX_RETURN_IF_ERROR(WriteCounters());
    return WriteIndex();
  });
}

Status Table::DeleteKey(const std::string& key) {
  return WriteOperation(this).Run([&]() -> Status {
    RecordId at;
    bool exact = false;
    PX_RETURN_IF_ERROR(FindKey(key, &at, &exact));
    if (!exact) return Status::Error(kIndexOutOfDate, {"An index entry to delete is missing.", "Index: " + path_});
    PX_RETURN_IF_ERROR(RemoveRecord(at));
    PX_RETURN_IF_ERROR(WriteCounters());
    return WriteIndex();
  });
}

Status Table::RewriteIndexIfStale() {
  return WriteOperation(this).Run([&]() -> Status { return WriteIndex(); });
}

Status Table::SetPrimaryStampCopy(uint8_t stamp) {
  return WriteOperation(this).Run([&]() -> Status {
    snap_.header.raw[hdr::kPrimaryStampCopy] = char(stamp);
    return WriteHeader();
  });
}

}  // namespace px
