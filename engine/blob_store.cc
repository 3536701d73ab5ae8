/*
 * Keeps variable-length values in a memo file of fixed-size blocks, encrypted per offset when a
 * cipher is given. Block 0 is a header with a modification counter and a free-space table:
 * ParseHeader loads the table into free_, and WriteHeader writes it back. A value above the
 * sub-allocation limit gets a run of whole blocks; a smaller one shares a block in chunks, found
 * through a slot table. A reference holds the block offset ORed with the slot, and 0xFF means a
 * value with blocks of its own. Open or Create comes first. Store and Release change the header
 * only in memory and mark it dirty, so Flush or Refresh must follow.
 */
#include "engine/blob_store.h"

#include <algorithm>
#include <cstring>

#include "engine/cipher.h"
#include "engine/coding.h"

namespace px {

namespace {

const unsigned char kHeaderConstants[6] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};

uint32_t BlocksFor(uint64_t bytes) {
  return uint32_t((bytes + mb::kBlockSize - 1) / mb::kBlockSize);
}

// A slot table entry is five bytes on disk: start chunk, chunk count, a 16-bit mod, then the byte
// count of the last chunk. The struct's field order differs from that byte order. A start of 0
// marks a free slot.
struct Slot {
  uint8_t start, chunks, last;
  uint16_t mod;
};

Slot GetSlot(const std::string& block, int i) {
  const char* p = block.data() + mb::kSlotTable + 5 * i;
  return Slot{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[4]), GetU16(p + 2)};
}

void PutSlot(std::string* block, int i, const Slot& s) {
  char* p = block->data() + mb::kSlotTable + 5 * i;
  p[0] = char(s.start);
  p[1] = char(s.chunks);
  PutU16(p + 2, s.mod);
  p[4] = char(s.last);
}

// Chunks of live slots, and whether any slot is free.
int LiveChunks(const std::string& block, bool* has_free_slot) {
  // Free chunks and free slots are counted apart. A block may have chunks left but no slot to name
  // a new value, so StoreSmall tests both.
  int used = 0;
  *has_free_slot = false;
  for (int i = 0; i < mb::kSlots; ++i) {
    Slot s = GetSlot(block, i);
    if (s.start == 0)
      *has_free_slot = true;
    else
      used += s.chunks;
  }
  return used;
}

}  // namespace

Status BlobStore::Corrupt(const std::string& what) const {
  return Status::Error(kMemoCorrupt, {what, "File: " + file_.path()});
}

// cipher_ is set first because ParseHeader reads block 0 through ReadBlock, which decrypts with
// it.
Status BlobStore::Open(const std::string& path, bool writable, const BlockCipher* cipher) {
  cipher_ = cipher;
  PX_RETURN_IF_ERROR(file_.Open(path, writable));
  PX_RETURN_IF_ERROR(file_.Size(&file_size_));
  blocks_ = BlocksFor(file_size_);
  return ParseHeader();
}

Status BlobStore::Refresh() {
  // Pending header changes are written first, because ParseHeader replaces header_ and free_ from
  // disk and would drop them.
  if (header_dirty_) PX_RETURN_IF_ERROR(Flush());
  PX_RETURN_IF_ERROR(file_.Size(&file_size_));
  blocks_ = BlocksFor(file_size_);
  return ParseHeader();
}

Status BlobStore::Create(const std::string& path, const BlockCipher* cipher) {
  cipher_ = cipher;
  PX_RETURN_IF_ERROR(file_.Create(path));
  header_.assign(mb::kBlockSize, '\0');
  char* h = header_.data();
  h[0] = char(mb::kHeaderBlock);
  PutU16(h + 1, 1);
  PutU16(h + mb::kCounterOffset, 1);
  std::memcpy(h + 5, kHeaderConstants, 6);
  PutU16(h + 0x0B, 0x1000);
  PutU16(h + 0x0D, 0x1000);
  h[0x10] = 0x10;
  PutU16(h + 0x11, 0x40);
  PutU16(h + mb::kSubAllocThresholdOffset, 0x800);
  PutU16(h + mb::kFreeTableCapacityOffset, mb::kFreeTableCapacity);
  free_.clear();
  blocks_ = 1;
  file_size_ = mb::kBlockSize;
  return WriteHeader();
}

Status BlobStore::ParseHeader() {
  if (file_size_ < 0x38 + 6) return Corrupt("The memo file is shorter than its header.");
  PX_RETURN_IF_ERROR(ReadBlock(0, &header_));
  if (header_[0] != char(mb::kHeaderBlock))
    return Corrupt("Block 0 of the memo file is not a header (type " +
                   std::to_string(uint8_t(header_[0])) + ").");
  free_.clear();
  // Each entry is six bytes: a 32-bit word whose low byte is the kind and whose upper 24 bits are
  // the block offset, then a 16-bit amount. The amount counts blocks for a free run and free
  // chunks for a sub-allocated block. An all-zero entry or the end of the block ends the table.
  for (int i = 0; i < mb::kFreeTableCapacity; ++i) {
    const char* e = header_.data() + mb::kFreeTableOffset + 6 * i;
    if (e + 6 > header_.data() + header_.size()) break;
    if (AllZero(e, 6)) break;
    uint32_t v = GetU32(e);
    free_.push_back(FreeEntry{v & 0xFFFFFF00u, uint8_t(v & 0xFF), GetU16(e + 4)});
  }
  header_entries_on_disk_ = free_.size();
  return Status::OK();
}

uint16_t BlobStore::counter() const { return GetU16(header_.data() + mb::kCounterOffset); }

Status BlobStore::WriteHeader() {
  char* table = header_.data() + mb::kFreeTableOffset;
  std::memset(table, 0, size_t(mb::kFreeTableCapacity) * 6);
  // At most capacity − 1 entries are kept, on disk and in free_, so an all-zero entry always
  // remains for ParseHeader to stop at. Any entries beyond that are forgotten.
  size_t n = std::min<size_t>(free_.size(), mb::kFreeTableCapacity - 1);
  for (size_t i = 0; i < n; ++i) {
    PutU32(table + 6 * i, free_[i].offset | free_[i].kind);
    PutU16(table + 6 * i + 4, free_[i].amount);
  }
  free_.resize(n);
  // Only the part that holds data changes: the fixed fields and the entries in use now or at the
  // last write (so that entries dropped since are zeroed on disk), in whole 256-byte pieces.
  const size_t used = std::max(n, header_entries_on_disk_) + 1;
  // Example: with 3 entries on disk and 1 now, used is 4, so the table offset plus 24 bytes,
  // rounded up to a multiple of 256, is written.
  size_t len = mb::kFreeTableOffset + 6 * used;
  len = std::min<size_t>(mb::kBlockSize, (len + 255) / 256 * 256);
  header_entries_on_disk_ = n;
  if (len == mb::kBlockSize || cipher_) return WriteBytes(0, header_);
  return WriteBytes(0, header_.substr(0, len));
}

Status BlobStore::ReadBlock(uint32_t offset, std::string* block) const {
  // The buffer is zeroed before the read, so a block cut short by the end of the file reads as its
  // data followed by zeros. Only a read that returns nothing is an error.
  block->assign(mb::kBlockSize, '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(offset, block->data(), mb::kBlockSize, &got));
  if (got == 0) return Corrupt("Block at offset " + std::to_string(offset) + " is past the end of the memo file.");
  if (cipher_) cipher_->Decrypt(block->data(), block->size(), offset);
  return Status::OK();
}

Status BlobStore::WriteBytes(uint32_t offset, const std::string& bytes) {
  if (!cipher_) return file_.WriteAt(offset, bytes.data(), bytes.size());
  // A copy is encrypted so the caller's buffer, header_ included, stays plain text.
  std::string copy = bytes;
  cipher_->Encrypt(copy.data(), copy.size(), offset);
  return file_.WriteAt(offset, copy.data(), copy.size());
}

Status BlobStore::Read(const BlobRef& ref, const std::string& where, std::string* out) const {
  const uint32_t off = ref.block_offset();
  const uint8_t slot = ref.slot();
  auto bad = [&](const std::string& what) { return Corrupt(what + " (" + where + ")."); };
  if (off == 0) return bad("BLOB pointer 0x" + std::to_string(ref.address) + " points at the memo file header");
  if (uint64_t(off) >= uint64_t(blocks_) * mb::kBlockSize)
    return bad("BLOB pointer to offset " + std::to_string(off) + " is past the end of the memo file");
  std::string block;
  // This shortcut reads only the header plus the value, not the rounded span of blocks. Its result
  // is used only when type, length, full read and block count all check out.
  if (slot == 0xFF && !cipher_) {
    // A value in blocks of its own: its header and data in one read.
    std::string data(mb::kSingleBlobHeader + size_t(ref.length), '\0');
    size_t got = 0;
    PX_RETURN_IF_ERROR(file_.ReadAt(off, data.data(), data.size(), &got));
    if (got >= size_t(mb::kSingleBlobHeader) && uint8_t(data[0]) == mb::kSingleBlob &&
        GetU32(data.data() + 3) == ref.length && got == data.size() &&
        GetU16(data.data() + 1) >= BlocksFor(uint64_t(ref.length) + mb::kSingleBlobHeader)) {
      out->assign(data.data() + mb::kSingleBlobHeader, ref.length);
      return Status::OK();
    }
    // Anything unexpected: the checks below say what is wrong.
  }
  PX_RETURN_IF_ERROR(ReadBlock(off, &block));
  const uint8_t type = uint8_t(block[0]);
  if (type == mb::kSingleBlob) {
    if (slot != 0xFF) return bad("BLOB pointer names slot " + std::to_string(slot) + " of a single-value block");
    uint32_t len = GetU32(block.data() + 3);
    uint32_t count = GetU16(block.data() + 1);
    if (len != ref.length)
      return bad("BLOB length " + std::to_string(ref.length) + " in the record differs from " +
                 std::to_string(len) + " in the memo file at offset " + std::to_string(off));
    if (count < BlocksFor(uint64_t(len) + mb::kSingleBlobHeader))
      return bad("BLOB block count " + std::to_string(count) + " at offset " + std::to_string(off) + " is too small for its length");
    // The whole rounded span is read and, with a cipher, decrypted from the run's offset. Only len
    // bytes after the header are returned.
    const uint64_t span = uint64_t(BlocksFor(uint64_t(len) + mb::kSingleBlobHeader)) * mb::kBlockSize;
    std::string data(span, '\0');
    size_t got = 0;
    PX_RETURN_IF_ERROR(file_.ReadAt(off, data.data(), data.size(), &got));
    if (got < uint64_t(len) + mb::kSingleBlobHeader)
      return bad("BLOB of " + std::to_string(len) + " bytes at offset " + std::to_string(off) + " is cut short by the end of the memo file");
    if (cipher_) cipher_->Decrypt(data.data(), data.size(), off);
    out->assign(data.data() + mb::kSingleBlobHeader, len);
    return Status::OK();
  }
  if (type == mb::kSubAllocated) {
    if (slot >= mb::kSlots) return bad("BLOB pointer names slot " + std::to_string(slot) + " of a sub-allocated block");
    Slot s = GetSlot(block, slot);
    if (s.start == 0) return bad("BLOB pointer names free slot " + std::to_string(slot) + " at offset " + std::to_string(off));
    // A slot must start at or after the first data chunk, hold at least one chunk, end by the last
    // chunk, and have a last-chunk count from 1 to 16.
    if (s.start < mb::kFirstChunk || s.chunks == 0 || s.last < 1 || s.last > 16 ||
        int(s.start) + int(s.chunks) - 1 > mb::kLastChunk)
      return bad("Slot " + std::to_string(slot) + " at offset " + std::to_string(off) + " is damaged");
    // Example: 3 chunks with 5 bytes in the last give 2 × 16 + 5 = 37 bytes.
    uint32_t len = uint32_t(s.chunks - 1) * 16 + s.last;
    if (len != ref.length)
      return bad("BLOB length " + std::to_string(ref.length) + " in the record differs from " +
                 std::to_string(len) + " in slot " + std::to_string(slot) + " at offset " + std::to_string(off));
    out->assign(block.data() + size_t(s.start) * mb::kChunk, len);
    return Status::OK();
  }
  return bad("BLOB pointer to offset " + std::to_string(off) + " names a block of type " + std::to_string(type));
}

Status BlobStore::AllocateRun(uint32_t blocks, uint32_t* offset) {
  // First fit among free-run entries that are large enough. The block on disk must still head a
  // free run at least that long; an entry whose block cannot be read is passed over.
  for (size_t i = 0; i < free_.size(); ++i) {
    FreeEntry& e = free_[i];
    if (e.kind != mb::kEntryFreeRun || e.amount < blocks || e.offset == 0) continue;
    std::string first;
    if (!ReadBlock(e.offset, &first).ok()) continue;
    // Trust an entry only when the run it names is really free.
    if (uint8_t(first[0]) != mb::kFree || GetU16(first.data() + 1) < e.amount) continue;
    *offset = e.offset;
    // The value takes the front of the run. The entry moves forward by that much, and its new
    // first block is rewritten as a free run with the remaining count. Example: 5 free blocks
    // asked for 2 leave an entry of 3 blocks, starting 2 blocks later.
    uint32_t rest = e.amount - blocks;
    if (rest == 0) {
      free_.erase(free_.begin() + long(i));
    } else {
      e.offset += blocks * mb::kBlockSize;
      e.amount = uint16_t(rest);
      std::string head(mb::kBlockSize, '\0');
      PX_RETURN_IF_ERROR(ReadBlock(e.offset, &head));
      head[0] = char(mb::kFree);
      PutU16(head.data() + 1, uint16_t(rest));
      PX_RETURN_IF_ERROR(WriteBytes(e.offset, head));
    }
    return Status::OK();
  }
  // With no run that fits, the file grows at its end. Only blocks_ changes here; the caller's
  // write lengthens the file. The limit keeps offsets within 0xFFFFFF × 256, the largest the
  // 24-bit offset of a free entry holds.
  if (uint64_t(blocks_) + blocks > 0xFFFFFFu * 256ull / mb::kBlockSize)
    return Status::Error(kTableFull, {"File: " + file_.path()});
  *offset = blocks_ * mb::kBlockSize;
  blocks_ += blocks;
  return Status::OK();
}

void BlobStore::AddFreeRun(uint32_t offset, uint32_t blocks) {
  // Join a run that ends where this one starts, and one that starts where this one ends.
  for (size_t i = 0; i < free_.size(); ++i) {
    FreeEntry& e = free_[i];
    // A merge is skipped if the joined run would pass 0xFFFF blocks, the most the 16-bit count can
    // hold.
    if (e.kind == mb::kEntryFreeRun && e.offset + e.amount * mb::kBlockSize == offset &&
        uint32_t(e.amount) + blocks <= 0xFFFF) {
      offset = e.offset;
      blocks += e.amount;
      free_.erase(free_.begin() + long(i));
      break;
    }
  }
  for (size_t i = 0; i < free_.size(); ++i) {
    FreeEntry& e = free_[i];
    if (e.kind == mb::kEntryFreeRun && offset + blocks * mb::kBlockSize == e.offset &&
        uint32_t(e.amount) + blocks <= 0xFFFF) {
      blocks += e.amount;
      free_.erase(free_.begin() + long(i));
      break;
    }
  }
  // The run's first block carries the combined count.
  std::string head;
  if (ReadBlock(offset, &head).ok()) {
    head[0] = char(mb::kFree);
    PutU16(head.data() + 1, uint16_t(blocks));
    (void)WriteBytes(offset, head);
  }
  // When the table is full, the run gets its free header on disk but no entry.
  if (free_.size() < size_t(mb::kFreeTableCapacity - 1))
    free_.push_back(FreeEntry{offset, mb::kEntryFreeRun, uint16_t(blocks)});
}

Status BlobStore::Store(const std::string& value, BlobRef* ref) {
  if (value.empty()) return Status::Error(kInvalidParameter, {"An empty BLOB is not stored."});
  // The value gets the current counter, and the counter then advances. It wraps from 0xFFFF to 1,
  // so a stored value never gets mod 0, the value Release writes into freed slots and blocks.
  uint16_t mod = counter();
  uint16_t next = uint16_t(mod == 0xFFFF ? 1 : mod + 1);
  if (value.size() <= mb::kSubAllocMax) {
    PX_RETURN_IF_ERROR(StoreSmall(value, mod, ref));
  } else {
    const uint32_t blocks = BlocksFor(uint64_t(value.size()) + mb::kSingleBlobHeader);
    // The run's block count is a 16-bit field, so more than 0xFFFF blocks cannot be recorded.
    if (blocks > 0xFFFF) return Status::Error(kInvalidParameter, {"BLOB of " + std::to_string(value.size()) + " bytes is too large."});
    uint32_t off = 0;
    PX_RETURN_IF_ERROR(AllocateRun(blocks, &off));
    std::string data(size_t(blocks) * mb::kBlockSize, '\0');
    data[0] = char(mb::kSingleBlob);
    PutU16(data.data() + 1, uint16_t(blocks));
    PutU32(data.data() + 3, uint32_t(value.size()));
    PutU16(data.data() + 7, mod);
    std::memcpy(data.data() + mb::kSingleBlobHeader, value.data(), value.size());
    PX_RETURN_IF_ERROR(WriteBytes(off, data));
    ref->address = off | 0xFF;
    ref->length = uint32_t(value.size());
    ref->mod = mod;
  }
  // Reached only after the value is written, so a failed store leaves the counter as it was.
  PutU16(header_.data() + mb::kCounterOffset, next);
  header_dirty_ = true;
  return Status::OK();
}

Status BlobStore::Flush() {
  if (!header_dirty_) return Status::OK();
  header_dirty_ = false;
  return WriteHeader();
}

Status BlobStore::StoreSmall(const std::string& value, uint16_t mod, BlobRef* ref) {
  // Example with 16-byte chunks: a 37-byte value takes 3 chunks with last = 5. last runs from 1 to
  // a full chunk and is never 0.
  const int chunks = int((value.size() + mb::kChunk - 1) / mb::kChunk);
  const uint8_t last = uint8_t(value.size() - size_t(chunks - 1) * mb::kChunk);
  std::string block;
  uint32_t off = 0;
  size_t entry = free_.size();
  for (size_t i = 0; i < free_.size(); ++i) {
    const FreeEntry& e = free_[i];
    // An entry's amount may be out of date, so the block is re-read. It must still be
    // sub-allocated, with a free slot and enough free chunks in total.
    if (e.kind != mb::kEntrySubAllocated || e.amount < chunks || e.offset == 0) continue;
    if (!ReadBlock(e.offset, &block).ok() || uint8_t(block[0]) != mb::kSubAllocated) continue;
    bool free_slot = false;
    int used = LiveChunks(block, &free_slot);
    if (!free_slot || mb::kChunksPerBlock - used < chunks) continue;
    off = e.offset;
    entry = i;
    break;
  }
  if (entry == free_.size()) {
    PX_RETURN_IF_ERROR(AllocateRun(1, &off));
    block.assign(mb::kBlockSize, '\0');
    block[0] = char(mb::kSubAllocated);
    PutU16(block.data() + 1, 1);
  }
  // Live slots ordered by position; look for a gap that holds the value, else pack the block.
  struct Live { int slot; Slot s; };
  std::vector<Live> live;
  int slot = -1;
  // slot ends up as the highest-numbered free slot. One always exists, because the block was
  // chosen with a free slot or was freshly zeroed.
  for (int i = mb::kSlots - 1; i >= 0; --i) {
    Slot s = GetSlot(block, i);
    if (s.start != 0)
      live.push_back({i, s});
    else if (slot < 0)
      slot = i;
  }
  std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) { return a.s.start < b.s.start; });
  int start = -1;
  int pos = mb::kFirstChunk;
  for (const Live& l : live) {
    if (l.s.start - pos >= chunks) { start = pos; break; }
    pos = std::max(pos, int(l.s.start) + int(l.s.chunks));
  }
  if (start < 0 && mb::kLastChunk + 1 - pos >= chunks) start = pos;
  // Free chunks add up to enough but no gap is large enough. So the live values are copied down
  // from the first chunk in order, their slots are rewritten, the freed tail is zeroed, and the
  // value goes after them.
  if (start < 0) {
    // Values are found through their slots, so moving them inside the block is safe.
    std::string packed = block;
    pos = mb::kFirstChunk;
    for (Live& l : live) {
      std::memmove(packed.data() + pos * mb::kChunk, block.data() + l.s.start * mb::kChunk,
                   size_t(l.s.chunks) * mb::kChunk);
      l.s.start = uint8_t(pos);
      PutSlot(&packed, l.slot, l.s);
      pos += l.s.chunks;
    }
    std::memset(packed.data() + pos * mb::kChunk, 0, size_t(mb::kLastChunk + 1 - pos) * mb::kChunk);
    block.swap(packed);
    start = pos;
  }
  std::memcpy(block.data() + start * mb::kChunk, value.data(), value.size());
  std::memset(block.data() + start * mb::kChunk + value.size(), 0,
              size_t(chunks) * mb::kChunk - value.size());
  PutSlot(&block, slot, Slot{uint8_t(start), uint8_t(chunks), last, mod});
  PX_RETURN_IF_ERROR(WriteBytes(off, block));
  // The free count is taken again after the write. An existing entry keeps the new count only
  // while the block has both free chunks and a free slot; otherwise it is removed. A new block is
  // listed only if the table has room.
  bool free_slot = false;
  int used = LiveChunks(block, &free_slot);
  int left = mb::kChunksPerBlock - used;
  if (entry < free_.size()) {
    if (left > 0 && free_slot)
      free_[entry].amount = uint16_t(left);
    else
      free_.erase(free_.begin() + long(entry));
  } else if (left > 0 && free_slot && free_.size() < size_t(mb::kFreeTableCapacity - 1)) {
    free_.push_back(FreeEntry{off, mb::kEntrySubAllocated, uint16_t(left)});
  }
  ref->address = off | uint32_t(slot);
  ref->length = uint32_t(value.size());
  ref->mod = mod;
  return Status::OK();
}

Status BlobStore::Release(const BlobRef& ref) {
  const uint32_t off = ref.block_offset();
  // A pointer to the header or past the end frees nothing and is not an error.
  if (off == 0 || off >= uint64_t(blocks_) * mb::kBlockSize) return Status::OK();
  std::string block;
  PX_RETURN_IF_ERROR(ReadBlock(off, &block));
  const uint8_t type = uint8_t(block[0]);
  if (type == mb::kSingleBlob && ref.slot() == 0xFF) {
    uint32_t count = GetU16(block.data() + 1);
    // The run's first block becomes free, keeping its count, with mod zeroed; the data stays on
    // disk.
    block[0] = char(mb::kFree);
    PutU16(block.data() + 7, 0);
    PX_RETURN_IF_ERROR(WriteBytes(off, block));
    AddFreeRun(off, count);
    header_dirty_ = true;
    return Status::OK();
  }
  if (type == mb::kSubAllocated && ref.slot() < mb::kSlots) {
    Slot s = GetSlot(block, ref.slot());
    if (s.start == 0) return Status::OK();
    s.start = 0;
    s.mod = 0;
    PutSlot(&block, ref.slot(), s);
    bool free_slot = false;
    int used = LiveChunks(block, &free_slot);
    auto it = std::find_if(free_.begin(), free_.end(), [&](const FreeEntry& e) {
      return e.kind == mb::kEntrySubAllocated && e.offset == off;
    });
    // An emptied block leaves the sub-allocated list and becomes a one-block free run, which
    // AddFreeRun may join to its neighbours.
    if (used == 0) {
      if (it != free_.end()) free_.erase(it);
      PX_RETURN_IF_ERROR(WriteBytes(off, block));
      AddFreeRun(off, 1);
      header_dirty_ = true;
    return Status::OK();
    }
    PX_RETURN_IF_ERROR(WriteBytes(off, block));
    if (it != free_.end())
      it->amount = uint16_t(mb::kChunksPerBlock - used);
    else if (free_.size() < size_t(mb::kFreeTableCapacity - 1))
      free_.push_back(FreeEntry{off, mb::kEntrySubAllocated, uint16_t(mb::kChunksPerBlock - used)});
    header_dirty_ = true;
    return Status::OK();
  }
  return Corrupt("Cannot free the BLOB at offset " + std::to_string(off) + ": block type " +
                 std::to_string(type) + " does not match its pointer.");
}

Status BlobStore::ListAllocations(std::vector<Allocation>* out) const {
  out->clear();
  // Steps from block 1 by each block's count, so every run's first block must carry its count; a
  // sub-allocated block always counts as one. A zero count would never advance, so it is reported
  // as corruption, like an unknown type.
  uint32_t b = 1;
  while (b < blocks_) {
    std::string block;
    PX_RETURN_IF_ERROR(ReadBlock(b * mb::kBlockSize, &block));
    uint8_t type = uint8_t(block[0]);
    uint32_t count = GetU16(block.data() + 1);
    if (type == mb::kSubAllocated) count = 1;
    if (count == 0 || (type != mb::kSingleBlob && type != mb::kSubAllocated && type != mb::kFree))
      return Corrupt("Block " + std::to_string(b) + " of the memo file has type " +
                     std::to_string(type) + " and count " + std::to_string(count) + ".");
    out->push_back(Allocation{b * mb::kBlockSize, type, count});
    b += count;
  }
  return Status::OK();
}

}  // namespace px
