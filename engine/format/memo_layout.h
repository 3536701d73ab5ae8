// The structures of the memo file (.MB) and their checked decoders: the header block with its
// free-space table, and the allocations that start on block boundaries after it (a value in
// blocks of its own, a sub-allocated block with its slot table, a free run). Every decoder
// checks each field against the format and against the file's size, and names what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/status.h"

namespace px {
namespace mb {

constexpr uint32_t kBlockSize = 4096;

// Block types, in byte 0 of every allocation.
constexpr uint8_t kHeaderBlock = 0;
constexpr uint8_t kSingleBlob = 2;    // one value in blocks of its own
constexpr uint8_t kSubAllocated = 3;  // one block of up to 64 small values
constexpr uint8_t kFree = 4;          // a free run

// The prefix every allocation starts with: type byte, then the u16 number of 4 KiB blocks.
constexpr int kTypeOffset = 0x00;
constexpr int kBlocksOffset = 0x01;
constexpr int kPrefixSize = 3;

// Header block (block 0).
constexpr int kCounterOffset = 0x03;            // u16 modification counter
constexpr int kSubAllocThresholdOffset = 0x13;  // u16 0x800
constexpr int kFreeTableCapacityOffset = 0x29;  // u16 0x02A1
constexpr int kFreeTableOffset = 0x38;          // 6-byte entries, ended by an all-zero one
constexpr int kFreeTableCapacity = 0x02A1;
constexpr int kFreeEntrySize = 6;               // u32 offset | kind, u16 amount
// Free-space table entry kinds: a sub-allocated block with free chunks (amount = chunks), a free
// run (amount = blocks). Kinds 0 and 1 are of unknown meaning: kept, never used.
constexpr uint8_t kEntrySubAllocated = 2;
constexpr uint8_t kEntryFreeRun = 3;

// A value in blocks of its own: prefix, u32 length at 0x03, u16 modification number at 0x07,
// then the value. It spans exactly ceil((9 + length) / 4096) blocks.
constexpr int kLengthOffset = 0x03;
constexpr int kModOffset = 0x07;
constexpr int kSingleBlobHeader = 9;

// A sub-allocated block: prefix (count 1), 9 bytes of unknown meaning, 64 five-byte slots from
// 0x0C (start chunk, chunks, u16 modification number, bytes used in the last chunk 1..16; start 0
// = free slot), then 16-byte chunks 21..255.
constexpr int kSlotTable = 0x0C;
constexpr int kSlotSize = 5;
constexpr int kSlots = 64;
constexpr int kChunk = 16;
constexpr int kFirstChunk = 21;
constexpr int kLastChunk = 255;
constexpr int kChunksPerBlock = kLastChunk - kFirstChunk + 1;  // 235
constexpr uint32_t kSubAllocMax = 2048;  // larger values get blocks of their own

// 4 KiB blocks that `bytes` bytes occupy.
inline uint32_t BlocksFor(uint64_t bytes) { return uint32_t((bytes + kBlockSize - 1) / kBlockSize); }

// The start of an allocation. `length` and `mod` are those of a value in blocks of its own (0
// for the other types).
struct AllocationHeader {
  uint8_t type = 0;
  uint16_t blocks = 0;
  uint32_t length = 0;
  uint16_t mod = 0;
};

// Decodes the allocation that starts at `offset`; `bytes` are what the file holds from there
// (at least the 9 header bytes when the file has them). Checks the offset (a block boundary
// after the header, inside the file), the type, the block count (1 for a sub-allocated block;
// exactly what the length needs for a value of its own) and that the value, a free run or the
// slot table lies inside a file of `file_size` bytes. When the header is sound but the file ends
// inside what it describes (or inside the header), the error comes with *cut_short set: the
// mark of a write that was cut off at the end of the file.
Status DecodeAllocationHeader(std::string_view bytes, uint32_t offset, uint64_t file_size,
                              AllocationHeader* out, bool* cut_short = nullptr);

// Decodes a free run (type 4) at `offset` and checks that it lies inside the file.
Status DecodeFreeRun(std::string_view bytes, uint32_t offset, uint64_t file_size, uint16_t* blocks);

struct Slot {
  uint8_t start = 0;   // chunk number, 0 = free
  uint8_t chunks = 0;
  uint16_t mod = 0;
  uint8_t last = 0;    // bytes used in the last chunk
  bool live() const { return start != 0; }
  uint32_t length() const { return uint32_t(chunks - 1) * kChunk + last; }
};

struct SubAllocatedBlock {
  std::array<Slot, kSlots> slots;
};

// Decodes a sub-allocated block at `offset` (its prefix and slot table; `block` is what the file
// holds of it, up to 4096 bytes). The slots are not judged yet: see CheckSlot and CheckSlots.
Status DecodeSubAllocatedBlock(std::string_view block, uint32_t offset, uint64_t file_size,
                               SubAllocatedBlock* out, bool* cut_short = nullptr);
// Checks one live slot: its chunk range inside the block's chunk area, its last-chunk count, its
// data inside the file, and no overlap with another live slot whose own fields are sound.
Status CheckSlot(const SubAllocatedBlock& b, int slot, uint32_t offset, uint64_t file_size,
                 bool* cut_short = nullptr);
// Checks every live slot (what a writer needs before it packs or counts the block's chunks).
Status CheckSlots(const SubAllocatedBlock& b, uint32_t offset, uint64_t file_size,
                  bool* cut_short = nullptr);
// Chunks held by live slots, and whether a slot is free.
int LiveChunks(const SubAllocatedBlock& b, bool* has_free_slot);

// One entry of the header's free-space table.
struct FreeEntry {
  uint32_t offset;
  uint8_t kind;
  uint16_t amount;
};

// Decodes the 6-byte entry at `p`: a block boundary after the header and inside the file, a
// known kind; a sub-allocated block's amount at most 235 chunks, a free run inside the file.
Status DecodeFreeEntry(const char* p, uint64_t file_size, FreeEntry* out);

// The header block: its type and the free-space table. Entries that do not decode are left
// out and described in `rejected`; *entries_on_disk counts the entries before the end marker.
struct MemoHeader {
  uint16_t counter = 0;
  std::vector<FreeEntry> free;
  size_t entries_on_disk = 0;
  std::vector<std::string> rejected;
};
Status DecodeMemoHeader(std::string_view block, uint64_t file_size, MemoHeader* out);

}  // namespace mb
}  // namespace px
