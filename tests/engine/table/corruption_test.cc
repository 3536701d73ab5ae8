// Damaged headers, block chains, blob pointers and memo blocks give an error that says what is
// wrong, never a crash and never garbage.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engine/format/coding.h"
#include "engine/table/table.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Field;
using px::FieldType;
using px::Value;

// Row 0 gets 500 bytes (sub-allocated) and row 1 gets 9000 (own blocks). Rows 2 to 11 get 12 to 21
// bytes, which fit the 30-byte leader.
std::string FixtureMemo(int i) {
  return i == 0 ? std::string(500, 'a') : i == 1 ? std::string(9000, 'b') : std::string(size_t(10 + i), 'c');
}

// A keyed table of two blocks with memos inline, sub-allocated and in their own blocks.
void MakeFixture(const std::string& dir) {
  // Each record is 4+100+40 = 144 bytes. With 1 KiB blocks and a 6-byte block header, 1018/144
  // gives 7 records per block, so the 12 records fill two blocks.
  px::NewTableSpec s;
  auto f = px::MakeField;
  s.fields = {f("Id", FieldType::kLong, 4), f("Name", FieldType::kAlpha, 100), f("Xml", FieldType::kMemo, 40)};
  // Id alone is the key, which SeekKey relies on later.
  s.key_fields = 1;
  s.block_kib = 1;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "t.db", s, &t).ok());
  for (int i = 0; i < 12; ++i) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes("n" + std::to_string(i)), Value::Bytes(FixtureMemo(i))}, &id).ok());
  }
}

// Opens the table and reads every record and memo; returns the first failure.
px::Status ReadEverything(const std::string& dir) {
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t));
  // Reading field 2's blob for every record makes damage in the memo file show up as well as
  // damage in the data file.
  return t->Scan([&](const std::string& raw) {
    std::string memo;
    return t->ReadBlob(raw, 2, &memo);
  });
}

struct Damage {
  const char* what;
  const char* file;
  long offset;  // negative: from the first record's memo descriptor (see below)
  std::vector<uint8_t> bytes;
  // The status code the whole read must fail with.
  uint16_t code;
};

TEST(Corruption, EachDamageIsReported) {
  testing_support::TempDir fixture;
  MakeFixture(fixture.path());
  ASSERT_TRUE(ReadEverything(fixture.path()).ok());
  const std::string db = testing_support::ReadFileBytes(fixture.file("t.db"));
  // Offsets come from the fixture itself. The u16 at byte 2 gives the header size, where block 1
  // begins. After the 6-byte block header (link, back link and record count, as the cases at hs,
  // hs+2 and hs+4 show) comes record 0. Its memo descriptor follows Id (4), Name (100) and the
  // 30-byte leader.
  const long hs = px::GetU16(db.data() + 2);
  const long rec0 = hs + 6;              // first record of block 1
  const long memo0 = rec0 + 4 + 100 + 30;  // its memo descriptor (leader 30)
  const long rec1 = rec0 + 144;          // second record (9000-byte memo, own blocks)
  const long memo1 = rec1 + 4 + 100 + 30;
  // Masking off the low byte of row 1's blob pointer leaves the offset of its allocation in the
  // .MB.
  const long own1 = long(px::GetU32(db.data() + memo1) & 0xFFFFFF00u);  // its allocation in the .MB
  // The sub-allocated block is the .MB's block at 4096, and its five-byte slot entries start 12
  // bytes in. The cases damage entry 63.
  const long slots = 4096 + 12;  // the slot table of the sub-allocated block
  // Header damage must give kHeaderCorrupt and block or chain damage kFileCorrupt. Any blob
  // pointer or .MB damage must give kMemoCorrupt. "chain loop" sets block 2's link (at hs+1024,
  // since blocks are 1 KiB) back to block 1.
  const Damage cases[] = {
      {"record size", "t.db", 0x00, {0x10, 0x00}, px::kHeaderCorrupt},
      {"header size past the end", "t.db", 0x02, {0xFF, 0xFF}, px::kHeaderCorrupt},
      {"file type", "t.db", 0x04, {0x09}, px::kHeaderCorrupt},
      {"block size code", "t.db", 0x05, {0x00}, px::kHeaderCorrupt},
      {"block count beyond the file", "t.db", 0x0C, {0x40, 0x00}, px::kFileCorrupt},
      {"first block outside", "t.db", 0x0E, {0x33, 0x00}, px::kFileCorrupt},
      {"field count", "t.db", 0x21, {0x00, 0x00}, px::kHeaderCorrupt},
      {"file version", "t.db", 0x39, {0x02}, px::kHeaderCorrupt},
      {"field type", "t.db", 0x78, {0x07}, px::kHeaderCorrupt},
      {"field size", "t.db", 0x79, {0x03}, px::kHeaderCorrupt},
      {"sort-name offset", "t.db", 0x6E, {0xF0, 0xFF}, px::kHeaderCorrupt},
      {"block link outside", "t.db", hs, {0x30, 0x00}, px::kFileCorrupt},
      {"block back link", "t.db", hs + 2, {0x02, 0x00}, px::kFileCorrupt},
      {"record count not whole", "t.db", hs + 4, {0x05, 0x00}, px::kFileCorrupt},
      {"record count too large", "t.db", hs + 4, {0x00, 0x7F}, px::kFileCorrupt},
      {"chain loop", "t.db", hs + 1024, {0x01, 0x00}, px::kFileCorrupt},
      {"blob pointer into the header", "t.db", memo0, {0x00, 0x00, 0x00, 0x00}, px::kMemoCorrupt},
      {"blob pointer past the end", "t.db", memo0, {0xFF, 0x00, 0x00, 0x7F}, px::kMemoCorrupt},
      {"blob slot out of range", "t.db", memo0, {0x50}, px::kMemoCorrupt},
      {"blob length differs", "t.db", memo0 + 4, {0x01, 0x03}, px::kMemoCorrupt},
      {"single blob slot byte", "t.db", memo1, {0x3F}, px::kMemoCorrupt},
      {"single blob length", "t.db", memo1 + 4, {0x00, 0x00, 0x01}, px::kMemoCorrupt},
      {"memo header type", "t.MB", 0, {0x01}, px::kMemoCorrupt},
      {"memo block type", "t.MB", 4096, {0x07}, px::kMemoCorrupt},
      {"memo slot start", "t.MB", slots + 5 * 63, {0x03}, px::kMemoCorrupt},
      {"memo slot runs past its block", "t.MB", slots + 5 * 63 + 1, {0xF0}, px::kMemoCorrupt},
      {"memo slot last-chunk count", "t.MB", slots + 5 * 63 + 4, {0x11}, px::kMemoCorrupt},
      {"own-block count too large", "t.MB", own1 + 1, {0x05, 0x00}, px::kMemoCorrupt},
      {"own-block count too small", "t.MB", own1 + 1, {0x02, 0x00}, px::kMemoCorrupt},
      {"own-block length past the file", "t.db", memo1 + 4, {0xF0, 0xFF, 0xFF, 0x7F}, px::kMemoCorrupt},
      {"own-block length past the file in both", "t.MB", own1 + 3, {0xF0, 0xFF, 0xFF, 0x7F}, px::kMemoCorrupt},
      {"sub-allocated length past the file", "t.db", memo0 + 4, {0xF0, 0xFF, 0xFF, 0x7F}, px::kMemoCorrupt},
      {"own-block pointer into the header", "t.db", memo1, {0xFF, 0x00, 0x00, 0x00}, px::kMemoCorrupt},
  };
  // Each case damages a fresh copy of the fixture family, so no damage carries into the next case.
  for (const Damage& d : cases) {
    testing_support::TempDir dir;
    testing_support::CopyFamily(fixture.path(), "t", dir.path());
    std::string bytes = testing_support::ReadFileBytes(dir.file(d.file));
    // The offsets are computed, so this guards against writing past the copied file.
    ASSERT_LE(size_t(d.offset) + d.bytes.size(), bytes.size()) << d.what;
    for (size_t i = 0; i < d.bytes.size(); ++i) bytes[size_t(d.offset) + i] = char(d.bytes[i]);
    testing_support::WriteFileBytes(dir.file(d.file), bytes);
    px::Status s = ReadEverything(dir.path());
    EXPECT_EQ(s.code(), d.code) << d.what << ": " << s.text();
    // The status must carry at least two lines: what is wrong and where it was found.
    EXPECT_GE(s.lines().size(), 2u) << d.what << ": the error says where";
  }
}

// A run stopped while it wrote a large memo leaves an allocation that the file ends inside; no
// record points to it. The next write takes the space back instead of writing into its span.
TEST(Corruption, ATornMemoTailIsReclaimedByTheNextWrite) {
  // The torn allocation claims either 10 blocks or 0xFFFF, the largest u16 count, while only one
  // 4096-byte block is appended. Its length is claimed*4096-9, for example 40951 for 10 blocks.
  // Its u16 at byte 7 is copied from byte 3 of the .MB's header.
  for (uint16_t claimed : {uint16_t(10), uint16_t(0xFFFF)}) {
    testing_support::TempDir dir;
    MakeFixture(dir.path());
    std::string mb = testing_support::ReadFileBytes(dir.file("t.MB"));
    std::string torn(4096, 'x');
    torn[0] = 2;
    px::PutU16(torn.data() + 1, claimed);
    px::PutU32(torn.data() + 3, uint32_t(claimed) * 4096 - 9);
    px::PutU16(torn.data() + 7, px::GetU16(mb.data() + 3));
    testing_support::WriteFileBytes(dir.file("t.MB"), mb + torn);
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
      // The inserts carry memos of 3000, 6000, 9000 and 12000 bytes, large enough to need blocks
      // that could fall inside the claimed span.
      for (int i = 100; i < 104; ++i) {
        px::RecordId id;
        px::Status s = t->Insert({Value::Int(i), Value::Bytes("new"), Value::Bytes(std::string(size_t(3000 * (i - 99)), 'n'))}, &id);
        ASSERT_TRUE(s.ok()) << s.text();
      }
    }
    // CheckTableFamily returns "" when the table and memo file agree, and claimed tells the two
    // rounds apart in a failure.
    EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "") << claimed << " blocks claimed";
    px::Status s = ReadEverything(dir.path());
    EXPECT_TRUE(s.ok()) << s.text();
  }
}

// An update whose old memo cannot be freed (its pointer or its allocation is damaged) writes the
// new row and leaves the old memo where it is; nothing else changes.
struct UnfreeableMemo {
  const char* what;
  int row;
  const char* file;
  long offset;  // into the file; from the row's memo descriptor for "t.db", see below
  std::vector<uint8_t> bytes;
};

TEST(Corruption, AnUpdateOverAnUnfreeableMemoSucceeds) {
  testing_support::TempDir fixture;
  MakeFixture(fixture.path());
  const std::string db = testing_support::ReadFileBytes(fixture.file("t.db"));
  const long hs = px::GetU16(db.data() + 2);
  // These are the same offsets as in EachDamageIsReported; memo1 lies one 144-byte record after
  // memo0.
  const long memo0 = hs + 6 + 4 + 100 + 30;
  const long memo1 = memo0 + 144;
  const long own1 = long(px::GetU32(db.data() + memo1) & 0xFFFFFF00u);
  // Row 0's sub-allocated memo or row 1's own-block memo is damaged so it cannot be freed. 0x40 is
  // slot 64, one past entry 63, and 0x3E is slot 62, which holds no value.
  const UnfreeableMemo cases[] = {
      {"slot index past the slot table", 0, "t.db", memo0, {0x40}},
      {"slot index of a free slot", 0, "t.db", memo0, {0x3E}},
      {"own-block pointer names a slot", 1, "t.db", memo1, {0x3F}},
      {"own-block modification number differs", 1, "t.db", memo1 + 8, {0x77, 0x77}},
      {"own-block count too large", 1, "t.MB", own1 + 1, {0x05, 0x00}},
      {"sub-allocated block of unknown type", 0, "t.MB", 4096, {0x07}},
      {"pointer past the end of the memo file", 1, "t.db", memo1 + 2, {0x70}},
  };
  for (const UnfreeableMemo& c : cases) {
    testing_support::TempDir dir;
    testing_support::CopyFamily(fixture.path(), "t", dir.path());
    std::string bytes = testing_support::ReadFileBytes(dir.file(c.file));
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes[size_t(c.offset) + i] = char(c.bytes[i]);
    testing_support::WriteFileBytes(dir.file(c.file), bytes);
    // The replacement stays in its row's storage class: 700 bytes for row 0 and 7000 for row 1.
    const std::string replaced(c.row == 0 ? 700 : 7000, 'r');
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok()) << c.what;
      px::RecordId id, nid;
      bool found = false;
      ASSERT_TRUE(t->SeekKey({Value::Int(c.row)}, &id, &found).ok() && found) << c.what;
      px::Status s = t->Update(id, {Value::Int(c.row), Value::Bytes("n"), Value::Bytes(replaced)}, &nid);
      ASSERT_TRUE(s.ok()) << c.what << ": " << s.text();
      // A further 9000-byte memo shows the memo file still takes new values after the free was
      // refused.
      s = t->Insert({Value::Int(50), Value::Bytes("after"), Value::Bytes(std::string(9000, 'z'))}, &nid);
      EXPECT_TRUE(s.ok()) << c.what << ": the next write: " << s.text();
    }
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t).ok()) << c.what;
    px::Status s = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
      const int key = int(r[0].integer);
      // The updated row must hold the replacement and key 50 the inserted memo. Every other key
      // keeps its fixture memo unchanged.
      const std::string want = key == c.row ? replaced : key == 50 ? std::string(9000, 'z') : FixtureMemo(key);
      EXPECT_TRUE(r[2].bytes == want) << c.what << ": row " << key;
      return px::Status::OK();
    });
    EXPECT_TRUE(s.ok()) << c.what << ": " << s.text();
  }
}

TEST(Corruption, RandomDamageNeverCrashes) {
  testing_support::TempDir fixture;
  MakeFixture(fixture.path());
  const std::string db = testing_support::ReadFileBytes(fixture.file("t.db"));
  const std::string mb = testing_support::ReadFileBytes(fixture.file("t.MB"));
  // A fixed seed makes the 1500 rounds the same on every run.
  std::mt19937 rng(1234);
  testing_support::TempDir dir;
  testing_support::CopyFamily(fixture.path(), "t", dir.path());
  int errors = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string d = db, m = mb;
    // Each round makes three random byte changes, each in the data file or in the first 12288
    // bytes of the memo file.
    for (int k = 0; k < 3; ++k) {
      // Header, block headers and records of the data file; header and first blocks of the memo file.
      if (rng() % 2) d[rng() % d.size()] = char(rng());
      else m[rng() % 12288] = char(rng());
    }
    // Rewriting both files each round discards the previous round's damage.
    testing_support::WriteFileBytes(dir.file("t.db"), d);
    testing_support::WriteFileBytes(dir.file("t.MB"), m);
    if (!ReadEverything(dir.path()).ok()) ++errors;
  }
  // This only checks that some damage was detected; a crash would end the test before reaching it.
  EXPECT_GT(errors, 0);
}

}  // namespace
