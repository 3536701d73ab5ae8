// What the structure check of blobs keeps of a memo file while it reads the records: the
// allocations the walk found and the values records point to. Both are held in bits over the
// file's 4 KiB blocks, so that the check of a table of many rows takes no more memory than the
// file's size asks (a bit or three per block, eight bytes per sub-allocated block), not an entry
// per value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/format/memo_layout.h"

namespace px {
namespace verify {

class BlockBits {
 public:
  void Set(uint64_t i) {
    if (i / 64 >= words_.size()) words_.resize(size_t(i / 64 + 1), 0);
    words_[size_t(i / 64)] |= uint64_t(1) << (i % 64);
  }
  bool Get(uint64_t i) const { return i / 64 < words_.size() && (words_[size_t(i / 64)] >> (i % 64) & 1); }
  // The first set bit at i or after it; `none` when there is none.
  uint64_t Next(uint64_t i, uint64_t none) const {
    for (uint64_t w = i / 64; w < words_.size(); ++w) {
      uint64_t bits = words_[size_t(w)];
      if (w == i / 64) bits &= ~uint64_t(0) << (i % 64);
      if (bits) return w * 64 + uint64_t(__builtin_ctzll(bits));
    }
    return none;
  }

 private:
  std::vector<uint64_t> words_;
};

// The allocations of a walk over the file's headers, in the order the walk met them. The walk
// goes from each allocation to the block after its last, so an allocation's length is the
// distance to the next one (or to where the walk ended).
class AllocationMap {
 public:
  struct Allocation {
    uint32_t offset;
    uint8_t type;
    uint32_t blocks;
  };

  void Add(uint32_t offset, uint8_t type, uint32_t blocks) {
    const uint64_t b = offset / mb::kBlockSize;
    starts_.Set(b);
    if (type == mb::kSingleBlob) single_.Set(b);
    if (type == mb::kSubAllocated) {
      sub_.Set(b);
      sub_blocks_.push_back(uint32_t(b));
    }
    end_ = b + blocks;
  }

  // The allocation that begins at `offset`; false when none does.
  bool At(uint32_t offset, Allocation* out) const {
    if (offset % mb::kBlockSize != 0 || !starts_.Get(offset / mb::kBlockSize)) return false;
    *out = Make(offset / mb::kBlockSize);
    return true;
  }
  // The first allocation at or after block `from`; false past the last.
  bool NextFrom(uint64_t from, Allocation* out) const {
    const uint64_t b = starts_.Next(from, end_);
    if (b >= end_) return false;
    *out = Make(b);
    return true;
  }
  // Where sub-allocated block `block` stands among the sub-allocated blocks; -1 when it is none.
  int64_t SubIndex(uint64_t block) const {
    if (!sub_.Get(block)) return -1;
    const auto it = std::lower_bound(sub_blocks_.begin(), sub_blocks_.end(), uint32_t(block));
    return it - sub_blocks_.begin();
  }
  size_t sub_blocks() const { return sub_blocks_.size(); }

 private:
  Allocation Make(uint64_t b) const {
    const uint8_t type = single_.Get(b) ? mb::kSingleBlob : sub_.Get(b) ? mb::kSubAllocated : mb::kFree;
    return Allocation{uint32_t(b * mb::kBlockSize), type, uint32_t(starts_.Next(b + 1, end_) - b)};
  }

  BlockBits starts_, single_, sub_;
  std::vector<uint32_t> sub_blocks_;  // in file order, so sorted
  uint64_t end_ = 0;                  // the block after the last allocation
};

// The values (offset, slot) that records point to. A value in blocks of its own is a bit of
// its block; a slot of a sub-allocated block is a bit of that block's mask. A pointer of any
// other shape (off a block boundary, past the file, a slot the block does not have) is damage
// the check reports, and such pointers are kept one by one.
class ReferencedValues {
 public:
  ReferencedValues(const AllocationMap& allocations, uint64_t file_size)
      : allocations_(allocations), blocks_((file_size + mb::kBlockSize - 1) / mb::kBlockSize),
        slots_(allocations.sub_blocks(), 0) {}

  // False when the value was already there.
  bool Add(uint32_t offset, uint8_t slot) {
    any_ = true;
    if (offset > highest_) highest_ = offset;
    const uint64_t b = offset / mb::kBlockSize;
    if (offset % mb::kBlockSize == 0 && b < blocks_) {
      if (slot == 0xFF) {
        if (whole_.Get(b)) return false;
        whole_.Set(b);
        return true;
      }
      const int64_t i = slot < mb::kSlots ? allocations_.SubIndex(b) : -1;
      if (i >= 0) {
        const uint64_t bit = uint64_t(1) << slot;
        if (slots_[size_t(i)] & bit) return false;
        slots_[size_t(i)] |= bit;
        return true;
      }
    }
    return other_.insert(Key(offset, slot)).second;
  }

  bool Has(uint32_t offset, uint8_t slot) const {
    const uint64_t b = offset / mb::kBlockSize;
    if (offset % mb::kBlockSize == 0 && b < blocks_) {
      if (slot == 0xFF) return whole_.Get(b);
      const int64_t i = slot < mb::kSlots ? allocations_.SubIndex(b) : -1;
      if (i >= 0) return slots_[size_t(i)] >> slot & 1;
    }
    return other_.count(Key(offset, slot)) != 0;
  }

  // Whether some value lies at an offset in [from, end).
  bool AnyIn(uint64_t from, uint64_t end) const {
    const uint64_t first = (from + mb::kBlockSize - 1) / mb::kBlockSize;
    const uint64_t last = std::min(blocks_, (end + mb::kBlockSize - 1) / mb::kBlockSize);
    for (uint64_t b = first; b < last; ++b) {
      if (whole_.Get(b)) return true;
      const int64_t i = allocations_.SubIndex(b);
      if (i >= 0 && slots_[size_t(i)] != 0) return true;
    }
    const auto it = other_.lower_bound(Key(uint32_t(std::min<uint64_t>(from, 0xFFFFFFFFu)), 0));
    return it != other_.end() && (*it >> 8) < end;
  }

  // Whether some value lies at `offset` or after it.
  bool AnyFrom(uint32_t offset) const { return any_ && highest_ >= offset; }

 private:
  static uint64_t Key(uint32_t offset, uint8_t slot) { return uint64_t(offset) << 8 | slot; }

  const AllocationMap& allocations_;
  uint64_t blocks_;
  BlockBits whole_;
  std::vector<uint64_t> slots_;  // by the block's place among the sub-allocated blocks
  std::set<uint64_t> other_;
  bool any_ = false;
  uint32_t highest_ = 0;
};

}  // namespace verify
}  // namespace px
