// Storing values in the memo file and freeing those no record points to any more. Every block
// is decoded and checked before it is changed; free-space entries are hints, each checked
// against the blocks it names before it is used.
//
// New allocations at the end of the file come after a walk over the allocation headers (once
// per store, then only over what was appended since): a run stopped while it wrote a value
// leaves an allocation that the file ends inside, and the next one at the end would otherwise
// land inside the span that header claims. No record points into such a torn tail (a value is
// written before the record that points to it), so the file is cut back to where it starts.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/format/cipher.h"
#include "engine/format/coding.h"
#include "engine/store/blob_store.h"

namespace px {

namespace {

// Offsets in a memo file are 24-bit block addresses (the low byte of a pointer is the slot).
constexpr uint64_t kMaxFileBlocks = 0xFFFFFFull * 256 / mb::kBlockSize;

void PutSlot(std::string* block, int i, const mb::Slot& s) {
  char* p = block->data() + mb::kSlotTable + mb::kSlotSize * i;
  p[0] = char(s.start);
  p[1] = char(s.chunks);
  PutU16(p + 2, s.mod);
  p[4] = char(s.last);
}

std::string What(const Status& s) { return s.lines().empty() ? "" : s.lines().back(); }

}  // namespace

Status BlobStore::AllocateValue(uint32_t length, uint32_t* offset, std::string* header, uint16_t* mod) {
  const uint64_t blocks = mb::BlocksFor(uint64_t(length) + mb::kSingleBlobHeader);
  if (blocks > 0xFFFF) return Status::Error(kInvalidParameter, {"BLOB of " + std::to_string(length) + " bytes is too large."});
  PX_RETURN_IF_ERROR(AllocateRun(uint32_t(blocks), offset));
  *mod = counter();
  header->assign(mb::kSingleBlobHeader, '\0');
  (*header)[mb::kTypeOffset] = char(mb::kSingleBlob);
  PutU16(header->data() + mb::kBlocksOffset, uint16_t(blocks));
  PutU32(header->data() + mb::kLengthOffset, length);
  PutU16(header->data() + mb::kModOffset, *mod);
  return Status::OK();
}

Status BlobStore::Store(const std::string& value, BlobRef* ref) {
  if (value.empty()) return Status::Error(kInvalidParameter, {"An empty BLOB is not stored."});
  PX_RETURN_IF_ERROR(MakeWhole());
  const uint16_t mod = counter();
  if (value.size() <= mb::kSubAllocMax) {
    PX_RETURN_IF_ERROR(StoreSmall(value, mod, ref));
  } else {
    const uint64_t blocks = mb::BlocksFor(uint64_t(value.size()) + mb::kSingleBlobHeader);
    if (blocks > 0xFFFF) return Status::Error(kInvalidParameter, {"BLOB of " + std::to_string(value.size()) + " bytes is too large."});
    std::string data;
    try {
      data.assign(size_t(blocks) * mb::kBlockSize, '\0');
    } catch (const std::bad_alloc&) {
      return Status::Error(kNoMemory, {"No memory for a value of " + std::to_string(value.size()) + " bytes.",
                                       "File: " + file_->path()});
    }
    uint32_t off = 0;
    std::string header;
    uint16_t stored_mod = 0;
    PX_RETURN_IF_ERROR(AllocateValue(uint32_t(value.size()), &off, &header, &stored_mod));
    std::memcpy(data.data(), header.data(), header.size());
    std::memcpy(data.data() + mb::kSingleBlobHeader, value.data(), value.size());
    PX_RETURN_IF_ERROR(WriteBytes(off, data));
    ref->address = off | 0xFF;
    ref->length = uint32_t(value.size());
    ref->mod = stored_mod;
  }
  PutU16(header_.data() + mb::kCounterOffset, uint16_t(mod == 0xFFFF ? 1 : mod + 1));
  header_dirty_ = true;
  return Status::OK();
}

Status BlobStore::StoreCopy(const BlobOrigin& origin, BlobRef* ref) {
  // The value's last block is copied whole with it, its padding included; the last value of a
  // file may lack its padding (other writers leave it out), and is read and written instead.
  const uint64_t with_padding = uint64_t(mb::BlocksFor(uint64_t(origin.length) + mb::kSingleBlobHeader)) * mb::kBlockSize;
  if (cipher_ || !origin.file || origin.hold.expired() || origin.length <= mb::kSubAllocMax ||
      uint64_t(mb::kSingleBlobHeader) + origin.length + origin.padding != with_padding) {
    std::string value;
    PX_RETURN_IF_ERROR(ReadBlobOrigin(origin, "a value copied from " + (origin.file ? origin.file->path() : std::string("another table")), &value));
    return Store(value, ref);
  }
  PX_RETURN_IF_ERROR(MakeWhole());
  uint32_t off = 0;
  std::string header;
  uint16_t mod = 0;
  PX_RETURN_IF_ERROR(AllocateValue(origin.length, &off, &header, &mod));
  const uint64_t body = uint64_t(off) + mb::kSingleBlobHeader;
  const uint64_t n = with_padding - mb::kSingleBlobHeader;
  if (off >= file_size_ && origin.bytes) {
    // At the end of the file, with the value in memory: its header, body and padding go out
    // whole blocks at once, with what is pending just before them (Store's write).
    std::string& data = copy_buffer_;
    data.resize(size_t(with_padding));
    std::memcpy(data.data(), header.data(), header.size());
    std::memcpy(data.data() + mb::kSingleBlobHeader, origin.bytes->data(), origin.length);
    std::memset(data.data() + mb::kSingleBlobHeader + origin.length, 0, size_t(n - origin.length));
    PX_RETURN_IF_ERROR(WriteBytes(off, data));
    PX_RETURN_IF_ERROR(WritePending());
  } else if (off >= file_size_) {
    // At the end of the file every step leaves it a whole number of blocks, as every reader
    // requires: the value's first block goes out whole (its header, zeros after it), then the
    // file is lengthened to the value's last block, then the body is copied in. A stop after the
    // first leaves a torn tail of whole blocks (cut back by the next write of a memo), after the
    // second a value of zeros that no record points to; nothing past the end is written after
    // the length is set, so a file-size limit or a full disk cannot cut a block either.
    std::string first(mb::kBlockSize, '\0');
    std::memcpy(first.data(), header.data(), header.size());
    PX_RETURN_IF_ERROR(WriteBytes(off, first));  // with what is pending just before it, one write
    PX_RETURN_IF_ERROR(WritePending());
    if (with_padding > mb::kBlockSize) PX_RETURN_IF_ERROR(file_->Truncate(off + with_padding));
    disk_size_ = off + with_padding;
    PatchBlocks(body, nullptr, n);
    PX_RETURN_IF_ERROR(file_->CopyRangeFrom(*origin.file, origin.body_offset(), body, n));
  } else {
    // Inside the file (a free run taken) the remainder's new free prefix goes first: until the
    // value's header is written the run's old prefix still spans it, and once it is the walk
    // steps from the value onto that prefix. The value goes behind the run's own prefix, which
    // a stop leaves a sound free run; its header follows with the pending writes.
    PX_RETURN_IF_ERROR(WritePending());
    PatchBlocks(body, nullptr, n);
    PX_RETURN_IF_ERROR(file_->CopyRangeFrom(*origin.file, origin.body_offset(), body, n));
    PX_RETURN_IF_ERROR(WriteBytes(off, header));
  }
  file_size_ = std::max(file_size_, body + n);
  DropReadAhead();
  ref->address = off | 0xFF;
  ref->length = origin.length;
  ref->mod = mod;
  PutU16(header_.data() + mb::kCounterOffset, uint16_t(mod == 0xFFFF ? 1 : mod + 1));
  header_dirty_ = true;
  return Status::OK();
}

Status BlobStore::CheckFreeRun(uint32_t offset, uint16_t blocks, bool* is_free) const {
  std::string bytes;
  PX_RETURN_IF_ERROR(ReadBytes(offset, kCipherChunk, &bytes));
  uint16_t found = 0;
  *is_free = mb::DecodeFreeRun(bytes, offset, file_size_, &found).ok() && found == blocks;
  return Status::OK();
}

Status BlobStore::WritePrefix(uint32_t offset, uint8_t type, uint32_t blocks, bool zero_mod) {
  std::string bytes;
  PX_RETURN_IF_ERROR(ReadBytes(offset, kCipherChunk, &bytes));
  if (bytes.size() < size_t(cipher_ ? kCipherChunk : mb::kSingleBlobHeader))
    return Corrupt("The allocation at offset " + std::to_string(offset) + " is cut short by the end of the memo file.");
  bytes[mb::kTypeOffset] = char(type);
  PutU16(bytes.data() + mb::kBlocksOffset, uint16_t(blocks));
  if (zero_mod) PutU16(bytes.data() + mb::kModOffset, 0);
  return WriteBytes(offset, bytes);
}

Status BlobStore::AllocateRun(uint32_t blocks, uint32_t* offset) {
  for (size_t i = 0; i < free_.size(); ++i) {
    FreeEntry& e = free_[i];
    if (e.kind != mb::kEntryFreeRun || e.amount < blocks) continue;
    bool is_free = false;
    PX_RETURN_IF_ERROR(CheckFreeRun(e.offset, e.amount, &is_free));
    if (!is_free) continue;
    *offset = e.offset;
    const uint32_t rest = e.amount - blocks;
    if (rest == 0) {
      free_.erase(free_.begin() + long(i));
    } else {
      e.offset += blocks * mb::kBlockSize;
      e.amount = uint16_t(rest);
      PX_RETURN_IF_ERROR(WritePrefix(e.offset, mb::kFree, rest, false));
    }
    header_dirty_ = true;
    return Status::OK();
  }
  return AllocateAtEnd(blocks, offset);
}

Status BlobStore::TakeSize() {
  if (!file_->writable()) return Status::Error(kTableReadOnly, {"File: " + file_->path()});
  // Another process may have appended (or cut a torn tail) since the size was taken: once per
  // write (between two header writes), since a write holds the table's write lock throughout.
  if (size_current_) return Status::OK();
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(file_->Size(&size));
  disk_size_ = size;
  if (size != file_size_) {
    if (size < walked_to_) {
      walked_to_ = mb::kBlockSize;
      walk_stopped_ = false;
    }
    file_size_ = size;
  }
  size_current_ = true;
  return Status::OK();
}

Status BlobStore::MakeWhole() {
  PX_RETURN_IF_ERROR(TakeSize());
  if (disk_size_ != file_size_ || file_size_ % mb::kBlockSize == 0) return Status::OK();
  // Every reader needs the file in whole blocks. What ends inside a block is a last value
  // without its padding (other writers leave it out) or a torn tail a stop left (which the next
  // allocation at the end cuts back): either gets the rest of its block now.
  const uint64_t whole = uint64_t(mb::BlocksFor(file_size_)) * mb::kBlockSize;
  PX_RETURN_IF_ERROR(file_->Truncate(whole));
  file_size_ = disk_size_ = whole;
  return Status::OK();
}

Status BlobStore::TakeBackTornTail() {
  PX_RETURN_IF_ERROR(TakeSize());
  PX_RETURN_IF_ERROR(WalkToEnd());
  if (torn_tail_ && !torn_tail_->reclaimed && torn_tail_->offset < file_size_) {
    const uint32_t cut = torn_tail_->offset;
    PX_RETURN_IF_ERROR(WritePending());
    PX_RETURN_IF_ERROR(file_->Truncate(cut));
    blocks_.clear();
    file_size_ = cut;
    disk_size_ = cut;
    walked_to_ = cut;
    torn_tail_->reclaimed = true;
    const auto inside = [cut](const FreeEntry& e) { return e.offset >= cut; };
    if (std::any_of(free_.begin(), free_.end(), inside)) {
      free_.erase(std::remove_if(free_.begin(), free_.end(), inside), free_.end());
      header_dirty_ = true;
    }
  }
  return Status::OK();
}

Status BlobStore::AllocateAtEnd(uint32_t blocks, uint32_t* offset) {
  PX_RETURN_IF_ERROR(TakeBackTornTail());
  // A last value without its padding ends inside its last block: start after that block.
  const uint64_t start = mb::BlocksFor(file_size_);
  if (start + blocks > kMaxFileBlocks) return Status::Error(kTableFull, {"File: " + file_->path()});
  *offset = uint32_t(start * mb::kBlockSize);
  // The new allocation will be where the walk stands: later walks need not read it again.
  if (!walk_stopped_ && walked_to_ >= *offset) walked_to_ = *offset + blocks * mb::kBlockSize;
  return Status::OK();
}

Status BlobStore::StoreSmall(const std::string& value, uint16_t mod, BlobRef* ref) {
  const int chunks = int((value.size() + mb::kChunk - 1) / mb::kChunk);
  const uint8_t last = uint8_t(value.size() - size_t(chunks - 1) * mb::kChunk);
  std::string block;
  mb::SubAllocatedBlock b;
  uint32_t off = 0;
  size_t entry = free_.size();
  for (size_t i = 0; i < free_.size(); ++i) {
    const FreeEntry& e = free_[i];
    if (e.kind != mb::kEntrySubAllocated || e.amount < chunks) continue;
    PX_RETURN_IF_ERROR(ReadBytes(e.offset, mb::kBlockSize, &block));
    if (block.size() != mb::kBlockSize || !mb::DecodeSubAllocatedBlock(block, e.offset, file_size_, &b).ok() ||
        !mb::CheckSlots(b, e.offset, file_size_).ok())
      continue;
    bool free_slot = false;
    const int used = mb::LiveChunks(b, &free_slot);
    if (!free_slot || mb::kChunksPerBlock - used < chunks) continue;
    off = e.offset;
    entry = i;
    break;
  }
  if (entry == free_.size()) {
    PX_RETURN_IF_ERROR(AllocateRun(1, &off));
    block.assign(mb::kBlockSize, '\0');
    block[mb::kTypeOffset] = char(mb::kSubAllocated);
    PutU16(block.data() + mb::kBlocksOffset, 1);
    b = mb::SubAllocatedBlock();
  }
  // Live slots ordered by position; look for a gap that holds the value, else pack the block.
  struct Live { int slot; mb::Slot s; };
  std::vector<Live> live;
  int slot = -1;
  for (int i = mb::kSlots - 1; i >= 0; --i) {
    const mb::Slot& s = b.slots[size_t(i)];
    if (s.live())
      live.push_back({i, s});
    else if (slot < 0)
      slot = i;
  }
  std::sort(live.begin(), live.end(), [](const Live& x, const Live& y) { return x.s.start < y.s.start; });
  int start = -1;
  int pos = mb::kFirstChunk;
  for (const Live& l : live) {
    if (l.s.start - pos >= chunks) { start = pos; break; }
    pos = std::max(pos, int(l.s.start) + int(l.s.chunks));
  }
  if (start < 0 && mb::kLastChunk + 1 - pos >= chunks) start = pos;
  if (start < 0) {
    // Values are found through their slots, so moving them inside the block is safe.
    std::string packed = block;
    pos = mb::kFirstChunk;
    for (Live& l : live) {
      std::memmove(packed.data() + pos * mb::kChunk, block.data() + l.s.start * mb::kChunk,
                   size_t(l.s.chunks) * mb::kChunk);
      l.s.start = uint8_t(pos);
      PutSlot(&packed, l.slot, l.s);
      b.slots[size_t(l.slot)] = l.s;
      pos += l.s.chunks;
    }
    std::memset(packed.data() + pos * mb::kChunk, 0, size_t(mb::kLastChunk + 1 - pos) * mb::kChunk);
    block.swap(packed);
    start = pos;
  }
  std::memcpy(block.data() + start * mb::kChunk, value.data(), value.size());
  std::memset(block.data() + start * mb::kChunk + value.size(), 0, size_t(chunks) * mb::kChunk - value.size());
  const mb::Slot mine{uint8_t(start), uint8_t(chunks), mod, last};
  PutSlot(&block, slot, mine);
  b.slots[size_t(slot)] = mine;
  PX_RETURN_IF_ERROR(WriteBytes(off, block));
  bool free_slot = false;
  const int left = mb::kChunksPerBlock - mb::LiveChunks(b, &free_slot);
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

Status BlobStore::Release(const BlobRef& ref, bool* freed) {
  std::string reason;
  const uint32_t off = ref.block_offset();
  if (off == 0) {
    reason = "The pointer points into the memo file header.";
  } else if (off >= file_size_) {
    reason = "The pointer to offset " + std::to_string(off) + " is past the end of the memo file.";
  } else if (ref.slot() == 0xFF) {
    PX_RETURN_IF_ERROR(ReleaseSingle(ref, &reason));
  } else if (ref.slot() < mb::kSlots) {
    PX_RETURN_IF_ERROR(ReleaseSlot(ref, &reason));
  } else {
    reason = "The pointer names slot " + std::to_string(ref.slot()) + ", beyond the 64 of a block.";
  }
  if (freed) *freed = reason.empty();
  if (!reason.empty())
    unfreed_.push_back(UnfreedValue{ref, reason + " The value at offset " + std::to_string(off) + " was left in place."});
  return Status::OK();
}

Status BlobStore::ReleaseSingle(const BlobRef& ref, std::string* reason) {
  const uint32_t off = ref.block_offset();
  std::string bytes;
  PX_RETURN_IF_ERROR(ReadBytes(off, kCipherChunk, &bytes));
  mb::AllocationHeader h;
  Status s = mb::DecodeAllocationHeader(bytes, off, file_size_, &h);
  if (!s.ok()) {
    *reason = What(s);
  } else if (h.type != mb::kSingleBlob) {
    *reason = "The pointer names a value in blocks of its own; the block at offset " + std::to_string(off) +
              " has type " + std::to_string(h.type) + ".";
  } else if (h.length != ref.length || h.mod != ref.mod) {
    *reason = "The record gives length " + std::to_string(ref.length) + " and modification number " +
              std::to_string(ref.mod) + "; the allocation at offset " + std::to_string(off) + " holds " +
              std::to_string(h.length) + " and " + std::to_string(h.mod) + ".";
  }
  if (!reason->empty()) return Status::OK();
  return FreeRun(off, h.blocks, true);
}

Status BlobStore::ReleaseSlot(const BlobRef& ref, std::string* reason) {
  const uint32_t off = ref.block_offset();
  const int slot = ref.slot();
  std::string block;
  PX_RETURN_IF_ERROR(ReadBytes(off, mb::kBlockSize, &block));
  mb::SubAllocatedBlock b;
  Status s = mb::DecodeSubAllocatedBlock(block, off, file_size_, &b);
  if (s.ok()) s = mb::CheckSlots(b, off, file_size_);
  const mb::Slot& e = b.slots[size_t(slot)];
  if (!s.ok()) {
    *reason = What(s);
  } else if (block.size() != mb::kBlockSize) {
    *reason = "The sub-allocated block at offset " + std::to_string(off) + " is cut short by the end of the memo file.";
  } else if (!e.live()) {
    *reason = "Slot " + std::to_string(slot) + " of the sub-allocated block at offset " + std::to_string(off) + " is free already.";
  } else if (e.length() != ref.length || e.mod != ref.mod) {
    *reason = "The record gives length " + std::to_string(ref.length) + " and modification number " +
              std::to_string(ref.mod) + "; slot " + std::to_string(slot) + " at offset " + std::to_string(off) +
              " holds " + std::to_string(e.length()) + " and " + std::to_string(e.mod) + ".";
  }
  if (!reason->empty()) return Status::OK();
  // A freed slot keeps its chunk count and last-chunk bytes, as the original engine leaves it.
  b.slots[size_t(slot)].start = 0;
  b.slots[size_t(slot)].mod = 0;
  PutSlot(&block, slot, b.slots[size_t(slot)]);
  bool free_slot = false;
  const int used = mb::LiveChunks(b, &free_slot);
  auto it = std::find_if(free_.begin(), free_.end(), [&](const FreeEntry& x) {
    return x.kind == mb::kEntrySubAllocated && x.offset == off;
  });
  header_dirty_ = true;
  if (used == 0) {
    if (it != free_.end()) free_.erase(it);
    return FreeRun(off, 1, false);
  }
  PX_RETURN_IF_ERROR(WriteBytes(off, block));
  if (it != free_.end())
    it->amount = uint16_t(mb::kChunksPerBlock - used);
  else if (free_.size() < size_t(mb::kFreeTableCapacity - 1))
    free_.push_back(FreeEntry{off, mb::kEntrySubAllocated, uint16_t(mb::kChunksPerBlock - used)});
  return Status::OK();
}

Status BlobStore::FreeRun(uint32_t offset, uint32_t blocks, bool zero_mod) {
  header_dirty_ = true;
  // Join the free run that starts where this one ends, and the one that ends where it starts;
  // each only when its first block really is a free run of the listed length.
  uint32_t total = blocks;
  for (size_t i = 0; i < free_.size(); ++i) {
    const FreeEntry& e = free_[i];
    if (e.kind != mb::kEntryFreeRun || e.offset != offset + blocks * mb::kBlockSize || total + e.amount > 0xFFFF) continue;
    bool is_free = false;
    PX_RETURN_IF_ERROR(CheckFreeRun(e.offset, e.amount, &is_free));
    if (!is_free) continue;
    total += e.amount;
    free_.erase(free_.begin() + long(i));
    break;
  }
  size_t before = free_.size();
  for (size_t i = 0; i < free_.size(); ++i) {
    const FreeEntry& e = free_[i];
    if (e.kind != mb::kEntryFreeRun || uint64_t(e.offset) + uint64_t(e.amount) * mb::kBlockSize != offset ||
        total + e.amount > 0xFFFF)
      continue;
    bool is_free = false;
    PX_RETURN_IF_ERROR(CheckFreeRun(e.offset, e.amount, &is_free));
    if (!is_free) continue;
    before = i;
    break;
  }
  // The run's own first block is marked before a run in front of it grows over it, so a stop
  // in between leaves two sound free runs.
  PX_RETURN_IF_ERROR(WritePrefix(offset, mb::kFree, total, zero_mod));
  if (before < free_.size()) {
    FreeEntry& e = free_[before];
    PX_RETURN_IF_ERROR(WritePrefix(e.offset, mb::kFree, e.amount + total, false));
    e.amount = uint16_t(e.amount + total);
    return Status::OK();
  }
  if (free_.size() < size_t(mb::kFreeTableCapacity - 1))
    free_.push_back(FreeEntry{offset, mb::kEntryFreeRun, uint16_t(total)});
  return Status::OK();
}

}  // namespace px
