// The rebuild of a damaged table through the engine: two different records with one key (which
// one is kept, and that both are reported), what makes it refuse and change nothing (a header
// that does not read, the original engine's lock files, another program of ours with the table
// open, a table already in the target folder, a memo file that is gone), the new family in another folder with the
// original untouched, a password-protected and a write-protected table, and a forward walk that meets a block which
// does not link back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>

#include "engine/check/rebuild.h"
#include "engine/format/cipher.h"
#include "engine/format/coding.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using px::FieldType;
using px::Value;
using testing_support::TempDir;

constexpr int kRecords = 40;

// t.db: Id (Long, the key), Name (Alpha 100), Xml (Memo); blocks of 1 KiB, six records each.
void MakeTable(const std::string& dir) {
  px::NewTableSpec s;
  s.fields = {px::MakeField("Id", FieldType::kLong, 4), px::MakeField("Name", FieldType::kAlpha, 100),
              px::MakeField("Xml", FieldType::kMemo, 40)};
  s.key_fields = 1;
  s.block_kib = 1;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "t.db", s, &t).ok());
  for (int i = 0; i < kRecords; ++i) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes("name " + std::to_string(i)), Value::Bytes(std::string(300 + i, 'x'))}, &id).ok());
  }
}

std::map<std::string, std::string> FolderBytes(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_regular_file() ? testing_support::ReadFileBytes(e.path().string()) : "(folder)";
  return out;
}

struct Layout {
  long hs = 0, bs = 0, rs = 0;
  std::vector<uint16_t> chain;
  std::vector<int> counts, first_ids;  // per chain block
};

Layout LayoutOf(const std::string& dir) {
  Layout l;
  std::unique_ptr<px::Table> t;
  EXPECT_TRUE(px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t).ok());
  l.hs = t->header().header_size;
  l.bs = long(t->header().block_size());
  l.rs = t->header().record_size;
  for (uint16_t n = t->header().first_block; n != 0;) {
    px::DataBlock b;
    EXPECT_TRUE(t->ReadBlock(n, &b).ok());
    l.chain.push_back(n);
    l.counts.push_back(b.count);
    l.first_ids.push_back(int(px::DecodeField(t->fields()[0], b.record(0, uint16_t(l.rs))).integer));
    n = b.next;
  }
  return l;
}

void Patch(const std::string& path, long at, const std::string& bytes) {
  std::string s = testing_support::ReadFileBytes(path);
  if (size_t(at) + bytes.size() > s.size()) s.resize(size_t(at) + bytes.size(), '\0');
  s.replace(size_t(at), bytes.size(), bytes);
  testing_support::WriteFileBytes(path, s);
}

std::string U16(uint16_t v) {
  std::string s(2, '\0');
  px::PutU16(s.data(), v);
  return s;
}

std::string NameOf(const std::string& dir, int id) {
  std::unique_ptr<px::Table> t;
  EXPECT_TRUE(px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t).ok());
  px::RecordId at;
  bool found = false;
  std::string raw;
  EXPECT_TRUE(t->SeekKey({Value::Int(id)}, &at, &found, &raw).ok());
  if (!found) return "(none)";
  px::Row row;
  EXPECT_TRUE(t->DecodeRow(raw, false, &row).ok());
  return row[1].bytes;
}

// A copy of chain block `which`, its first record's name changed, added at the end of the file;
// the chain cut after block `cut` so that every block is searched. Returns the copy's number.
uint16_t AddChangedCopy(const std::string& dir, const Layout& l, size_t which, size_t cut) {
  const std::string db = dir + "/t.db";
  std::string bytes = testing_support::ReadFileBytes(db);
  const uint16_t number = uint16_t((long(bytes.size()) - l.hs) / l.bs + 1);
  std::string copy = bytes.substr(size_t(l.hs + (l.chain[which] - 1) * l.bs), size_t(l.bs));
  std::string name(100, '\0');
  name.replace(0, 7, "changed");
  copy.replace(6 + 4, 100, name);
  Patch(db, long(bytes.size()), copy);
  Patch(db, l.hs + (l.chain[cut] - 1) * l.bs, U16(0));
  return number;
}

TEST(Salvage, TwoRecordsWithOneKeyAreBothReportedAndOneKept) {
  struct Case {
    size_t copied, cut;
    bool copy_wins;  // the copy is later in the file than the original, both off the chain
  } cases[] = {{0, 2, false}, {4, 1, true}};
  for (const Case& c : cases) {
    TempDir dir;
    MakeTable(dir.path());
    const Layout l = LayoutOf(dir.path());
    ASSERT_GE(l.chain.size(), 6u);
    const uint16_t copy = AddChangedCopy(dir.path(), l, c.copied, c.cut);
    const int id = l.first_ids[c.copied];
    px::RebuildResult r;
    px::RebuildOptions o;
    ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), o, &r).ok());
    EXPECT_TRUE(r.lost());
    ASSERT_EQ(r.scan.conflicts.size(), 1u);
    EXPECT_EQ(r.KeyText(r.scan.conflicts[0].key), std::to_string(id));
    const std::string appended = "block " + std::to_string(copy) + ", record 1";
    EXPECT_EQ((c.copy_wins ? r.scan.conflicts[0].kept : r.scan.conflicts[0].dropped).Text(), appended);
    EXPECT_EQ(r.records_recovered, uint64_t(kRecords));
    EXPECT_EQ(NameOf(dir.path(), id), c.copy_wins ? "changed" : "name " + std::to_string(id));
    EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
  }
}

TEST(Salvage, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&, std::unique_ptr<px::Table>*)> make;
    uint16_t code;
  } cases[] = {
      {"a header that does not read", [](const TempDir& d, std::unique_ptr<px::Table>*) { Patch(d.file("t.db"), 0, std::string(0x58, '\0')); },
       px::kHeaderCorrupt},
      {"the original engine's directory lock", [](const TempDir& d, std::unique_ptr<px::Table>*) { testing_support::WriteFileBytes(d.file("PDOXUSRS.LCK"), "x"); },
       px::kDirectoryBusy},
      {"the original engine's table lock", [](const TempDir& d, std::unique_ptr<px::Table>*) { testing_support::WriteFileBytes(d.file("T.LCK"), "x"); },
       px::kTableBusy},
      {"another program of ours with the table open",
       [](const TempDir& d, std::unique_ptr<px::Table>* open) {
         ASSERT_TRUE(px::Table::Open(d.path(), "t.db", px::OpenMode::kRead, open).ok());
       },
       px::kTableBusy},
      {"a block size in the header that most of the file does not fit",
       [](const TempDir& d, std::unique_ptr<px::Table>*) {
         {
           std::unique_ptr<px::Table> t;
           ASSERT_TRUE(px::Table::Open(d.path(), "t.db", px::OpenMode::kWrite, &t).ok());
           for (int i = kRecords; i < 10 * kRecords; ++i) {
             px::RecordId id;
             ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes("more"), Value::Bytes("")}, &id).ok());
           }
         }
         Patch(d.file("t.db"), 5, std::string(1, '\x04'));  // 4 KiB blocks instead of 1 KiB
       },
       px::kFileCorrupt},
      {"a memo file that is gone (every memo would come out blank)",
       [](const TempDir& d, std::unique_ptr<px::Table>*) { fs::remove(d.file("t.MB")); }, px::kBlobFileMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeTable(dir.path());
    std::unique_ptr<px::Table> held;
    c.make(dir, &held);
    const auto before = FolderBytes(dir.path());
    px::RebuildResult r;
    const px::Status s = px::RebuildTable(dir.file("t.db"), px::RebuildOptions(), &r);
    ASSERT_EQ(s.code(), c.code) << s.text();
    EXPECT_EQ(s.lines().back(), "The table was not rebuilt; nothing was changed.");
    EXPECT_EQ(FolderBytes(dir.path()), before);
  }
}

TEST(Salvage, IntoAnotherFolderLeavesTheOriginalAlone) {
  TempDir dir, into;
  MakeTable(dir.path());
  const Layout l = LayoutOf(dir.path());
  Patch(dir.file("t.db"), l.hs + (l.chain[1] - 1) * l.bs + 2, U16(0));  // a back link cut
  const auto before = FolderBytes(dir.path());
  px::RebuildOptions o;
  o.into_dir = into.path();
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), o, &r).ok());
  EXPECT_FALSE(r.lost());
  EXPECT_TRUE(r.original_folder.empty());
  EXPECT_EQ(r.table_path, into.file("t.db"));
  EXPECT_EQ(FolderBytes(dir.path()), before);
  EXPECT_EQ(testing_support::CheckTableFamily(into.path(), "t.db"), "");
  EXPECT_EQ(testing_support::TableContentLines(into.path(), "t.db").size(), size_t(kRecords));
  // A second rebuild into the same folder finds the table there and refuses; so it does for a
  // memo file of the table's name in another letter case.
  EXPECT_EQ(px::RebuildTable(dir.file("t.db"), o, &r).code(), px::kTableExists);
  TempDir stray;
  testing_support::WriteFileBytes(stray.file("T.mb"), "precious");
  o.into_dir = stray.path();
  EXPECT_EQ(px::RebuildTable(dir.file("t.db"), o, &r).code(), px::kFileExists);
  EXPECT_EQ(testing_support::ReadFileBytes(stray.file("T.mb")), "precious");
  EXPECT_EQ(FolderBytes(stray.path()).size(), 1u) << "nothing is left behind";
}

TEST(Salvage, WithoutItsMemoFileATableIsRebuiltOnlyIntoAnotherFolder) {
  TempDir dir, into;
  MakeTable(dir.path());
  fs::remove(dir.file("t.MB"));
  const auto before = FolderBytes(dir.path());
  px::RebuildOptions o;
  o.into_dir = into.path();
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), o, &r).ok());
  EXPECT_TRUE(r.lost()) << "every memo is lost and said so";
  EXPECT_EQ(FolderBytes(dir.path()), before);
  EXPECT_EQ(testing_support::CheckTableFamily(into.path(), "t.db"), "");
  EXPECT_EQ(testing_support::TableContentLines(into.path(), "t.db").size(), size_t(kRecords));
}

TEST(Salvage, AProtectedTableStaysProtected) {
  const fs::path sample = fs::path(SAMPLES_DIR) / "paradoxdriver/encrypt/encryptedmemo.db";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample folder";
  TempDir dir;
  testing_support::CopyFamily(sample.parent_path().string(), "encryptedmemo", dir.path());
  auto password = [](int attempt, bool, std::string* p) {
    *p = "123";
    return attempt == 0;
  };
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "encryptedmemo.db", px::OpenMode::kRead, &t, password).ok());
  std::vector<std::string> want;
  ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                 want.push_back(testing_support::ExpectedStyleLine(*t, raw));
                 return px::Status::OK();
               }).ok());
  const uint32_t code = t->header().password_checksum;
  t.reset();
  px::RebuildOptions o;
  o.passwords = password;
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("encryptedmemo.db"), o, &r).ok()) << "rebuild";
  EXPECT_FALSE(r.lost());
  EXPECT_EQ(px::Table::Open(dir.path(), "encryptedmemo.db", px::OpenMode::kRead, &t).code(), px::kNeedPassword);
  ASSERT_TRUE(px::Table::Open(dir.path(), "encryptedmemo.db", px::OpenMode::kRead, &t, password).ok());
  EXPECT_EQ(t->header().password_checksum, code);
  std::vector<std::string> have;
  ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                 have.push_back(testing_support::ExpectedStyleLine(*t, raw));
                 return px::Status::OK();
               }).ok());
  EXPECT_EQ(have, want);
}

TEST(Salvage, AWriteProtectedTableStaysWriteProtected) {
  TempDir dir;
  MakeTable(dir.path());
  const Layout l = LayoutOf(dir.path());
  Patch(dir.file("t.db"), 0x38, std::string(1, '\x01'));
  Patch(dir.file("t.db"), l.hs + (l.chain[1] - 1) * l.bs, U16(0));  // a next link cut
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), px::RebuildOptions(), &r).ok());
  EXPECT_EQ(r.records_recovered, uint64_t(kRecords));
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
  EXPECT_EQ(t->header().write_protected, 1);
  EXPECT_FALSE(t->writable());
  EXPECT_EQ(testing_support::TableContentLines(dir.path(), "t.db").size(), size_t(kRecords));
}

TEST(Salvage, AForwardWalkRefusesABlockThatDoesNotLinkBack) {
  TempDir dir;
  MakeTable(dir.path());
  const Layout l = LayoutOf(dir.path());
  Patch(dir.file("t.db"), l.hs + (l.chain[2] - 1) * l.bs, std::string(size_t(l.bs), '\0'));
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t).ok());
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(t->First(&id, &found).ok());
  px::Status s;
  int walked = 1;
  while (found && (s = t->Next(&id, &found)).ok() && found) ++walked;
  EXPECT_EQ(s.code(), px::kFileCorrupt) << "the walk ended after " << walked << " records as if the table ended there";
  EXPECT_EQ(walked, l.counts[0] + l.counts[1]);
}

}  // namespace

namespace {

// The chain cut before its last block, which holds one record: the header still counts it, so it
// is a record the chain lost (a stopped write never leaves the header counting more than the
// chain), and the rebuild carries it over.
TEST(Salvage, AOneRecordBlockCutOffTheChainIsCarriedOverWhenTheHeaderCountsIt) {
  TempDir dir;
  MakeTable(dir.path());
  // Keys past the last one until the chain's last block holds a single record.
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    for (int id = kRecords; LayoutOf(dir.path()).counts.back() != 1; ++id) {
      ASSERT_LT(id, 4 * kRecords) << "no insert left the last block with one record";
      px::RecordId at;
      ASSERT_TRUE(t->Insert({Value::Int(id), Value::Bytes("tail"), Value::Bytes("")}, &at).ok());
    }
  }
  const Layout l = LayoutOf(dir.path());
  const size_t records = size_t(std::accumulate(l.counts.begin(), l.counts.end(), 0));
  ASSERT_GE(l.chain.size(), 2u);
  Patch(dir.file("t.db"), l.hs + (l.chain[l.chain.size() - 2] - 1) * l.bs, U16(0));  // next link cut
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), px::RebuildOptions(), &r).ok());
  EXPECT_FALSE(r.lost());
  EXPECT_EQ(testing_support::TableContentLines(dir.path(), "t.db").size(), records);
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
}

}  // namespace

namespace {

// A record whose number field holds a NaN (bytes no writer stores) is left out and reported;
// the rebuild goes on with the others.
TEST(Salvage, ANaNInANumberFieldLeavesThatRecordOutAndTheRestIsRebuilt) {
  TempDir dir;
  px::NewTableSpec spec;
  spec.fields = {px::MakeField("Id", FieldType::kLong, 4), px::MakeField("Amount", FieldType::kNumber, 8)};
  spec.key_fields = 1;
  spec.block_kib = 1;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
    for (int i = 0; i < kRecords; ++i) {
      px::RecordId id;
      ASSERT_TRUE(t->Insert({Value::Int(i), Value::Float(i * 1.5)}, &id).ok());
    }
  }
  const Layout l = LayoutOf(dir.path());
  // Record 1 of the first block: its Amount (after the 4-byte Id) as a NaN in stored form.
  Patch(dir.file("t.db"), l.hs + (l.chain[0] - 1) * l.bs + 6 + l.rs + 4, std::string("\xff\xf8\0\0\0\0\0\0", 8));
  px::RebuildResult r;
  const px::Status s = px::RebuildTable(dir.file("t.db"), px::RebuildOptions(), &r);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_TRUE(r.lost());
  ASSERT_EQ(r.unwritable.size(), 1u);
  EXPECT_EQ(r.KeyText(r.unwritable[0].key), "1");
  EXPECT_EQ(testing_support::TableContentLines(dir.path(), "t.db").size(), size_t(kRecords - 1));
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
}

}  // namespace

namespace {

// The chain cut before its last block, which holds several records: the next write takes back
// only what a stopped write leaves (copies of the chain's records and at most one more), so
// these records are still there for the rebuild after it.
TEST(Salvage, ABlockCutOffTheChainKeepsItsRecordsThroughTheNextWrite) {
  TempDir dir;
  MakeTable(dir.path());
  const Layout l = LayoutOf(dir.path());
  ASSERT_GE(l.chain.size(), 2u);
  ASSERT_GE(l.counts.back(), 2);
  const size_t records = size_t(std::accumulate(l.counts.begin(), l.counts.end(), 0));
  Patch(dir.file("t.db"), l.hs + (l.chain[l.chain.size() - 2] - 1) * l.bs, U16(0));  // next link cut
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::RecordId at;
    px::Status s = t->Insert({Value::Int(-1), Value::Bytes("new"), Value::Bytes("")}, &at);
    ASSERT_TRUE(s.ok()) << s.text();
  }
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), px::RebuildOptions(), &r).ok());
  EXPECT_FALSE(r.lost());
  EXPECT_EQ(testing_support::TableContentLines(dir.path(), "t.db").size(), records + 1);
  EXPECT_EQ(NameOf(dir.path(), kRecords - 1), "name " + std::to_string(kRecords - 1));
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
}

}  // namespace

namespace {

// What the file holds past its counted blocks: a whole copy of a chain block (as a stopped split
// leaves it, or with two records the chain lacks), then a piece of a block, as a write cut short
// leaves one. The next write cuts off what lies after the last block holding records the chain
// lacks: copies of the chain's records, and a piece that does not read as a block (which the
// rebuild could not read either); a stop's copies before a block that stays are freed, so that
// rows deleted afterwards do not come back. Records the chain lacks stay for the rebuild, through
// later writes that add blocks at the end, and no record is made up of what the file never held; on a
// protected table only the whole chunks of a piece decrypt, and the rest is not taken for
// records.
enum class Piece { kCopiesOfTheChain, kRecordsTheChainLacks, kRecordsCutShort, kStrayBytes };

struct PieceCase {
  const char* name;
  bool block_lacks;  // the whole block past the counted ones holds two records the chain lacks
  Piece piece;
  int blocks_kept;  // of the two past the counted blocks, after the next write
  bool is_protected;
};

constexpr char kPieceTablePassword[] = "Segredo7";

TEST(Salvage, APieceOfABlockAtTheEndIsReadBeforeTheTailIsCutOff) {
  const PieceCase cases[] = {
      {"copies of the chain's records", false, Piece::kCopiesOfTheChain, 0, false},
      {"two records the chain lacks", false, Piece::kRecordsTheChainLacks, 2, false},
      {"records cut short", false, Piece::kRecordsCutShort, 0, false},
      {"three stray bytes", false, Piece::kStrayBytes, 0, false},
      {"a block that stays, then records cut short", true, Piece::kRecordsCutShort, 1, false},
      {"a block that stays, then copies", true, Piece::kCopiesOfTheChain, 1, false},
      {"a block that stays, then two records the chain lacks", true, Piece::kRecordsTheChainLacks, 2, false},
      {"protected: copies of the chain's records", false, Piece::kCopiesOfTheChain, 0, true},
      {"protected: two records the chain lacks", false, Piece::kRecordsTheChainLacks, 2, true},
      {"protected: a block that stays, then records cut short", true, Piece::kRecordsCutShort, 1, true},
  };
  const px::PasswordProvider password = [](int attempt, bool, std::string* p) {
    *p = kPieceTablePassword;
    return attempt == 0;
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Records of 14 bytes, so that a block's used part ends inside a chunk of the cipher.
    px::NewTableSpec spec;
    spec.fields = {px::MakeField("Id", FieldType::kLong, 4), px::MakeField("Name", FieldType::kAlpha, 10)};
    spec.key_fields = 1;
    spec.block_kib = 1;
    if (c.is_protected) spec.password = kPieceTablePassword;
    const int per_block = (1024 - 6) / 14;
    const int records = 2 * per_block + per_block / 2;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
    for (int i = 0; i < records; ++i) {
      px::RecordId at;
      ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes("name " + std::to_string(i))}, &at).ok());
    }
    const px::FileHeader h = t->header();
    t.reset();
    const long hs = h.header_size, bs = long(h.block_size()), rs = h.record_size;
    const std::string db = dir.file("t.db");
    const std::string bytes = testing_support::ReadFileBytes(db);
    ASSERT_EQ(long(bytes.size()), hs + long(h.file_blocks) * bs);
    const px::DataBlockCipher cipher(h.password_checksum, uint32_t(hs), uint32_t(bs));
    // Block 1 as its bytes read (decrypted), and the same bytes as they would lie at block n.
    std::string first = bytes.substr(size_t(hs), size_t(bs));
    if (c.is_protected) cipher.Decrypt(first.data(), first.size(), uint64_t(hs));
    auto at_block = [&](std::string plain, uint32_t n) {
      if (c.is_protected) cipher.Encrypt(plain.data(), plain.size(), uint64_t(hs + (n - 1) * bs));
      return plain;
    };
    const int count = px::GetS16(first.data() + 4) / int(rs) + 1;
    ASSERT_GE(count, 3);
    size_t piece_size = 0;
    std::string piece_block = first;
    switch (c.piece) {
      case Piece::kCopiesOfTheChain:
        piece_size = size_t(6 + count * rs);
        break;
      case Piece::kRecordsTheChainLacks:
        piece_size = size_t(6 + 2 * rs);
        for (int i = 0; i < 2; ++i)
          ASSERT_TRUE(px::EncodeField(h.fields[0], Value::Int(1000 + i), piece_block.data() + 6 + i * rs));
        px::PutU16(piece_block.data() + 4, uint16_t(rs));  // the last record's offset: two records
        break;
      case Piece::kRecordsCutShort:
        piece_size = 300;  // more than a chunk of the cipher, less than the records it counts
        ASSERT_GT(6 + count * rs, 300);
        break;
      case Piece::kStrayBytes:
        piece_size = 3;
        break;
    }
    // Protected: the copies end inside a chunk of the cipher, whose bytes do not decrypt (they
    // must not be taken for records); the records the chain lacks go on to the chunk's end.
    if (c.is_protected && c.piece == Piece::kRecordsTheChainLacks)
      piece_size = (piece_size + px::kCipherChunk - 1) / px::kCipherChunk * px::kCipherChunk;
    std::string whole_block = first;
    for (int i = 0; c.block_lacks && i < 2; ++i)
      ASSERT_TRUE(px::EncodeField(h.fields[0], Value::Int(2000 + i), whole_block.data() + 6 + i * rs));
    const std::string tail =
        at_block(whole_block, h.file_blocks + 1u) + at_block(piece_block, h.file_blocks + 2u).substr(0, piece_size);
    Patch(db, long(bytes.size()), tail);

    // A write, then enough of them to add blocks at the end of the file. The rows of ids 0 and 1
    // (copied into the whole block) are deleted while the table is still open: the copies must
    // not bring them back.
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t, password).ok());
    px::RecordId at;
    px::Status s = t->Insert({Value::Int(5000), Value::Bytes("after")}, &at);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(testing_support::ReadFileBytes(db).size(), bytes.size() + size_t(c.blocks_kept * bs));
    for (int id : {0, 1}) {
      bool found = false;
      ASSERT_TRUE(t->SeekKey({Value::Int(id)}, &at, &found).ok());
      ASSERT_TRUE(found);
      s = t->Delete(at);
      ASSERT_TRUE(s.ok()) << s.text();
    }
    t.reset();
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t, password).ok());
    for (int i = 1; i <= 2 * per_block; ++i) {
      s = t->Insert({Value::Int(5000 + i), Value::Bytes("later")}, &at);
      ASSERT_TRUE(s.ok()) << s.text();
    }
    t.reset();

    // The rebuild keeps every row written, and the two records the chain lacked where the piece
    // held them; nothing else comes back.
    px::RebuildOptions o;
    o.passwords = password;
    px::RebuildResult r;
    ASSERT_TRUE(px::RebuildTable(db, o, &r).ok());
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t, password).ok());
    std::set<int> ids;
    ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                   ids.insert(int(px::DecodeField(h.fields[0], raw.data()).integer));
                   return px::Status::OK();
                 }).ok());
    t.reset();
    std::set<int> want;
    for (int i = 2; i < records; ++i) want.insert(i);
    for (int i = 0; i <= 2 * per_block; ++i) want.insert(5000 + i);
    if (c.piece == Piece::kRecordsTheChainLacks) want.insert({1000, 1001});
    if (c.block_lacks) want.insert({2000, 2001});
    EXPECT_EQ(ids, want);
  }
}

}  // namespace
