// The checked decoders of the memo file's structures, and what the memo file reports about
// values it could not free and torn allocations at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/format/memo_layout.h"
#include "engine/port/file.h"
#include "engine/store/blob_store.h"
#include "tests/support/temp_dir.h"

namespace {

namespace mb = px::mb;

// The first bytes of an allocation.
std::string Prefix(uint8_t type, uint16_t blocks, uint32_t length = 0, uint16_t mod = 0) {
  // The layout is the type at byte 0, the block count at 1, the length at 3 and the modification
  // number at 7. That is nine bytes, as the 4096 + 9 + 5000 sizes below assume.
  std::string b(mb::kSingleBlobHeader, '\0');
  b[0] = char(type);
  px::PutU16(b.data() + 1, blocks);
  px::PutU32(b.data() + 3, length);
  px::PutU16(b.data() + 7, mod);
  return b;
}

// Each case is one call to DecodeAllocationHeader, with the expected result and whether the value
// should be reported cut short by the file's end.
struct HeaderCase {
  const char* what;
  std::string bytes;
  uint32_t offset;
  uint64_t file_size;
  bool ok;
  bool cut_short;
};

TEST(MemoLayout, AllocationHeadersAreCheckedAgainstTheFormatAndTheFile) {
  // 1 MiB lies far past every allocation below, so only the cut-short cases depend on the file
  // size.
  const uint64_t big = 1 << 20;
  // A 5000-byte value plus its 9-byte prefix needs two 4096-byte blocks, so 1 block is too few and
  // 4 too many. A value may end at its last byte with no padding, but one byte less is cut short.
  // Offset 0 is the memo header, never an allocation.
  const HeaderCase cases[] = {
      {"own-block value", Prefix(2, 2, 5000, 7), 4096, big, true, false},
      {"own-block value without its last padding", Prefix(2, 2, 5000, 7), 4096, 4096 + 9 + 5000, true, false},
      {"sub-allocated block", Prefix(3, 1), 8192, big, true, false},
      {"free run", Prefix(4, 3), 8192, 8192 + 3 * 4096, true, false},
      {"offset of the header", Prefix(2, 2, 5000), 0, big, false, false},
      {"offset off a block boundary", Prefix(2, 2, 5000), 4096 + 16, big, false, false},
      {"offset past the end", Prefix(2, 2, 5000), 8192, 8192, false, false},
      {"unknown type", Prefix(7, 2, 5000), 4096, big, false, false},
      {"header type", Prefix(0, 1), 4096, big, false, false},
      {"no blocks", Prefix(2, 0, 5000), 4096, big, false, false},
      {"sub-allocated block of two blocks", Prefix(3, 2), 4096, big, false, false},
      {"own-block count too large", Prefix(2, 4, 5000), 4096, big, false, false},
      {"own-block count too small", Prefix(2, 1, 5000), 4096, big, false, false},
      {"own-block length 0", Prefix(2, 1, 0), 4096, big, false, false},
      {"own-block length past 32 bits of blocks", Prefix(2, 0xFFFF, 0x7FFFFFF0u), 4096, big, false, false},
      {"value cut by the end of the file", Prefix(2, 10, 40000), 4096, 4096 * 3, false, true},
      {"value one byte short", Prefix(2, 2, 5000), 4096, 4096 + 9 + 4999, false, true},
      {"value header cut", Prefix(2, 10, 40000).substr(0, 5), 4096, 4096 + 5, false, true},
      {"prefix cut", Prefix(2, 10, 40000).substr(0, 2), 4096, 4096 + 2, false, true},
      {"free run past the end", Prefix(4, 3), 8192, 8192 + 2 * 4096, false, true},
      {"slot table cut", Prefix(3, 1), 8192, 8192 + 100, false, true},
  };
  for (const HeaderCase& c : cases) {
    mb::AllocationHeader h;
    // Starting cut at the opposite of the expected answer proves the decoder sets it itself, to
    // true and to false alike.
    bool cut = !c.cut_short;
    px::Status s = mb::DecodeAllocationHeader(c.bytes, c.offset, c.file_size, &h, &cut);
    EXPECT_EQ(s.ok(), c.ok) << c.what << ": " << s.text();
    EXPECT_EQ(cut, c.cut_short) << c.what;
    if (s.ok()) {
      EXPECT_EQ(h.type, uint8_t(c.bytes[0])) << c.what;
      EXPECT_EQ(h.blocks, px::GetU16(c.bytes.data() + 1)) << c.what;
    } else {
      EXPECT_EQ(s.code(), px::kMemoCorrupt) << c.what;
      // Every failure away from offset 0 must name its offset in the message.
      if (c.offset != 0) {
        EXPECT_NE(s.text().find(std::to_string(c.offset)), std::string::npos) << c.what << ": " << s.text();
      }
    }
  }
}

TEST(MemoLayout, AFreeRunIsATypeFourRunInsideTheFile) {
  uint16_t blocks = 0;
  // A type-4 run of 5 blocks at 4096 ends exactly at the end of a 6-block file. A run of 6 blocks
  // would pass that end, and a type-2 header is not a free run.
  EXPECT_TRUE(mb::DecodeFreeRun(Prefix(4, 5), 4096, 6 * 4096, &blocks).ok());
  EXPECT_EQ(blocks, 5);
  EXPECT_FALSE(mb::DecodeFreeRun(Prefix(2, 2, 5000), 4096, 6 * 4096, &blocks).ok());
  EXPECT_FALSE(mb::DecodeFreeRun(Prefix(4, 6), 4096, 6 * 4096, &blocks).ok());
}

// A sub-allocated block whose slot 63 holds 100 bytes at chunk 21, with `slot` changed.
std::string BlockWithSlot(int slot, uint8_t start, uint8_t chunks, uint8_t last) {
  std::string b(mb::kBlockSize, '\0');
  b[0] = char(mb::kSubAllocated);
  px::PutU16(b.data() + 1, 1);
  auto put = [&](int i, uint8_t st, uint8_t ch, uint8_t la) {
    // A slot holds the start chunk, the chunk count, a 16-bit value set to 1 here, and the number
    // of bytes used in the last chunk.
    char* p = b.data() + mb::kSlotTable + mb::kSlotSize * i;
    p[0] = char(st);
    p[1] = char(ch);
    px::PutU16(p + 2, 1);
    p[4] = char(la);
  };
  // Slot 63 takes chunks 21 to 27: six full 16-byte chunks plus 4 bytes in the last make 100
  // bytes.
  put(63, 21, 7, 4);
  put(slot, start, chunks, last);
  return b;
}

struct SlotCase {
  const char* what;
  int slot;
  uint8_t start, chunks, last;
  uint64_t file_size;
  bool ok;
  bool cut_short;
};

TEST(MemoLayout, SlotsAreCheckedOneByOne) {
  const uint64_t whole = 4096 * 2;
  // Chunks up to 20 hold the slot table and 255 is the last chunk. So 250 + 7 runs past the end,
  // and a last chunk holds 1 to 16 bytes. Starting at 28 follows slot 63, while starting at 25
  // overlaps it. Chunks 200 to 202 end at 4096 + 203 * 16 = 7344, past a 7306-byte file.
  const SlotCase cases[] = {
      {"a second value after the first", 62, 28, 3, 16, whole, true, false},
      {"a value in the last chunk", 62, 255, 1, 1, whole, true, false},
      {"start inside the slot table", 62, 20, 3, 16, whole, false, false},
      {"no chunks", 62, 40, 0, 1, whole, false, false},
      {"past the last chunk", 62, 250, 7, 1, whole, false, false},
      {"no byte in the last chunk", 62, 40, 2, 0, whole, false, false},
      {"17 bytes in the last chunk", 62, 40, 2, 17, whole, false, false},
      {"sharing chunks with slot 63", 62, 25, 3, 16, whole, false, false},
      {"data past the end of the file", 62, 200, 3, 16, 4096 + 200 * 16 + 10, false, true},
  };
  for (const SlotCase& c : cases) {
    const std::string block = BlockWithSlot(c.slot, c.start, c.chunks, c.last);
    mb::SubAllocatedBlock b;
    ASSERT_TRUE(mb::DecodeSubAllocatedBlock(block, 4096, c.file_size, &b).ok()) << c.what;
    bool cut = !c.cut_short;
    // CheckSlot judges one slot and CheckSlots the whole table; the two must agree on every case.
    px::Status s = mb::CheckSlot(b, c.slot, 4096, c.file_size, &cut);
    EXPECT_EQ(s.ok(), c.ok) << c.what << ": " << s.text();
    EXPECT_EQ(cut, c.cut_short) << c.what;
    EXPECT_EQ(mb::CheckSlots(b, 4096, c.file_size).ok(), c.ok) << c.what;
    // Slot 63 is sound on its own unless the damaged slot lies over it.
    EXPECT_TRUE(mb::CheckSlot(b, 63, 4096, c.file_size).ok() || std::string(c.what).find("sharing") == 0) << c.what;
  }
  mb::SubAllocatedBlock b;
  // Slots 62 and 63 hold 3 + 7 = 10 live chunks. Every other slot is empty, so a free slot is
  // reported and checking slot 10 fails.
  ASSERT_TRUE(mb::DecodeSubAllocatedBlock(BlockWithSlot(62, 28, 3, 16), 4096, whole, &b).ok());
  EXPECT_FALSE(mb::CheckSlot(b, 10, 4096, whole).ok()) << "a free slot";
  bool free_slot = false;
  EXPECT_EQ(mb::LiveChunks(b, &free_slot), 10);
  EXPECT_TRUE(free_slot);
  // A block whose header says it is an own-block value is refused as a sub-allocated block.
  EXPECT_FALSE(mb::DecodeSubAllocatedBlock(Prefix(2, 1, 100) + std::string(4000, '\0'), 4096, whole, &b).ok());
}

struct EntryCase {
  const char* what;
  uint32_t word;  // offset | kind
  uint16_t amount;
  bool ok;
};

TEST(MemoLayout, FreeSpaceEntriesAreChecked) {
  // A kind-3 run at 0x3000 with 7 blocks ends exactly at 0xA000, the file's end, so 8 blocks pass
  // it. Chunks 21 to 255 are 235 chunks, so 236 is more than a block holds.
  const uint64_t size = 10 * 4096;
  const EntryCase cases[] = {
      {"sub-allocated block", 0x1000 | 2, 155, true},
      {"free run", 0x3000 | 3, 7, true},
      {"kind 1 (kept, never used)", 0x2000 | 1, 4, true},
      {"kind 0 (kept, never used)", 0x2000 | 0, 8, true},
      {"unknown kind", 0x2000 | 4, 1, false},
      {"the header block", 0x0000 | 3, 1, false},
      {"off a block boundary", 0x1800 | 2, 3, false},
      {"past the end", 0xA000 | 2, 3, false},
      {"more chunks than a block holds", 0x1000 | 2, 236, false},
      {"free run past the end", 0x3000 | 3, 8, false},
      {"empty free run", 0x3000 | 3, 0, false},
  };
  for (const EntryCase& c : cases) {
    char e[6];
    px::PutU32(e, c.word);
    px::PutU16(e + 4, c.amount);
    mb::FreeEntry out;
    px::Status s = mb::DecodeFreeEntry(e, size, &out);
    EXPECT_EQ(s.ok(), c.ok) << c.what << ": " << s.text();
    // Offset and kind are filled in even when the entry is refused: the offset is the top 24 bits
    // and the kind the low byte.
    EXPECT_EQ(out.offset, c.word & 0xFFFFFF00u) << c.what;
    EXPECT_EQ(out.kind, c.word & 0xFF) << c.what;
  }
}

TEST(MemoLayout, HeaderKeepsSoundEntriesAndNamesTheOthers) {
  std::string h(mb::kBlockSize, '\0');
  auto entry = [&](int i, uint32_t word, uint16_t amount) {
    // Each entry is six bytes: a 32-bit offset-and-kind word followed by a 16-bit amount.
    px::PutU32(h.data() + mb::kFreeTableOffset + 6 * i, word);
    px::PutU16(h.data() + mb::kFreeTableOffset + 6 * i + 4, amount);
  };
  entry(0, 0x1000 | 2, 100);
  entry(1, 0x9000 | 3, 40);  // past the end
  entry(2, 0x3000 | 3, 2);
  entry(4, 0x4000 | 3, 1);   // after the end marker
  mb::MemoHeader out;
  ASSERT_TRUE(mb::DecodeMemoHeader(h, 8 * 4096, &out).ok());
  // Three entries come before the end marker. The one at 0x9000 = 36864 lies past the 8-block
  // file, so it is set aside and named; the two sound ones are kept in order.
  ASSERT_EQ(out.free.size(), 2u);
  EXPECT_EQ(out.free[1].offset, 0x3000u);
  EXPECT_EQ(out.entries_on_disk, 3u);
  ASSERT_EQ(out.rejected.size(), 1u);
  EXPECT_NE(out.rejected[0].find("36864"), std::string::npos) << out.rejected[0];
  // The header block must carry type 0, so type 2 is refused; so is a header shorter than a block.
  h[0] = 2;
  EXPECT_FALSE(mb::DecodeMemoHeader(h, 8 * 4096, &out).ok());
  EXPECT_FALSE(mb::DecodeMemoHeader(h.substr(0, 20), 20, &out).ok());
}

// What the store reports: values left unfreed, with why; a torn tail, found and reclaimed.
struct Store {
  testing_support::TempDir dir;
  std::string path = dir.file("t.MB");
  std::vector<px::BlobRef> refs;
  // Each length gets one value filled with its own letter, starting at 'a'. The flush then lets
  // the file be reopened.
  Store(const std::vector<size_t>& lengths) {
    px::BlobStore s;
    EXPECT_TRUE(s.Create(path).ok());
    for (size_t n : lengths) {
      px::BlobRef r;
      EXPECT_TRUE(s.Store(std::string(n, char('a' + refs.size())), &r).ok());
      refs.push_back(r);
    }
    EXPECT_TRUE(s.Flush().ok());
  }
};

TEST(MemoReports, AValueThatCannotBeFreedIsNamedWithWhy) {
  Store f({5000, 300});
  px::BlobStore s;
  ASSERT_TRUE(s.Open(f.path, true).ok());
  struct Case { const char* what; px::BlobRef ref; const char* says; };
  px::BlobRef header{0x000000FF, 5000, 1};
  // 0x00700000 is 7 MiB, far beyond this file of a few blocks.
  px::BlobRef past{0x00700000 | 0xFF, 5000, 1};
  px::BlobRef other_length = f.refs[0];
  other_length.length = 4000;
  px::BlobRef other_mod = f.refs[1];
  other_mod.mod = 99;
  const Case cases[] = {
      {"pointer into the header", header, "header"},
      {"pointer past the end", past, "past the end"},
      {"length differs", other_length, "4000"},
      {"modification number differs", other_mod, "99"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    bool freed = true;
    // Release still succeeds, but it reports freed as false and records the ref with a reason.
    ASSERT_TRUE(s.Release(c.ref, &freed).ok()) << c.what;
    EXPECT_FALSE(freed) << c.what;
    ASSERT_EQ(s.unfreed().size(), ++n) << c.what;
    EXPECT_EQ(s.unfreed().back().ref.address, c.ref.address) << c.what;
    EXPECT_NE(s.unfreed().back().reason.find(c.says), std::string::npos) << c.what << ": " << s.unfreed().back().reason;
  }
  // Nothing was changed, so there is no header to write: with no write allowed it succeeds.
  px::SetWriteBudgetForTesting(0);
  px::Status flushed = s.Flush();
  // The budget is restored before the check, so a failed flush cannot leave later writes blocked.
  px::SetWriteBudgetForTesting(-1);
  EXPECT_TRUE(flushed.ok()) << flushed.text();
  bool freed = false;
  // The true ref of the 5000-byte value frees it and adds nothing to the unfreed list.
  ASSERT_TRUE(s.Release(f.refs[0], &freed).ok());
  EXPECT_TRUE(freed);
  EXPECT_EQ(s.unfreed().size(), n);
  // The freed value's run is listed and marked free, with its modification number cleared.
  ASSERT_TRUE(s.Flush().ok());
  const std::string file = testing_support::ReadFileBytes(f.path);
  EXPECT_EQ(uint8_t(file[f.refs[0].block_offset()]), mb::kFree);
  EXPECT_EQ(px::GetU16(file.data() + f.refs[0].block_offset() + mb::kModOffset), 0);
  ASSERT_EQ(s.free_entries().size(), 2u);
}

TEST(MemoReports, ATornTailIsFoundWithoutWritingAndReclaimedBeforeTheNextAllocation) {
  // The 40000-byte value needs 10 blocks for its 9 + 40000 bytes. Cutting the file one block and
  // 10 bytes into it tears that allocation.
  Store f({5000, 300, 40000});
  const uint32_t torn = f.refs[2].block_offset();
  std::string file = testing_support::ReadFileBytes(f.path);
  file.resize(torn + 4096 + 10);
  testing_support::WriteFileBytes(f.path, file);
  {
    px::BlobStore look;
    // Opened without write access, the walk finds and describes the torn tail but does not reclaim
    // it.
    ASSERT_TRUE(look.Open(f.path, false).ok());
    ASSERT_TRUE(look.WalkToEnd().ok());
    ASSERT_TRUE(look.torn_tail().has_value());
    EXPECT_EQ(look.torn_tail()->offset, torn);
    EXPECT_EQ(look.torn_tail()->claimed_blocks, 10u);
    EXPECT_EQ(look.torn_tail()->bytes_present, 4096u + 10u);
    EXPECT_FALSE(look.torn_tail()->reclaimed);
    std::vector<px::BlobStore::Allocation> allocs;
    // Listing allocations stops at the torn one with kMemoCorrupt, naming its offset.
    px::Status s = look.ListAllocations(&allocs);
    EXPECT_EQ(s.code(), px::kMemoCorrupt);
    EXPECT_NE(s.text().find(std::to_string(torn)), std::string::npos) << s.text();
  }
  EXPECT_EQ(testing_support::ReadFileBytes(f.path), file) << "looking changed the file";
  px::BlobStore s;
  ASSERT_TRUE(s.Open(f.path, true).ok());
  px::BlobRef small;
  // 200 bytes fit a sub-allocated block that is already listed, so no walk to the end happens and
  // the tear stays unseen.
  ASSERT_TRUE(s.Store(std::string(200, 's'), &small).ok());
  EXPECT_FALSE(s.torn_tail().has_value()) << "a value that fits a listed block needs no walk";
  px::BlobRef big;
  // 9000 bytes need three blocks of their own. That makes the store walk to the end, reclaim the
  // torn run and place the value at its start.
  ASSERT_TRUE(s.Store(std::string(9000, 'b'), &big).ok());
  ASSERT_TRUE(s.torn_tail().has_value());
  EXPECT_TRUE(s.torn_tail()->reclaimed);
  EXPECT_EQ(big.block_offset(), torn);
}

TEST(MemoReports, DamagedFreeSpaceEntriesAreLeftOut) {
  Store f({5000});
  std::string file = testing_support::ReadFileBytes(f.path);
  // 0x40000 is block 64, while the file holds only three blocks.
  px::PutU32(file.data() + mb::kFreeTableOffset, 0x40000 | 3);  // a run far past the end
  px::PutU16(file.data() + mb::kFreeTableOffset + 4, 20);
  testing_support::WriteFileBytes(f.path, file);
  px::BlobStore s;
  ASSERT_TRUE(s.Open(f.path, true).ok());
  // The damaged entry is left out of the free list and kept among the rejected entries, so no
  // allocation comes from it.
  EXPECT_TRUE(s.free_entries().empty());
  ASSERT_EQ(s.rejected_free_entries().size(), 1u);
  px::BlobRef r;
  ASSERT_TRUE(s.Store(std::string(50000, 'x'), &r).ok());
  // With no free space to reuse, the new value goes at the end: block 0 is the header and blocks 1
  // and 2 hold the 5000-byte value.
  EXPECT_EQ(r.block_offset(), 3u * 4096u);
}

}  // namespace
