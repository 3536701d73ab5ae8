// Fuzz target: the memo file's decoders, over an input that is a whole .MB, and the memo file
// reading, storing and freeing values over the same bytes.
#include "engine/format/memo_layout.h"
#include "engine/store/blob_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzzing {

namespace {

namespace mb = px::mb;

constexpr size_t kSmallValue = 100;   // sub-allocated
constexpr size_t kLargeValue = 5000;  // blocks of its own

// Decodes every block boundary as an allocation; returns the values the decoders accept.
std::vector<px::BlobRef> DecodeEveryBlock(std::string_view file, Result* r) {
  std::vector<px::BlobRef> refs;
  mb::MemoHeader header;
  // Only the first block is decoded as the memo header; an accepted free-list entry at offset 0,
  // or at or past the file's end, is a fault.
  r->ExpectCleanError(mb::DecodeMemoHeader(file.substr(0, mb::kBlockSize), file.size(), &header),
                      "DecodeMemoHeader");
  for (const mb::FreeEntry& e : header.free)
    if (e.offset == 0 || e.offset >= file.size()) r->Fault("a free-space entry outside the file was accepted");
  // Every block boundary from the second block on is tried, whether or not an allocation starts
  // there, so the decoders see arbitrary bytes; substr clips the last block when the file ends
  // mid-block.
  for (size_t off = mb::kBlockSize; off < file.size(); off += mb::kBlockSize) {
    const std::string_view bytes = file.substr(off, mb::kBlockSize);
    mb::AllocationHeader h;
    bool cut = false;
    px::Status s = mb::DecodeAllocationHeader(bytes, uint32_t(off), file.size(), &h, &cut);
    r->ExpectCleanError(s, "DecodeAllocationHeader");
    uint16_t run = 0;
    // The free-run decoder runs on every block, whatever the allocation header gave, and only its
    // error text is checked.
    r->ExpectCleanError(mb::DecodeFreeRun(bytes, uint32_t(off), file.size(), &run), "DecodeFreeRun");
    if (!s.ok()) continue;
    if (h.type == mb::kSingleBlob) {
      // An accepted single-blob value must end within the file: when its header plus length reach
      // past file.size(), that is a fault.
      if (off + mb::kSingleBlobHeader + uint64_t(h.length) > file.size()) r->Fault("a value past the file was accepted");
      // The block offset carries a marker in its low bits: 0xFF here, and the slot index for
      // sub-allocated values below.
      refs.push_back({uint32_t(off) | 0xFF, h.length, h.mod});
    }
    if (h.type != mb::kSubAllocated) continue;
    mb::SubAllocatedBlock b;
    s = mb::DecodeSubAllocatedBlock(bytes, uint32_t(off), file.size(), &b, &cut);
    r->ExpectCleanError(s, "DecodeSubAllocatedBlock");
    if (!s.ok()) continue;
    r->ExpectCleanError(mb::CheckSlots(b, uint32_t(off), file.size()), "CheckSlots");
    bool free_slot = false;
    if (mb::LiveChunks(b, &free_slot) < 0) r->Fault("a negative chunk count");
    for (int i = 0; i < mb::kSlots; ++i) {
      const mb::Slot& slot = b.slots[size_t(i)];
      if (!slot.live()) continue;
      s = mb::CheckSlot(b, i, uint32_t(off), file.size(), &cut);
      r->ExpectCleanError(s, "CheckSlot");
      if (!s.ok()) continue;
      // A live slot that CheckSlot accepts must lie within kFirstChunk..kLastChunk; start + chunks
      // - 1 is its last chunk, so start 5 with 3 chunks ends at chunk 7.
      if (slot.start < mb::kFirstChunk || slot.start + slot.chunks - 1 > mb::kLastChunk)
        r->Fault("a slot outside the chunk area was accepted");
      refs.push_back({uint32_t(off) | uint32_t(i), slot.length(), slot.mod});
    }
  }
  return refs;
}

}  // namespace

Result RunOne(std::string_view input) {
  static ScratchDir dir;
  Result r;
  // The refs come from the raw bytes alone, and are later read and released through BlobStore over
  // the same bytes.
  const std::vector<px::BlobRef> refs = DecodeEveryBlock(input, &r);
  // The directory is static, so it is cleared first and no file from an earlier input stays beside
  // FUZZ.MB.
  dir.Clear();
  dir.WriteFile("FUZZ.MB", input);
  px::BlobStore store;
  px::Status s = store.Open(dir.path() + "/FUZZ.MB", true);
  r.ExpectCleanError(s, "Open");
  if (!s.ok()) return r;
  std::vector<px::BlobStore::Allocation> allocations;
  r.ExpectCleanError(store.ListAllocations(&allocations), "ListAllocations");
  r.ExpectCleanError(store.WalkToEnd(), "WalkToEnd");
  for (const px::BlobRef& ref : refs) {
    std::string value;
    s = store.Read(ref, "fuzz", &value);
    r.ExpectCleanError(s, "Read");
    // A read that succeeds must return exactly the pointer's length; a failing read only needs a
    // clean error.
    if (s.ok() && value.size() != ref.length) r.Fault("a value read with another length than its pointer's");
  }
  // The input counts as accepted only when every decoded ref reads without error; an input that
  // yields no refs is accepted.
  bool all_read = true;
  for (const px::BlobRef& ref : refs) {
    std::string value;
    all_read = all_read && store.Read(ref, "fuzz", &value).ok();
  }
  r.accepted = all_read;
  // Writes over whatever the file holds: new values, then the old ones freed.
  for (size_t n : {kSmallValue, kLargeValue}) {
    px::BlobRef ref;
    s = store.Store(std::string(n, 'v'), &ref);
    r.ExpectCleanError(s, "Store");
    if (!s.ok()) break;
    std::string back;
    s = store.Read(ref, "stored", &back);
    if (!s.ok() || back != std::string(n, 'v')) r.Fault("a value just stored does not read back: " + s.text());
  }
  // The old refs are released only after both stores, so the new values are placed while the old
  // ones still hold their space.
  for (const px::BlobRef& ref : refs) r.ExpectCleanError(store.Release(ref), "Release");
  r.ExpectCleanError(store.Flush(), "Flush");
  return r;
}

}  // namespace fuzzing

FUZZ_TARGET_ENTRY
