/*
 * Implements the checked decoders of the memo file. DecodeAllocationHeader checks the offset, type
 * byte and block count of any allocation and where it ends against the file size. DecodeFreeRun
 * and DecodeSubAllocatedBlock build on it and refuse any other type. Slot tables are decoded
 * without being judged; CheckSlot and CheckSlots then judge live slots through the shared
 * SlotFieldFault and CheckLiveSlot helpers. DecodeMemoHeader reads the counter and the free-space
 * table. It keeps the entries that pass DecodeFreeEntry and records the message of those that
 * fail. Every failure is a kMemoCorrupt status, and when the file ends inside a structure whose
 * own header was sound, *cut_short is set as well.
 */
#include "engine/format/memo_layout.h"

#include <algorithm>
#include <string>

#include "engine/format/coding.h"

namespace px {
namespace mb {

namespace {

// Bytes of the header block that the decoder needs (the fixed fields up to the free table).
constexpr size_t kHeaderFixedPart = kFreeTableOffset;
// Chunk 21 of 16 bytes starts at 21 * 16 = 336 = 0x150. The slot table ends at 0x0C + 64 * 5 =
// 0x14C, just before it.
constexpr uint32_t kChunkAreaOffset = uint32_t(kFirstChunk) * kChunk;  // 0x150

// Each error carries a single message line; DecodeMemoHeader takes that line back with
// lines().back().
Status Damage(const std::string& what) { return Status::Error(kMemoCorrupt, {what}); }

std::string At(uint32_t offset) { return " at offset " + std::to_string(offset); }

// `what` names the structure and where it is.
Status CutShort(const std::string& what, uint64_t file_size, bool* cut_short) {
  // Setting the flag lets callers tell a file whose tail was cut off from a structure that is
  // malformed in itself.
  if (cut_short) *cut_short = true;
  return Damage(what + " is cut short by the end of the memo file (" +
                std::to_string(file_size) + " bytes).");
}

// Callers reach this only after the type has been checked, so the default case stands for kFree
// alone.
const char* TypeName(uint8_t type) {
  switch (type) {
    case kSingleBlob: return "Value";
    case kSubAllocated: return "Sub-allocated block";
    default: return "Free run";
  }
}

}  // namespace

Status DecodeAllocationHeader(std::string_view bytes, uint32_t offset, uint64_t file_size,
                              AllocationHeader* out, bool* cut_short) {
  // Resetting first means *cut_short stays false on every error except those made by CutShort, and
  // *out is a default header on every error return.
  if (cut_short) *cut_short = false;
  *out = AllocationHeader();
  // The offset must be a non-zero multiple of 4096 below file_size. For example, 8192 in a
  // 10000-byte file passes, and 5000 fails the boundary check.
  if (offset == 0) return Damage("Offset 0 is the memo file header, not an allocation.");
  if (offset % kBlockSize != 0) return Damage("Offset " + std::to_string(offset) + " is not at a block boundary.");
  if (offset >= file_size)
    return Damage("Offset " + std::to_string(offset) + " is past the end of the memo file (" +
                  std::to_string(file_size) + " bytes).");
  // The offset is inside the file but fewer than 3 bytes follow it, so even the prefix is cut
  // short.
  if (bytes.size() < size_t(kPrefixSize)) return CutShort("Allocation" + At(offset), file_size, cut_short);
  const uint8_t type = uint8_t(bytes[kTypeOffset]);
  const uint16_t blocks = GetU16(bytes.data() + kBlocksOffset);
  if (type != kSingleBlob && type != kSubAllocated && type != kFree)
    return Damage("Block" + At(offset) + " has type " + std::to_string(type) + ", not an allocation.");
  // TypeName is safe to call here because the type was checked just above.
  if (blocks == 0) return Damage(std::string(TypeName(type)) + At(offset) + " spans no blocks.");
  out->type = type;
  out->blocks = blocks;
  // The sum is done in 64 bits so that even 65535 blocks past a large offset cannot wrap.
  const uint64_t span_end = uint64_t(offset) + uint64_t(blocks) * kBlockSize;
  if (type == kSubAllocated) {
    if (blocks != 1) return Damage("Sub-allocated block" + At(offset) + " claims " + std::to_string(blocks) + " blocks.");
    // Only the prefix and slot table, up to the chunk area, must lie in the file here. Whether
    // each slot's data lies in the file is checked later by CheckLiveSlot.
    if (offset + uint64_t(kChunkAreaOffset) > file_size)
      return CutShort("Sub-allocated block" + At(offset), file_size, cut_short);
    return Status::OK();
  }
  if (type == kFree) {
    if (span_end > file_size)
      return CutShort("Free run of " + std::to_string(blocks) + " blocks" + At(offset), file_size, cut_short);
    return Status::OK();
  }
  // From here on the type is kSingleBlob, which needs all 9 header bytes before its length and mod
  // can be read.
  if (bytes.size() < size_t(kSingleBlobHeader)) return CutShort("Value header" + At(offset), file_size, cut_short);
  out->length = GetU32(bytes.data() + kLengthOffset);
  out->mod = GetU16(bytes.data() + kModOffset);
  if (out->length == 0) return Damage("Value" + At(offset) + " has length 0.");
  // For example, a length of 5000 plus the 9 header bytes is 5009 bytes, which is 2 blocks; a
  // header claiming 1 or 3 blocks is damage.
  const uint32_t needed = BlocksFor(uint64_t(out->length) + kSingleBlobHeader);
  if (blocks != needed)
    return Damage("Value" + At(offset) + " spans " + std::to_string(blocks) + " blocks; its " +
                  std::to_string(out->length) + " bytes need " + std::to_string(needed) + ".");
  // The last block of the last value may lack its padding (other writers leave it out); the
  // value itself must be whole.
  if (uint64_t(offset) + kSingleBlobHeader + out->length > file_size)
    return CutShort("Value of " + std::to_string(out->length) + " bytes" + At(offset), file_size, cut_short);
  return Status::OK();
}

Status DecodeFreeRun(std::string_view bytes, uint32_t offset, uint64_t file_size, uint16_t* blocks) {
  AllocationHeader h;
  PX_RETURN_IF_ERROR(DecodeAllocationHeader(bytes, offset, file_size, &h));
  // No cut_short pointer is passed, so callers of this function cannot tell truncation from
  // damage.
  if (h.type != kFree) return Damage("Block" + At(offset) + " has type " + std::to_string(h.type) + ", not a free run.");
  *blocks = h.blocks;
  return Status::OK();
}

Status DecodeSubAllocatedBlock(std::string_view block, uint32_t offset, uint64_t file_size,
                               SubAllocatedBlock* out, bool* cut_short) {
  AllocationHeader h;
  PX_RETURN_IF_ERROR(DecodeAllocationHeader(block, offset, file_size, &h, cut_short));
  if (h.type != kSubAllocated)
    return Damage("Block" + At(offset) + " has type " + std::to_string(h.type) + ", not a sub-allocated block.");
  // The slot table ends at byte 332. `block` may be shorter than 4096 bytes at the end of the
  // file, so its size is checked first.
  if (block.size() < size_t(kSlotTable + kSlots * kSlotSize))
    return CutShort("Slot table" + At(offset), file_size, cut_short);
  for (int i = 0; i < kSlots; ++i) {
    const char* p = block.data() + kSlotTable + kSlotSize * i;
    // Each slot is 5 bytes: start chunk, chunk count, u16 modification number, and bytes used in
    // the last chunk.
    out->slots[size_t(i)] = Slot{uint8_t(p[0]), uint8_t(p[1]), GetU16(p + 2), uint8_t(p[4])};
  }
  return Status::OK();
}

namespace {

// What is wrong with a live slot's own fields, or nullptr.
const char* SlotFieldFault(const Slot& s) {
  if (s.start < kFirstChunk) return "starts inside the slot table";
  if (s.chunks == 0) return "holds no chunks";
  // The sum is done in int so that a uint8 cannot wrap. Start 250 with 6 chunks ends at chunk 255
  // and passes; 7 chunks would reach 256 and fail.
  if (int(s.start) + int(s.chunks) - 1 > kLastChunk) return "runs past the end of its block";
  if (s.last < 1 || s.last > kChunk) return "uses more than 16 or no bytes of its last chunk";
  return nullptr;
}

std::string SlotName(int slot, uint32_t offset) {
  return "Slot " + std::to_string(slot) + " of the sub-allocated block" + At(offset);
}

// A live slot's fields, and its data inside the file.
Status CheckLiveSlot(const Slot& s, int slot, uint32_t offset, uint64_t file_size, bool* cut_short) {
  if (const char* fault = SlotFieldFault(s))
    return Damage(SlotName(slot, offset) + " " + fault + " (start " + std::to_string(s.start) + ", chunks " +
                  std::to_string(s.chunks) + ", last " + std::to_string(s.last) + ").");
  // The slot's data ends at offset + start * 16 + length(). For example, start 21, 2 chunks and
  // last 5 gives 21 bytes, from 0x150 to 0x165 of the block.
  if (uint64_t(offset) + uint64_t(s.start) * kChunk + s.length() > file_size)
    return CutShort(SlotName(slot, offset), file_size, cut_short);
  return Status::OK();
}

Status Overlap(int a, int b, uint32_t offset) {
  return Damage("Slots " + std::to_string(a) + " and " + std::to_string(b) + " of the sub-allocated block" +
                At(offset) + " share chunks.");
}

}  // namespace

// `slot` must be in 0..63 because it indexes the array. Other slots whose own fields are faulty
// are skipped below, so a bad neighbour cannot keep a sound slot from being read.
Status CheckSlot(const SubAllocatedBlock& b, int slot, uint32_t offset, uint64_t file_size, bool* cut_short) {
  if (cut_short) *cut_short = false;
  const Slot& s = b.slots[size_t(slot)];
  if (!s.live()) return Damage(SlotName(slot, offset) + " is free.");
  PX_RETURN_IF_ERROR(CheckLiveSlot(s, slot, offset, file_size, cut_short));
  const int end = int(s.start) + int(s.chunks);
  for (int i = 0; i < kSlots; ++i) {
    const Slot& o = b.slots[size_t(i)];
    if (i == slot || !o.live() || SlotFieldFault(o)) continue;
    // The chunk ranges are half-open. A slot covering chunks 21..23 (end 24) overlaps another that
    // starts at 23, but not one that starts at 24.
    if (int(o.start) < end && int(s.start) < int(o.start) + int(o.chunks)) return Overlap(slot, i, offset);
  }
  return Status::OK();
}

// Unlike CheckSlot, any faulty live slot fails the whole block.
Status CheckSlots(const SubAllocatedBlock& b, uint32_t offset, uint64_t file_size, bool* cut_short) {
  if (cut_short) *cut_short = false;
  // Each live slot on its own, then neighbours in chunk order must not overlap.
  std::array<std::pair<int, int>, kSlots> live;  // start chunk, slot
  size_t n = 0;
  for (int i = 0; i < kSlots; ++i) {
    const Slot& s = b.slots[size_t(i)];
    if (!s.live()) continue;
    PX_RETURN_IF_ERROR(CheckLiveSlot(s, i, offset, file_size, cut_short));
    live[n++] = {s.start, i};
  }
  // The slots are sorted by start chunk, with ties broken by slot number. Once every live slot is
  // sound on its own, comparing each slot only with its predecessor is enough: if none starts
  // before its predecessor ends, no two slots overlap.
  std::sort(live.begin(), live.begin() + long(n));
  for (size_t k = 1; k < n; ++k) {
    const Slot& prev = b.slots[size_t(live[k - 1].second)];
    if (live[k].first < int(prev.start) + int(prev.chunks)) return Overlap(live[k - 1].second, live[k].second, offset);
  }
  return Status::OK();
}

// The raw chunk counts are summed without checks, so the result means something only for a block
// that has passed CheckSlots.
int LiveChunks(const SubAllocatedBlock& b, bool* has_free_slot) {
  int used = 0;
  *has_free_slot = false;
  for (const Slot& s : b.slots) {
    if (s.live())
      used += s.chunks;
    else
      *has_free_slot = true;
  }
  return used;
}

Status DecodeFreeEntry(const char* p, uint64_t file_size, FreeEntry* out) {
  // The offset and kind share one u32: the low byte is the kind and the rest is the offset. For
  // example, 0x00003003 gives offset 0x3000 and kind 3. *out is filled before the checks so that
  // the error message can show the fields.
  const uint32_t v = GetU32(p);
  *out = FreeEntry{v & 0xFFFFFF00u, uint8_t(v & 0xFF), GetU16(p + 4)};
  const char* fault = nullptr;
  // Only kinds above 3 are refused; kinds 0 and 1 pass.
  if (out->kind > kEntryFreeRun)
    fault = "is of an unknown kind";
  else if (out->offset == 0 || out->offset % kBlockSize != 0)
    fault = "does not name a block after the header";
  else if (out->offset >= file_size)
    fault = "names a block past the end of the file";
  else if (out->kind == kEntrySubAllocated && (out->amount == 0 || out->amount > kChunksPerBlock))
    fault = "counts no chunks or more than a block holds";
  else if (out->kind == kEntryFreeRun &&
           (out->amount == 0 || uint64_t(out->offset) + uint64_t(out->amount) * kBlockSize > file_size))
    fault = "names an empty run or one past the end of the file";
  if (!fault) return Status::OK();
  return Damage("Free-space entry (offset " + std::to_string(out->offset) + ", kind " + std::to_string(out->kind) +
                ", amount " + std::to_string(out->amount) + ") " + fault + ".");
}

Status DecodeMemoHeader(std::string_view block, uint64_t file_size, MemoHeader* out) {
  *out = MemoHeader();
  // Both the bytes given and the file must reach the free table at 0x38.
  if (block.size() < kHeaderFixedPart || file_size < kHeaderFixedPart)
    return Damage("The memo file is shorter than its header.");
  // block[0] in the message is the same byte as kTypeOffset.
  if (uint8_t(block[kTypeOffset]) != kHeaderBlock)
    return Damage("Block 0 of the memo file is not a header (type " + std::to_string(uint8_t(block[0])) + ").");
  out->counter = GetU16(block.data() + kCounterOffset);
  for (int i = 0; i < kFreeTableCapacity; ++i) {
    const size_t at = size_t(kFreeTableOffset) + size_t(kFreeEntrySize) * size_t(i);
    // The loop stops at the first all-zero entry, at the end of the bytes given, or after 0x2A1
    // entries, whichever comes first.
    if (at + kFreeEntrySize > block.size() || AllZero(block.data() + at, kFreeEntrySize)) break;
    // Rejected entries are counted too, so entries_on_disk always equals the accepted entries plus
    // the rejected ones.
    ++out->entries_on_disk;
    FreeEntry e;
    Status s = DecodeFreeEntry(block.data() + at, file_size, &e);
    if (s.ok())
      out->free.push_back(e);
    else
      out->rejected.push_back(s.lines().back());
  }
  // A bad free-table entry never fails the header as a whole; only the checks before the loop can
  // fail it.
  return Status::OK();
}

}  // namespace mb
}  // namespace px
