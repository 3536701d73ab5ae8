// Reading: data blocks through their checked decoder, the block chain (checked as it goes:
// links both ways, record counts, loops), records in chain order, and blob values.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/format/coding.h"
#include "engine/table/table.h"
#include "engine/table/table_salvage.h"
#include "engine/table/table_scope.h"

namespace px {

Status Table::Corrupt(const std::string& what) const {
  return Status::Error(kFileCorrupt, {what, "Table: " + path_});
}

Status Table::ReadBlockBytes(uint16_t number, size_t len, std::string* out, size_t* got) const {
  // A read of a block's head alone goes through the pieces only while blocks are small: the
  // bytes of a large block then cost more than the call they spare.
  const uint32_t bs = snap_.header.block_size();
  if (!cipher_ && operation_depth_ > 0 && number >= 1 && number <= snap_.header.file_blocks &&
      (len == bs || (len < bs && bs <= kAheadForHeadsMaxBlock)))
    return ReadBlockAhead(number, len, out, got);
  if (cipher_) len = (len + kCipherChunk - 1) / kCipherChunk * kCipherChunk;
  out->assign(len, '\0');
  const uint64_t off = snap_.header.BlockOffset(number);
  PX_RETURN_IF_ERROR(file_.ReadAt(off, out->data(), len, got));
  if (cipher_) {
    // Only whole chunks decrypt: the bytes of a chunk cut short by the file's end are not read.
    *got = *got / kCipherChunk * kCipherChunk;
    cipher_->Decrypt(out->data(), *got, off);
  }
  return Status::OK();
}

Status Table::ReadBlockAhead(uint16_t number, size_t len, std::string* out, size_t* got) const {
  const FileHeader& h = snap_.header;
  const uint32_t bs = h.block_size();
  if (number < ahead_first_ || number >= ahead_first_ + ahead_count_) {
    // Blocks asked for one after another (a scan or a walk along a chain laid out in file
    // order) are read in pieces that double up to kReadAheadBytes; any other block alone.
    ahead_run_ = number == ahead_next_ ? std::min<uint32_t>(ahead_run_ * 2, uint32_t(kReadAheadBytes / bs)) : 1;
    ahead_next_ = uint32_t(number) + 1;
    if (ahead_run_ <= 1) {
      out->assign(len, '\0');
      return file_.ReadAt(h.BlockOffset(number), out->data(), len, got);
    }
    const uint32_t count = std::min<uint32_t>(ahead_run_, uint32_t(h.file_blocks) - number + 1);
    ahead_count_ = 0;  // a failed read leaves no piece behind
    ahead_.resize(size_t(count) * bs);
    size_t read = 0;
    PX_RETURN_IF_ERROR(file_.ReadAt(h.BlockOffset(number), ahead_.data(), ahead_.size(), &read));
    ahead_.resize(read);
    ahead_first_ = number;
    ahead_count_ = uint32_t((read + bs - 1) / bs);
    ahead_next_ = uint32_t(number) + count;
  }
  const size_t at = size_t(number - ahead_first_) * bs;
  const size_t have = at < ahead_.size() ? std::min(len, ahead_.size() - at) : 0;
  out->assign(ahead_.data() + at, have);
  *got = have;
  return Status::OK();
}

void Table::ForgetBlocksRead() const {
  block_cache_.clear();
  ahead_.clear();
  ahead_count_ = 0;
  // A run of blocks asked for one after another ends with the operation: the next one's first
  // block is read alone, not in a piece of two of which it would drop the second unread.
  ahead_next_ = 0;
  ahead_run_ = 1;
}

namespace {

// Block `number` inside the file's counted blocks, or the error that says it is not.
Status CheckBlockNumber(const FileHeader& h, uint16_t number, const std::string& path) {
  if (number == 0 || number > h.file_blocks)
    return Status::Error(kFileCorrupt, {"Block " + std::to_string(number) + " is outside the file's " +
                                            std::to_string(h.file_blocks) + " blocks.",
                                        "Table: " + path});
  return Status::OK();
}

}  // namespace

Status Table::ReadBlock(uint16_t number, DataBlock* block) {
  PX_READ_OPERATION();
  return ReadBlockIn(number, block);
}

Status Table::ReadBlockLinks(uint16_t number, uint16_t* next, uint16_t* prev) {
  PX_READ_OPERATION();
  PX_RETURN_IF_ERROR(CheckBlockNumber(snap_.header, number, path_));
  std::string buf;
  size_t got = 0;
  PX_RETURN_IF_ERROR(ReadBlockBytes(number, blk::kHeader, &buf, &got));
  return DecodeDataBlockLinks(buf.data(), got, number, path_, next, prev);
}

Status Table::ReadBlockIn(uint16_t number, DataBlock* block) {
  PX_RETURN_IF_ERROR(CheckBlockNumber(snap_.header, number, path_));
  const FileHeader& h = snap_.header;
  // Under the table lock no other writer of ours changes a block, so one read is enough.
  auto cached = block_cache_.find(number);
  if (cached != block_cache_.end()) {
    cached->second.used = ++cache_tick_;
    *block = cached->second.block;
    return Status::OK();
  }
  std::string buf;
  size_t got = 0;
  PX_RETURN_IF_ERROR(ReadBlockBytes(number, h.block_size(), &buf, &got));
  PX_RETURN_IF_ERROR(DecodeDataBlock(buf, got, number, h.block_size(), h.record_size, path_, block));
  if (operation_depth_ > 0) KeepBlock(*block, !cipher_ && got == h.block_size() ? &buf : nullptr);
  return Status::OK();
}

void Table::KeepBlock(const DataBlock& block, const std::string* raw) {
  if (block_cache_.size() >= kBlockCacheSize && !block_cache_.count(block.number)) {
    auto oldest = block_cache_.begin();
    for (auto it = block_cache_.begin(); it != block_cache_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    block_cache_.erase(oldest);
  }
  CachedBlock& c = block_cache_[block.number];
  c.block = block;
  c.used = ++cache_tick_;
  if (raw) c.raw = *raw;
  else c.raw.clear();
}

Status Table::WalkChain(std::vector<LeafInfo>* leaves, uint64_t* records) {
  PX_READ_OPERATION();
  return WalkChainIn(leaves, records);
}

Status Table::CheckChain() {
  PX_READ_OPERATION();
  std::vector<LeafInfo> leaves;
  uint64_t records = 0, blocks = 0;
  uint16_t last = 0;
  PX_RETURN_IF_ERROR(WalkChainIn(&leaves, &records, &blocks, &last));
  const FileHeader& h = snap_.header;
  std::string why = ChainDisagreement(h, records, blocks, last);
  if (why.empty() && (h.num_records != records || h.used_blocks != blocks)) {
    // Counters one change away from the chain are what a stopped write leaves, and what a lost
    // block of one record leaves too: the blocks off the chain tell which. The salvage read
    // judges them as a rebuild would.
    SalvageScan scan;
    PX_RETURN_IF_ERROR(SalvageRecords(&scan));
    if (scan.scanned || !scan.lost_blocks.empty() || !scan.lost_records.empty())
      why = "the header counts " + std::to_string(h.num_records) + " records; the chain holds " + std::to_string(records) +
            " and blocks off it hold records it lacks";
  }
  if (why.empty()) return Status::OK();
  return Corrupt("The block chain does not hold the whole table: " + why + ".");
}

std::string Table::ChainDisagreement(const FileHeader& h, uint64_t records, uint64_t blocks, uint16_t last) {
  auto off_by_more_than_one = [](int64_t a, int64_t b) { return a - b > 1 || b - a > 1; };
  if (off_by_more_than_one(h.num_records, int64_t(records)))
    return "the header counts " + std::to_string(h.num_records) + " records; the chain holds " + std::to_string(records);
  if (off_by_more_than_one(h.used_blocks, int64_t(blocks)))
    return "the header counts " + std::to_string(h.used_blocks) + " blocks in use; the chain holds " + std::to_string(blocks);
  if (h.last_block != last && h.used_blocks == blocks)
    return "the header names block " + std::to_string(h.last_block) + " as the last of the chain, which ends at block " +
           std::to_string(last);
  return "";
}

Status Table::WalkChainIn(std::vector<LeafInfo>* leaves, uint64_t* records, uint64_t* blocks, uint16_t* last) const {
  leaves->clear();
  *records = 0;
  if (blocks) *blocks = 0;
  if (last) *last = 0;
  const FileHeader& h = snap_.header;
  if (h.file_blocks == 0) return Status::OK();
  uint16_t n = h.first_block;
  uint16_t prev = 0, prev_prev = 0;
  uint32_t visited = 0;
  const size_t want = blk::kHeader + std::max<uint32_t>(key_size_, 1);
  std::string buf;
  while (n != 0) {
    if (++visited > h.file_blocks) return Corrupt("The block chain runs in a loop.");
    if (n > h.file_blocks)
      return Corrupt("Block " + std::to_string(prev) + " links to block " + std::to_string(n) + ", outside the file.");
    size_t got = 0;
    PX_RETURN_IF_ERROR(ReadBlockBytes(n, want, &buf, &got));
    DataBlockHead head;
    PX_RETURN_IF_ERROR(DecodeDataBlockHead(buf.data(), got, n, h.block_size(), h.record_size, path_, &head));
    if (!BackLinkAcceptable(head.prev, prev, prev_prev))
      return Corrupt("Block " + std::to_string(n) + " links back to block " + std::to_string(head.prev) +
                     " instead of " + std::to_string(prev) + ".");
    if (head.count > 0) {
      if (got < blk::kHeader + size_t(key_size_))
        return Corrupt("Block " + std::to_string(n) + " is cut short by the end of the file.");
      leaves->push_back({n, uint32_t(head.count), buf.substr(blk::kHeader, key_size_)});
    }
    *records += uint32_t(head.count);
    prev_prev = prev;
    prev = n;
    n = head.next;
  }
  if (blocks) *blocks = visited;
  if (last) *last = prev;
  return Status::OK();
}

Status Table::Scan(const std::function<Status(const std::string& raw)>& fn) {
  PX_READ_OPERATION();
  const FileHeader& h = snap_.header;
  if (h.file_blocks == 0) return Status::OK();
  uint16_t n = h.first_block;
  uint16_t prev = 0, prev_prev = 0;
  uint32_t visited = 0;
  DataBlock b;
  std::string raw;
  const uint16_t rs = h.record_size;
  while (n != 0) {
    if (++visited > h.file_blocks) return Corrupt("The block chain runs in a loop.");
    if (n > h.file_blocks)
      return Corrupt("Block " + std::to_string(prev) + " links to block " + std::to_string(n) + ", outside the file.");
    PX_RETURN_IF_ERROR(ReadBlockIn(n, &b));
    if (!BackLinkAcceptable(b.prev, prev, prev_prev))
      return Corrupt("Block " + std::to_string(n) + " links back to block " + std::to_string(b.prev) +
                     " instead of " + std::to_string(prev) + ".");
    for (int i = 0; i < b.count; ++i) {
      raw.assign(b.record(i, rs), rs);
      PX_RETURN_IF_ERROR(fn(raw));
    }
    prev_prev = prev;
    prev = n;
    n = b.next;
  }
  return Status::OK();
}

bool Table::BackLinkAcceptable(uint16_t link, uint16_t pred, uint16_t pred_pred) const {
  if (link == pred) return true;
  // A stop between the two link writes of a split or an unlink leaves the back link one step
  // behind: it names the block before the predecessor, or the block that is being linked in or
  // out, whose own back link names the predecessor.
  if (pred == 0 || link == 0 || link > snap_.header.file_blocks) return false;
  if (link == pred_pred) return true;
  std::string head;
  size_t got = 0;
  if (!ReadBlockBytes(link, blk::kHeader, &head, &got).ok() || got < size_t(blk::kHeader)) return false;
  return GetU16(head.data() + blk::kPrev) == pred;
}

Status Table::FirstNonEmpty(uint16_t n, bool forward, DataBlock* b, bool* found) {
  *found = false;
  uint32_t guard = 0;
  // Forward, each block must link back to the one it was reached from (as a full walk checks
  // it): a zeroed or foreign block in the chain is damage, not the end of the table.
  uint16_t from = b->number, from_prev = b->prev;
  while (n != 0) {
    if (++guard > snap_.header.file_blocks) return Corrupt("The block chain runs in a loop.");
    PX_RETURN_IF_ERROR(ReadBlockIn(n, b));
    if (forward && !BackLinkAcceptable(b->prev, from, from_prev))
      return Corrupt("Block " + std::to_string(n) + " links back to block " + std::to_string(b->prev) +
                     " instead of " + std::to_string(from) + ".");
    from = n;
    from_prev = b->prev;
    if (b->count > 0) {
      *found = true;
      return Status::OK();
    }
    n = forward ? b->next : b->prev;
  }
  return Status::OK();
}

Status Table::First(RecordId* id, bool* found) {
  PX_READ_OPERATION();
  *found = false;
  if (snap_.header.file_blocks == 0) return Status::OK();
  DataBlock b;
  PX_RETURN_IF_ERROR(FirstNonEmpty(snap_.header.first_block, true, &b, found));
  if (*found) *id = RecordId{b.number, 0};
  return Status::OK();
}

Status Table::Next(RecordId* id, bool* found) {
  PX_READ_OPERATION();
  *found = false;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(id->block, &b));
  if (id->index + 1 < b.count) {
    id->index++;
    *found = true;
    return Status::OK();
  }
  PX_RETURN_IF_ERROR(FirstNonEmpty(b.next, true, &b, found));
  if (*found) *id = RecordId{b.number, 0};
  return Status::OK();
}

Status Table::NextRecord(const RecordId& at, const std::string* expected_key, RecordId* next, bool* found,
                         std::string* raw, bool* at_valid) {
  PX_READ_OPERATION();
  *found = false;
  *at_valid = true;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(at.block, &b));
  const uint16_t rs = snap_.header.record_size;
  if (expected_key && keyed() &&
      (at.index >= b.count || std::memcmp(b.record(at.index, rs), expected_key->data(), key_size_) != 0)) {
    *at_valid = false;
    return Status::OK();
  }
  if (at.index + 1 < b.count) {
    *next = RecordId{at.block, at.index + 1};
    raw->assign(b.record(at.index + 1, rs), rs);
    *found = true;
    return Status::OK();
  }
  PX_RETURN_IF_ERROR(FirstNonEmpty(b.next, true, &b, found));
  if (*found) {
    *next = RecordId{b.number, 0};
    raw->assign(b.record(0, rs), rs);
  }
  return Status::OK();
}

Status Table::Prev(RecordId* id, bool* found) {
  PX_READ_OPERATION();
  *found = false;
  if (id->index > 0) {
    id->index--;
    *found = true;
    return Status::OK();
  }
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(id->block, &b));
  PX_RETURN_IF_ERROR(FirstNonEmpty(b.prev, false, &b, found));
  if (*found) *id = RecordId{b.number, b.count - 1};
  return Status::OK();
}

Status Table::Last(RecordId* id, bool* found) {
  PX_READ_OPERATION();
  *found = false;
  if (snap_.header.file_blocks == 0 || snap_.header.last_block == 0) return Status::OK();
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(snap_.header.last_block, &b));
  if (b.count > 0) {
    *id = RecordId{b.number, b.count - 1};
    *found = true;
    return Status::OK();
  }
  *id = RecordId{b.number, 0};
  return Prev(id, found);
}

Status Table::ReadRecord(const RecordId& id, std::string* raw) {
  PX_READ_OPERATION();
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(id.block, &b));
  if (id.index < 0 || id.index >= b.count) return Status::Error(kRecordNotFound, {"Table: " + path_});
  raw->assign(b.record(id.index, snap_.header.record_size), snap_.header.record_size);
  return Status::OK();
}

Status Table::ReadBlob(const std::string& raw, int field, std::string* out) {
  PX_READ_OPERATION();
  const Field& f = snap_.header.fields[size_t(field)];
  out->clear();
  BlobRef ref = ReadBlobRef(f, raw.data());
  if (ref.length == 0) return Status::OK();
  const size_t leader = size_t(f.leader());
  if (ref.address == 0) {
    if (ref.length > leader)
      return Status::Error(kMemoCorrupt, {"Field " + f.name + " holds " + std::to_string(ref.length) +
                                              " bytes but no pointer into the memo file.",
                                          "Table: " + path_});
    out->assign(raw.data() + f.offset, ref.length);
    return Status::OK();
  }
  if (!blobs_.is_open()) return Status::Error(kBlobFileMissing, {"Table: " + path_});
  return blobs_.Read(ref, "field " + f.name, out);
}

Status Table::BlobOriginOf(const std::string& raw, int field, std::shared_ptr<const BlobOrigin>* out,
                           std::shared_ptr<const std::string> bytes) {
  PX_READ_OPERATION();
  out->reset();
  const Field& f = snap_.header.fields[size_t(field)];
  if (!hold_ || !blobs_.is_open() || !IsBlobType(f.type)) return Status::OK();
  const BlobRef ref = ReadBlobRef(f, raw.data());
  if (ref.address == 0 || ref.length == 0) return Status::OK();
  std::shared_ptr<BlobOrigin> o;
  PX_RETURN_IF_ERROR(blobs_.OriginOf(ref, 255, &o));
  if (!o) return Status::OK();
  o->hold = hold_token_;
  if (bytes && bytes->size() == o->length) o->bytes = std::move(bytes);
  *out = std::move(o);
  return Status::OK();
}

Status Table::DecodeRow(const std::string& raw, bool load_blobs, Row* row) {
  // Loading blobs reads the memo file, and a read may replace the snapshot: the whole row is
  // decoded in one read operation, so the field list held here stays the one it was.
  std::optional<ReadScope> scope;
  if (load_blobs && has_blobs_) {
    scope.emplace(this);
    PX_RETURN_IF_ERROR(scope->status());
  }
  const auto& fields = snap_.header.fields;
  row->assign(fields.size(), Value());
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (!IsBlobType(f.type)) {
      (*row)[i] = DecodeField(f, raw.data());
      if (f.type == FieldType::kAlpha && !(*row)[i].null && (*row)[i].bytes.empty()) (*row)[i] = Value::Null();
      continue;
    }
    if (load_blobs) {
      std::string v;
      PX_RETURN_IF_ERROR(ReadBlob(raw, int(i), &v));
      BlobRef ref = ReadBlobRef(f, raw.data());
      (*row)[i] = ref.length == 0 ? Value::Null() : Value::Bytes(std::move(v));
    } else {
      Value v = DecodeField(f, raw.data());
      v.keep_blob = true;
      (*row)[i] = std::move(v);
    }
  }
  return Status::OK();
}

}  // namespace px
