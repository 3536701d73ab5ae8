// The structure check: each kind of damage, made on a small table, gives its finding (fault, out
// of date or warning, the file and the place); what an interrupted write leaves and the next write
// sets right is out of date, never a fault; what every reader passes over is a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "engine/check/verify.h"
#include "engine/format/coding.h"
#include "engine/store/primary_index.h"
#include "tests/support/temp_dir.h"

namespace {

using px::FieldType;
using px::Severity;
using px::Value;

// Keys 0 to 29 are inserted in order, so the cases below derive their numbers from this: a header
// record count of 35 is a fault, and 29 is one write behind.
constexpr int kRecords = 30;
// This matches block_kib = 1 in the fixture, and Files::Block steps through the .db by it. With
// 148-byte records, (1024 - 6) / 148 leaves room for at most 6 records a block, so 30 records need
// at least 5 data blocks.
constexpr uint32_t kBlock = 1024;
// Record layout of the fixture: Id (Long, the key), Name (Alpha 100), Xml (Memo, leader 30),
// Seq (auto-increment).
constexpr long kRecordSize = 4 + 100 + 40 + 4;
// This is where the Xml field starts in a record, after the 4-byte Id and the 100-byte Name. Its
// first 30 bytes are the leader.
constexpr long kLeader = 4 + 100;
// After the leader come the memo pointer (4 bytes), the length (4) and the modification number
// (2), which fill the field's 40 bytes exactly: 104 + 30 + 10 = 144.
constexpr long kMemoAddress = kLeader + 30;
constexpr long kMemoLength = kMemoAddress + 4;
constexpr long kMemoMod = kMemoAddress + 8;
// The free-space entries of the .MB are scanned from here in 6-byte steps: 4 bytes of offset with
// the entry type in the low byte, then a 2-byte count. An all-zero entry ends the table.
constexpr long kMbFreeTable = 0x38;

// The values come in three sizes by i % 3. Keys 0, 3, 6 and so on get 500 bytes of one letter,
// keys 1, 4 and so on get 9000 bytes, and the rest get 12 bytes. The damage cases pick keys by
// these sizes.
std::string Memo(int i) {
  return i % 3 == 0 ? std::string(500, char('a' + i % 26)) : i % 3 == 1 ? std::string(9000, 'b') : std::string(12, 'c');
}

// ASSERT here only leaves this helper, so a failed create or insert is recorded but the calling
// test goes on with whatever was written.
void MakeFixture(const std::string& dir) {
  px::NewTableSpec s;
  auto f = px::MakeField;
  // Id is the single key field. Seq is handed Value::Null in every insert below.
  s.fields = {f("Id", FieldType::kLong, 4), f("Name", FieldType::kAlpha, 100), f("Xml", FieldType::kMemo, 40),
              f("Seq", FieldType::kAutoIncrement, 4)};
  s.key_fields = 1;
  s.block_kib = 1;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "t.db", s, &t).ok());
  for (int i = 0; i < kRecords; ++i) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes("n" + std::to_string(i)), Value::Bytes(Memo(i)), Value::Null()}, &id).ok());
  }
}

// The null password callback means a password-protected table returns a status instead of being
// asked for. When the caller passes `status`, a failing status is left for it to judge; otherwise
// any non-ok status fails the test here.
std::vector<px::Finding> Check(const std::string& dir, px::Status* status = nullptr) {
  std::vector<px::Finding> out;
  px::Status s = px::VerifyTable(dir + "/t.db", nullptr, &out);
  if (status) *status = s;
  EXPECT_TRUE(status || s.ok()) << s.text();
  return out;
}

// Builds the failure message: one formatted finding per line, so a missed expectation shows
// everything the check reported.
std::string Listing(const std::vector<px::Finding>& fs) {
  std::string out;
  for (const auto& f : fs) out += px::FormatFinding(f) + "\n";
  return out;
}

// The fixture's files as bytes, with where things are in them.
struct Files {
  // These are whole-file copies that the damage functions edit in place. An empty string means the
  // file is not written at all.
  std::string db, px, mb;
  std::vector<uint16_t> chain;  // data blocks in chain order
  // This runs parallel to `chain`: counts[b] is how many records chain[b] holds, as WalkChain
  // reported.
  std::vector<uint32_t> counts;
  // These are the header sizes of the .db and the .PX, read from each file's header. Block offsets
  // start after them.
  long hs = 0, px_hs = 0;

  // Blocks are numbered from 1, so block 3 starts two blocks (2048 bytes) past the end of the
  // header.
  long Block(uint16_t n) const { return hs + long(n - 1) * long(kBlock); }
  // The record of key i (keys 0.. in chain order).
  long Record(int key) const {
    // Because keys were inserted in order, key k is the k-th record along the chain. For example,
    // with 6 records a block, key 10 is record 4 of chain[1], at Block(chain[1]) + 6 + 4 * 148,
    // past that block's 6-byte header. A key beyond all counts gives -1.
    for (size_t b = 0; b < chain.size(); ++b) {
      if (uint32_t(key) < counts[b]) return Block(chain[b]) + 6 + key * kRecordSize;
      key -= int(counts[b]);
    }
    return -1;
  }
  // "block N, record i" of key `key`.
  std::string Place(int key) const {
    for (size_t b = 0; b < chain.size(); ++b) {
      // The record number in the place text is 1-based, so key 2 in the first block is "block N,
      // record 3". This must match the check's wording exactly, because the test compares places
      // with ==.
      if (uint32_t(key) < counts[b]) return "block " + std::to_string(chain[b]) + ", record " + std::to_string(key + 1);
      key -= int(counts[b]);
    }
    return "";
  }
  // Entries follow the .PX block's 6-byte header at 10 bytes each. The cases use the 2 bytes at +4
  // as the data block an entry names and the 2 bytes at +6 as its record count.
  long PxEntry(int i) const { return px_hs + 6 + i * 10; }
  // The low byte of the pointer is masked off, so this yields the allocation's start in the .MB
  // whatever that byte holds.
  long MemoOffset(int key) const { return long(px::GetU32(db.data() + Record(key) + kMemoAddress) & 0xFFFFFF00u); }
};

struct Case {
  const char* what;
  // Damages the files; returns the place the finding must name.
  std::function<std::string(Files&)> damage;
  // The expected severity also fixes the expected verdict: a fault means damaged, out of date
  // means out of date, and a warning still counts as sound.
  Severity severity;
  const char* file;
  const char* text;  // part of the finding's text
};

std::string BlockName(uint16_t n) { return "block " + std::to_string(n); }

void Put16(std::string& s, long at, uint16_t v) { px::PutU16(s.data() + at, v); }

// Builds the header of one .MB allocation, with the block count at byte 1, the value length at
// byte 3 and the modification number at byte 7, then pads with 'z' to `present` bytes. `present`
// must be at least 9 to hold those fields. Claiming more blocks than `present` covers imitates a
// tail cut short.
std::string MbAllocation(uint16_t blocks, uint32_t length, uint16_t mod, size_t present) {
  std::string a(present, 'z');
  a[0] = 2;
  px::PutU16(a.data() + 1, blocks);
  px::PutU32(a.data() + 3, length);
  px::PutU16(a.data() + 7, mod);
  return a;
}

TEST(Verify, TheFixtureIsSound) {
  testing_support::TempDir dir;
  MakeFixture(dir.path());
  auto fs = Check(dir.path());
  EXPECT_TRUE(fs.empty()) << Listing(fs);
}

TEST(Verify, EachDamageGivesItsFinding) {
  testing_support::TempDir fixture;
  MakeFixture(fixture.path());
  Files base;
  {
    std::unique_ptr<px::Table> t;
    // The chain is walked once through the engine, so each case can locate blocks and records by
    // position instead of parsing the file itself.
    ASSERT_TRUE(px::Table::Open(fixture.path(), "t.db", px::OpenMode::kRead, &t).ok());
    std::vector<px::LeafInfo> leaves;
    uint64_t records = 0;
    ASSERT_TRUE(t->WalkChain(&leaves, &records).ok());
    for (const auto& l : leaves) base.chain.push_back(l.block), base.counts.push_back(l.count);
    // The cases touch chain[0] through chain[3], and 30 records of 148 bytes cannot fit in fewer
    // blocks anyway.
    ASSERT_GE(base.chain.size(), 4u);
  }
  base.db = testing_support::ReadFileBytes(fixture.file("t.db"));
  base.px = testing_support::ReadFileBytes(fixture.file("t.PX"));
  base.mb = testing_support::ReadFileBytes(fixture.file("t.MB"));
  // The .db and .PX headers each store their own header size, at offset kHeaderSize, as a 16-bit
  // value.
  base.hs = px::GetU16(base.db.data() + px::hdr::kHeaderSize);
  base.px_hs = px::GetU16(base.px.data() + px::hdr::kHeaderSize);
  ASSERT_EQ(base.px[px::hdr::kIndexLevels], 1);  // one level: entry i names chain block i

  const Case cases[] = {
      {"a link cut", [](Files& f) {
         // Zeroing the next link of chain[1] ends the chain there. The first block lost, chain[2],
         // is where the check must report the records it no longer reaches.
         Put16(f.db, f.Block(f.chain[1]) + px::blk::kNext, 0);
         return BlockName(f.chain[2]);
       }, Severity::kFault, "t.db", "records that the chain lacks"},
      {"a link out of the file", [](Files& f) {
         // Block 0x300 lies far past the few blocks the fixture holds.
         Put16(f.db, f.Block(f.chain[1]) + px::blk::kNext, 0x300);
         return BlockName(f.chain[1]);
       }, Severity::kFault, "t.db", "outside the file"},
      {"a block linked twice", [](Files& f) {
         // chain[2] now points back to chain[1], so a walk would revisit chain[1] and chain[2]
         // forever unless it remembers what it has seen.
         Put16(f.db, f.Block(f.chain[2]) + px::blk::kNext, f.chain[1]);
         return BlockName(f.chain[2]);
       }, Severity::kFault, "t.db", "reached before (a loop)"},
      {"a back link wrong", [](Files& f) {
         Put16(f.db, f.Block(f.chain[2]) + px::blk::kPrev, f.chain[3]);
         return BlockName(f.chain[2]);
       }, Severity::kFault, "t.db", "Links back to block"},
      {"a chain block on the free list", [](Files& f) {
         // The free list now starts at a block that is still linked into the data chain.
         Put16(f.db, px::hdr::kFirstFreeBlock, f.chain[1]);
         return BlockName(f.chain[1]);
       }, Severity::kFault, "t.db", "on the free list and on the chain"},
      {"a wrong record count", [](Files& f) {
         // A header five records ahead of the chain is a fault. The next case, one behind, is what
         // a stop between the block write and the header write leaves.
         px::PutU32(f.db.data() + px::hdr::kNumRecords, kRecords + 5);
         return std::string("header");
       }, Severity::kFault, "t.db", "Counts 35 records; the chain holds 30"},
      {"a record count lagging by one write", [](Files& f) {
         px::PutU32(f.db.data() + px::hdr::kNumRecords, kRecords - 1);
         return std::string("header");
       }, Severity::kOutOfDate, "t.db", "Counts 29 records; the chain holds 30"},
      {"a used-block count lagging by one write", [](Files& f) {
         Put16(f.db, px::hdr::kUsedBlocks, uint16_t(f.chain.size() - 1));
         return std::string("header");
       }, Severity::kOutOfDate, "t.db", "blocks in use"},
      {"keys out of order", [](Files& f) {
         // This swaps the 4-byte keys (the Id field comes first) of keys 1 and 2, so the record at
         // key 2's place holds a smaller key than the one before it.
         const long a = f.Record(1), b = f.Record(2);
         std::string ka = f.db.substr(size_t(a), 4);
         f.db.replace(size_t(a), 4, f.db, size_t(b), 4);
         f.db.replace(size_t(b), 4, ka);
         return f.Place(2);
       }, Severity::kFault, "t.db", "sorts before"},
      {"a duplicate key", [](Files& f) {
         // Key 1's bytes are copied over key 2's, so two neighbouring records carry the same key.
         f.db.replace(size_t(f.Record(2)), 4, f.db, size_t(f.Record(1)), 4);
         return f.Place(2);
       }, Severity::kFault, "t.db", "same key"},
      {"an auto-increment value behind the records", [](Files& f) {
         // Setting the counter to 25 puts it several behind the values already stored; the next
         // case sets it one behind, which is only out of date.
         px::PutU32(f.db.data() + px::hdr::kAutoIncrement, kRecords - 5);
         return std::string("header");
       }, Severity::kFault, "t.db", "auto-increment"},
      {"an auto-increment value lagging by one write", [](Files& f) {
         px::PutU32(f.db.data() + px::hdr::kAutoIncrement, kRecords - 1);
         return std::string("header");
       }, Severity::kOutOfDate, "t.db", "auto-increment"},
      {"a block counted but never linked", [](Files& f) {
         // This raises the header's block count and appends an empty block to match. Nothing links
         // it and it holds no record, so it only wastes space.
         const uint16_t n = px::GetU16(f.db.data() + px::hdr::kFileBlocks);
         Put16(f.db, px::hdr::kFileBlocks, uint16_t(n + 1));
         px::DataBlock empty;
         f.db += px::EncodeDataBlock(empty, kBlock, kRecordSize);
         return BlockName(uint16_t(n + 1));
       }, Severity::kWarning, "t.db", "reached by neither the chain nor the free list and holds no record"},
      {"a split's new block not linked yet, with the record being inserted", [](Files& f) {
         // This builds what a split leaves when it stops after writing the new block but before
         // relinking its neighbours. The block points to chain[0] and chain[1], which do not point
         // back to it, and it holds one record copied from key 0 with a new key.
         const uint16_t n = px::GetU16(f.db.data() + px::hdr::kFileBlocks);
         Put16(f.db, px::hdr::kFileBlocks, uint16_t(n + 1));
         px::DataBlock split;
         split.prev = f.chain[0];
         split.next = f.chain[1];
         split.count = 1;
         split.data = f.db.substr(size_t(f.Record(0)), kRecordSize);
         px::PutU32(split.data.data(), 0x80000000u + 1000);  // a key the chain lacks
         f.db += px::EncodeDataBlock(split, kBlock, kRecordSize);
         return BlockName(uint16_t(n + 1));
       }, Severity::kWarning, "t.db", "whose one record the chain lacks is the record that write inserted or deleted"},
      {"a block past the counted ones", [](Files& f) {
         // The file grows by one block without the header counting it, so the place is empty.
         f.db += std::string(kBlock, '\0');
         return std::string();
       }, Severity::kWarning, "t.db", "one block past"},
      {"a PX entry count wrong", [](Files& f) {
         // The record count in the second entry is raised by 5. The place names it as entry 2,
         // because entries are numbered from 1.
         Put16(f.px, f.PxEntry(1) + 4 + 2, uint16_t(px::GetU16(f.px.data() + f.PxEntry(1) + 4 + 2) + 5));
         return std::string("level 1, block 1, entry 2");
       }, Severity::kOutOfDate, "t.PX", "records; data block"},
      {"a PX entry naming a block twice", [](Files& f) {
         // The third entry gets the second entry's data block number.
         f.px.replace(size_t(f.PxEntry(2) + 4), 2, f.px, size_t(f.PxEntry(1) + 4), 2);
         return std::string("level 1, block 1, entry 3");
       }, Severity::kOutOfDate, "t.PX", "which another entry names too"},
      {"a PX without entries", [](Files& f) {
         // With zero levels the .PX holds no entries, so it is treated as an index to rebuild.
         f.px[px::hdr::kIndexLevels] = 0;
         return std::string();
       }, Severity::kOutOfDate, "t.PX", "The index is empty"},
      {"a PX shorter than its header counts", [](Files& f) {
         // The header now counts two more blocks than the file holds.
         Put16(f.px, px::hdr::kFileBlocks, uint16_t(px::GetU16(f.px.data() + px::hdr::kFileBlocks) + 2));
         return std::string();
       }, Severity::kOutOfDate, "t.PX", "the file holds"},
      {"a missing PX", [](Files& f) {
         // Clearing the .PX bytes makes the write loop skip the file, so the check finds no .PX
         // beside a keyed table.
         f.px.clear();
         return std::string();
       }, Severity::kFault, "t.PX", "primary index is missing"},
      {"a blob pointer past the memo file", [](Files& f) {
         // The pointer is set to 8192 bytes past the end of the .MB, with 0xFF in its low byte.
         px::PutU32(f.db.data() + f.Record(1) + kMemoAddress, uint32_t(f.mb.size() + 8192) | 0xFF);
         return f.Place(1) + ", field Xml";
       }, Severity::kFault, "t.db", "past the end of the memo file"},
      {"a blob pointer to a free-run type", [](Files& f) {
         // The first byte of key 1's allocation is changed from its allocation type to 4, which
         // the expected text calls a free run.
         f.mb[size_t(f.MemoOffset(1))] = 4;
         return f.Place(1) + ", field Xml";
       }, Severity::kFault, "t.db", "free run"},
      {"a blob length wrong", [](Files& f) {
         // Key 0's value is 500 bytes, so 501 is one more than the .MB holds.
         px::PutU32(f.db.data() + f.Record(0) + kMemoLength, 501);
         return f.Place(0) + ", field Xml";
       }, Severity::kFault, "t.db", "The record gives length 501"},
      {"a blob modification number wrong", [](Files& f) {
         Put16(f.db, f.Record(1) + kMemoMod, uint16_t(px::GetU16(f.db.data() + f.Record(1) + kMemoMod) + 7));
         return f.Place(1) + ", field Xml";
       }, Severity::kFault, "t.db", "modification number"},
      {"a leader that differs from the value", [](Files& f) {
         // Key 3 holds 500 bytes of one letter, so its leader (the value's first 30 bytes) no
         // longer agrees once a byte in it is changed.
         f.db[size_t(f.Record(3) + kLeader + 2)] = '#';
         return f.Place(3) + ", field Xml";
       }, Severity::kFault, "t.db", "leader"},
      {"a value two records point to", [](Files& f) {
         // The whole pointer (address, length and modification number) and the leader are copied
         // from key 1 to key 4. Both values are 9000 bytes, so only the sharing of one allocation
         // is left to find.
         f.db.replace(size_t(f.Record(4) + kMemoAddress), 10, f.db, size_t(f.Record(1) + kMemoAddress), 10);
         f.db.replace(size_t(f.Record(4) + kLeader), 30, f.db, size_t(f.Record(1) + kLeader), 30);
         return f.Place(4) + ", field Xml";
       }, Severity::kFault, "t.db", "also points to"},
      {"a missing memo file", [](Files& f) {
         f.mb.clear();
         return std::string();
       }, Severity::kFault, "t.MB", "memo file is missing"},
      {"a torn memo tail", [](Files& f) {
         const size_t at = f.mb.size();
         // The header claims five 4 KiB blocks, but only two are present. The place is the offset
         // where the appended allocation begins.
         f.mb += MbAllocation(5, 5 * 4096 - 9, 1, 2 * 4096);
         return "offset " + std::to_string(at);
       }, Severity::kWarning, "t.MB", "a write cut off. No record points there; the next value stored at the end"},
      {"a torn memo tail ending inside a block", [](Files& f) {
         // Only the 9 header bytes are appended, so the file's size stops being a multiple of
         // 4096.
         f.mb += MbAllocation(5, 5 * 4096 - 9, 1, 9);
         return std::string();
       }, Severity::kOutOfDate, "t.MB", "not a whole number of 4 KiB blocks"},
      {"a last value without its padding", [](Files& f) {
         // 9 header bytes plus 3000 value bytes are present, but not the padding to a full
         // 4096-byte block.
         std::string v = MbAllocation(1, 3000, 1, 3009);
         f.mb += v;
         return std::string();
       }, Severity::kOutOfDate, "t.MB", "pxlib and other readers refuse"},
      {"a value no record points to", [](Files& f) {
         // This is a whole, well-formed allocation that no record's pointer reaches.
         f.mb += MbAllocation(1, 3000, 1, 4096);
         return std::string();
       }, Severity::kWarning, "t.MB", "Reclaimable: 4096 bytes in 1 allocation that no record points to"},
      {"a memo written half: length 0 with a pointer", [](Files& f) {
         // The pointer is kept but the length is zeroed.
         px::PutU32(f.db.data() + f.Record(1) + kMemoLength, 0);
         return f.Place(1) + ", field Xml";
       }, Severity::kFault, "t.db", "Gives length 0 with a pointer"},
      {"a free-space entry over a live value", [](Files& f) {
         // This finds the first unused free-space slot and makes it list key 1's live allocation
         // as a free run, with that allocation's own block count.
         long e = kMbFreeTable;
         while (!px::AllZero(f.mb.data() + e, 6)) e += 6;
         const uint32_t off = uint32_t(f.MemoOffset(1));
         px::PutU32(f.mb.data() + e, off | px::mb::kEntryFreeRun);
         Put16(f.mb, e + 4, uint16_t(px::GetU16(f.mb.data() + off + px::mb::kBlocksOffset)));
         return "header, free-space entry for offset " + std::to_string(off);
       }, Severity::kFault, "t.MB", "hold a value a record points to"},
      {"a free-space count that differs from its block", [](Files& f) {
         // This stops at the first sub-allocated entry, or at the end of the table. If there is no
         // such entry, it adds one for key 0's allocation. Either way it sets the count to 3, and
         // the place names whichever entry was changed.
         long e = kMbFreeTable;
         while (!px::AllZero(f.mb.data() + e, 6) && f.mb[size_t(e)] != char(px::mb::kEntrySubAllocated)) e += 6;
         const uint32_t off = uint32_t(f.MemoOffset(0));
         if (px::AllZero(f.mb.data() + e, 6)) px::PutU32(f.mb.data() + e, off | px::mb::kEntrySubAllocated);
         Put16(f.mb, e + 4, 3);
         return "header, free-space entry for offset " + std::to_string(px::GetU32(f.mb.data() + e) & 0xFFFFFF00u);
       }, Severity::kWarning, "t.MB", "free chunks; the block has"},
  };
  // Each case starts from a fresh copy of the untouched bytes in its own directory, so no damage
  // carries over to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    Files f = base;
    const std::string place = c.damage(f);
    const std::pair<const char*, std::string*> files[] = {{"t.db", &f.db}, {"t.PX", &f.px}, {"t.MB", &f.mb}};
    for (const auto& [name, bytes] : files)
      if (!bytes->empty()) testing_support::WriteFileBytes(dir.file(name), *bytes);
    const auto found = Check(dir.path());
    bool hit = false;
    for (const auto& x : found)
      hit = hit || (x.severity == c.severity && x.file == c.file && x.place == place && x.text.find(c.text) != std::string::npos);
    EXPECT_TRUE(hit) << "expected " << px::FormatFinding(px::Finding{c.severity, c.file, place, c.text}) << "\n"
                     << Listing(found);
    const px::Verdict verdict = c.severity == Severity::kFault       ? px::Verdict::kDamaged
                                : c.severity == Severity::kOutOfDate ? px::Verdict::kOutOfDate
                                                                     : px::Verdict::kSound;
    EXPECT_EQ(px::VerdictOf(found), verdict) << Listing(found);
    // Comparing every written file after the check confirms that the check only reads.
    for (const auto& [name, bytes] : files) {  // the check only reads
      if (!bytes->empty()) {
        EXPECT_EQ(testing_support::ReadFileBytes(dir.file(name)), *bytes) << name;
      }
    }
  }
}

// A .PX one insert behind the chain (the stop came between the data block and the index) is out
// of date; the next write rebuilds it and the table checks clean.
TEST(Verify, AnIndexOneWriteBehindIsOutOfDateUntilTheNextWrite) {
  testing_support::TempDir dir;
  MakeFixture(dir.path());
  // The .PX from before the insert is kept and put back afterwards, which recreates a stop between
  // the data write and the index write.
  const std::string old_px = testing_support::ReadFileBytes(dir.file("t.PX"));
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
  px::RecordId id;
  ASSERT_TRUE(t->Insert({Value::Int(1000), Value::Bytes("late"), Value::Null(), Value::Null()}, &id).ok());
  t.reset();
  testing_support::WriteFileBytes(dir.file("t.PX"), old_px);
  auto found = Check(dir.path());
  EXPECT_EQ(px::VerdictOf(found), px::Verdict::kOutOfDate) << Listing(found);
  bool lag = false;
  for (const auto& x : found) lag = lag || (x.file == "t.PX" && x.text.find("lags the data chain") != std::string::npos);
  EXPECT_TRUE(lag) << Listing(found);

  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
  // The second insert rebuilds the .PX from the chain, so the earlier lag is gone too.
  ASSERT_TRUE(t->Insert({Value::Int(1001), Value::Bytes("later"), Value::Null(), Value::Null()}, &id).ok());
  t.reset();
  found = Check(dir.path());
  EXPECT_TRUE(found.empty()) << Listing(found);
}

TEST(Verify, APrimaryIndexBesideAnUnkeyedTableIsAFault) {
  testing_support::TempDir dir;
  MakeFixture(dir.path());
  px::NewTableSpec s;
  // key_fields is left unset here, and u.PX, copied from the keyed fixture, then sits beside a
  // table that has no key.
  s.fields = {px::MakeField("Id", FieldType::kLong, 4)};
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "u.db", s, &t).ok());
  t.reset();
  std::filesystem::copy_file(dir.file("t.PX"), dir.file("u.PX"));
  std::vector<px::Finding> found;
  ASSERT_TRUE(px::VerifyTable(dir.file("u.db"), nullptr, &found).ok());
  // Exactly one finding is expected, on the .PX and not on the .db.
  ASSERT_EQ(found.size(), 1u) << Listing(found);
  EXPECT_EQ(found[0].severity, Severity::kFault);
  EXPECT_EQ(found[0].file, "u.PX");
  EXPECT_NE(found[0].text.find("has no key"), std::string::npos) << found[0].text;
}

// A table that cannot be checked is an error, not a finding; a table that does not open for
// damage is a fault.
TEST(Verify, WhatCannotBeCheckedFailsAndWhatDoesNotOpenIsAFault) {
  testing_support::TempDir dir;
  px::Status s;
  // The directory holds no table yet, so the status itself must be the answer.
  Check(dir.path(), &s);
  EXPECT_EQ(s.code(), px::kNoSuchTable) << s.text();

  px::NewTableSpec spec;
  spec.fields = {px::MakeField("Id", FieldType::kLong, 4)};
  spec.key_fields = 1;
  spec.password = "segredo";
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
  px::RecordId id;
  ASSERT_TRUE(t->Insert({Value::Int(1)}, &id).ok());
  t.reset();
  std::vector<px::Finding> found;
  s = px::VerifyTable(dir.file("t.db"), nullptr, &found);
  // With no callback, the check cannot ask for the password and stops with an error instead of
  // findings.
  EXPECT_EQ(s.code(), px::kNeedPassword) << s.text();
  // Each callback answers `pw` on the first attempt and returns false on later ones, so a wrong
  // password ends with kInvalidPassword instead of asking again.
  auto answer = [](const char* pw) {
    return [pw](int attempt, bool, std::string* p) { *p = pw; return attempt == 0; };
  };
  s = px::VerifyTable(dir.file("t.db"), answer("errado"), &found);
  EXPECT_EQ(s.code(), px::kInvalidPassword) << s.text();
  s = px::VerifyTable(dir.file("t.db"), answer("segredo"), &found);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_TRUE(found.empty()) << Listing(found);

  std::string db = testing_support::ReadFileBytes(dir.file("t.db"));
  db.resize(db.size() - 2048);  // the table's only block
  testing_support::WriteFileBytes(dir.file("t.db"), db);
  // With the block cut away the table no longer opens, yet the status is ok and the result is a
  // single fault finding.
  s = px::VerifyTable(dir.file("t.db"), answer("segredo"), &found);
  ASSERT_TRUE(s.ok()) << s.text();
  ASSERT_EQ(found.size(), 1u) << Listing(found);
  EXPECT_EQ(found[0].severity, Severity::kFault);
  EXPECT_NE(found[0].text.find("does not open"), std::string::npos) << found[0].text;
}

}  // namespace

namespace {

// An emptied table keeps block 1 on the chain and its other blocks on the free list, as the
// original engine leaves it: sound.
TEST(Verify, AnEmptiedTableWithItsBlocksOnTheFreeListIsSound) {
  testing_support::TempDir dir;
  MakeFixture(dir.path());
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
  // Deleting the first record thirty times empties the table whichever block each record sits in.
  for (int i = 0; i < kRecords; ++i) {
    px::RecordId id;
    bool found = false;
    ASSERT_TRUE(t->First(&id, &found).ok());
    ASSERT_TRUE(found);
    ASSERT_TRUE(t->Delete(id).ok());
  }
  // These two checks confirm that the deletes left extra blocks and put them on the free list, the
  // state the check must accept.
  EXPECT_GT(t->header().file_blocks, 1);
  EXPECT_NE(t->header().first_free_block, 0);
  t.reset();
  auto found = Check(dir.path());
  EXPECT_TRUE(found.empty()) << Listing(found);
}

// A maintained secondary index is compared with the table: one written by the engine agrees, and
// the same index put back as it was before a write does not.
TEST(Verify, AMaintainedIndexBehindTheTableIsAFault) {
  const std::string samples = std::string(SAMPLES_DIR) + "/RADStudio10.4Demos";
  // This test depends on sample files outside the repository and is skipped when they are absent.
  if (!std::filesystem::exists(samples)) GTEST_SKIP() << "no sample folder";
  testing_support::TempDir dir;
  testing_support::CopyFamily(samples, "items", dir.path());
  // The index files are saved before the write so they can be put back afterwards, leaving them
  // one write behind the table.
  const std::string old_x = testing_support::ReadFileBytes(dir.file("items.x03"));
  const std::string old_y = testing_support::ReadFileBytes(dir.file("items.y03"));
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "items.db", px::OpenMode::kWrite, &t).ok());
    std::string raw;
    ASSERT_TRUE(t->ReadRecord(px::RecordId{t->header().first_block, 0}, &raw).ok());
    px::Row row;
    ASSERT_TRUE(t->DecodeRow(raw, true, &row).ok());
    // The first record is reused with its first field changed to 900000, so the insert adds one
    // new record through every maintained index.
    row[0] = Value::Float(900000);
    px::RecordId id;
    px::Status s = t->Insert(row, &id);
    ASSERT_TRUE(s.ok()) << s.text();
  }
  std::vector<px::Finding> found;
  ASSERT_TRUE(px::VerifyTable(dir.file("items.db"), nullptr, &found).ok());
  EXPECT_TRUE(found.empty()) << Listing(found);
  testing_support::WriteFileBytes(dir.file("items.x03"), old_x);
  testing_support::WriteFileBytes(dir.file("items.y03"), old_y);
  ASSERT_TRUE(px::VerifyTable(dir.file("items.db"), nullptr, &found).ok());
  // Only items.x03 is expected in the finding, although both saved index files are restored.
  ASSERT_EQ(found.size(), 1u) << Listing(found);
  EXPECT_EQ(found[0].severity, Severity::kFault);
  EXPECT_EQ(found[0].file, "items.x03");
  EXPECT_NE(found[0].text.find("does not match the table: it has"), std::string::npos) << found[0].text;
}

}  // namespace

namespace {

// A note of change stamps beside the table: out of date while the files show its values before
// or after (a stop between the stamp writes), named; the next write finishes it. A note the
// files no longer agree with (another program wrote since) is only dropped by that write.
TEST(Verify, AStampNoteLeftByAStopIsOutOfDateUntilTheNextWrite) {
  struct Case {
    const char* what;
    bool db_advanced;  // the stop came after the .DB stamp
    int off;           // how far the note's values stand from the files'
    bool out_of_date;
  };
  const Case cases[] = {
      {"stopped before any stamp", false, 0, true},
      {"stopped after the .DB stamp", true, 0, true},
      {"values the files do not show", false, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    MakeFixture(dir.path());
    std::string db = testing_support::ReadFileBytes(dir.file("t.db"));
    const std::string px = testing_support::ReadFileBytes(dir.file("t.PX"));
    // d and p are the current .db and .PX bytes that the note's before/after pairs are compared
    // with. With off = 0 the note holds d, d+1 and p, p+1; with off = 7 it holds d+7, d+8 and so
    // on, values neither file shows.
    const uint8_t d = uint8_t(db[0x2D]), p = uint8_t(px[0x2C]);
    const std::string note = {'S', 'T', 'M', 'P', char(d + c.off), char(d + c.off + 1), char(p + c.off), char(p + c.off + 1)};
    testing_support::WriteFileBytes(dir.file("t.db.stamps"), note);
    if (c.db_advanced) {
      // This writes the note's "after" value into the .db, as a stop after the .DB stamp would
      // leave it.
      db[0x2D] = char(d + 1);
      testing_support::WriteFileBytes(dir.file("t.db"), db);
    }
    auto found = Check(dir.path());
    EXPECT_EQ(px::VerdictOf(found), c.out_of_date ? px::Verdict::kOutOfDate : px::Verdict::kSound) << Listing(found);
    // Named either way: out of date when the next write finishes it, a warning when it only
    // removes it.
    bool named = false, warned = false;
    for (const auto& x : found)
      if (x.file == "t.db.stamps") (x.severity == Severity::kOutOfDate ? named : warned) = true;
    EXPECT_EQ(named, c.out_of_date) << Listing(found);
    EXPECT_EQ(warned, !c.out_of_date) << Listing(found);

    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::RecordId id;
    ASSERT_TRUE(t->Insert({Value::Int(1000), Value::Bytes("late"), Value::Null(), Value::Null()}, &id).ok());
    t.reset();
    // Any write, whatever the note's state, removes the note and leaves a table that checks clean.
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.db.stamps")));
    found = Check(dir.path());
    EXPECT_TRUE(found.empty()) << Listing(found);
  }
}

}  // namespace
