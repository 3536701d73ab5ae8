// A run that meets a live table or a backup copy with damage the table check finds (a chain
// fault, counts that disagree, keys out of order or twice, a memo two records share, a memo file
// whose allocations do not walk) stops before its first write with the check's findings and the
// line that names `check` and `rebuild`: never "Procedimento concluido", never exit 0, and the
// live table as it was, byte for byte. The window's run (repair/) and the command line's alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "engine/format/coding.h"
#include "engine/format/data_block.h"
#include "engine/table/table.h"
#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/cli_runs.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;

const std::string kTable = "NFeBase_2013.DB";
const char* const kExtensions[] = {".DB", ".PX", ".MB"};
// The command line's exit code for a table it found damaged.
constexpr int kDamagedExit = 4;

// A family's files as bytes, with where its records and memos lie.
struct Family {
  std::string db, px, mb;
  long header_size = 0, block_size = 0, record_size = 0;
  std::vector<uint16_t> chain;
  std::vector<uint32_t> counts;
  long num_nota = 0, memo = 0, memo_length = 0;  // field offsets; memo: XmlNFe's descriptor

  long Block(uint16_t n) const { return header_size + long(n - 1) * block_size; }
  // The record at `index` in chain order.
  long Record(int index) const {
    for (size_t b = 0; b < chain.size(); ++b) {
      if (uint32_t(index) < counts[b]) return Block(chain[b]) + 6 + index * record_size;
      index -= int(counts[b]);
    }
    return -1;
  }
  // The .MB offset of the XmlNFe value of the record at `index`.
  long MemoOffset(int index) const {
    return long(px::GetU32(db.data() + Record(index) + memo + memo_length - 10) & 0xFFFFFF00u);
  }
};

Family Load(const std::string& dir) {
  Family f;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, kTable, px::OpenMode::kRead, &t);
  EXPECT_TRUE(s.ok()) << s.text();
  if (!s.ok()) return f;
  std::vector<px::LeafInfo> leaves;
  uint64_t records = 0;
  EXPECT_TRUE(t->WalkChain(&leaves, &records).ok());
  for (const auto& l : leaves) f.chain.push_back(l.block), f.counts.push_back(l.count);
  f.header_size = t->header().header_size;
  f.block_size = long(t->header().block_size());
  f.record_size = t->header().record_size;
  f.num_nota = t->fields()[size_t(t->FieldIndex("Num_Nota"))].offset;
  const px::Field& m = t->fields()[size_t(t->FieldIndex("XmlNFe"))];
  f.memo = m.offset;
  f.memo_length = m.length;
  t.reset();
  f.db = testing_support::ReadFileBytes(dir + "/NFeBase_2013.DB");
  f.px = testing_support::ReadFileBytes(dir + "/NFeBase_2013.PX");
  f.mb = testing_support::ReadFileBytes(dir + "/NFeBase_2013.MB");
  return f;
}

void Save(const std::string& dir, const Family& f) {
  testing_support::WriteFileBytes(dir + "/NFeBase_2013.DB", f.db);
  testing_support::WriteFileBytes(dir + "/NFeBase_2013.PX", f.px);
  testing_support::WriteFileBytes(dir + "/NFeBase_2013.MB", f.mb);
}

std::vector<std::string> FilesOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const char* e : kExtensions) out.push_back(testing_support::ReadFileBytes(dir + "/NFeBase_2013" + e));
  return out;
}

struct Case {
  const char* what;
  bool live;  // the damage is in the live table, else in the backup copy
  std::function<void(Family&)> damage;
};

class DamagedTableRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(18);
    rows = testing_support::MakeDocuments(rng, 90, 6000);
    // The live table lacks every third row and holds the others without their XML.
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i % 3 == 0) continue;
      testing_support::NfeRow r = rows[i];
      r.xml_aut.clear();
      r.xml_canc.clear();
      if (i % 2) r.xml_nfe.clear();
      live.push_back(r);
    }
  }
  void Make(const std::string& backup, const std::string& base) {
    testing_support::WriteNfeTable(backup, testing_support::Layout::kStandard, rows, "2013", 1);
    testing_support::WriteNfeTable(base, testing_support::Layout::kStandard, live, "2013", 1);
  }
  std::vector<testing_support::NfeRow> rows, live;
};

const Case kCases[] = {
    {"a link cut in the live chain", true, [](Family& f) { px::PutU16(f.db.data() + f.Block(f.chain[1]) + px::blk::kNext, 0); }},
    {"a record count in the live header that disagrees with the chain", true,
     [](Family& f) { px::PutU32(f.db.data() + px::hdr::kNumRecords, px::GetU32(f.db.data() + px::hdr::kNumRecords) + 7); }},
    {"live keys out of order", true,
     [](Family& f) {
       const long a = f.Record(1) + f.num_nota, b = f.Record(2) + f.num_nota;
       const std::string ka = f.db.substr(size_t(a), 4);
       f.db.replace(size_t(a), 4, f.db, size_t(b), 4);
       f.db.replace(size_t(b), 4, ka);
     }},
    {"a live key twice", true, [](Family& f) { f.db.replace(size_t(f.Record(4)), 16, f.db, size_t(f.Record(3)), 16); }},
    {"two live records that share a memo", true,
     [](Family& f) {
       int a = -1, b = -1;
       for (int i = 0; f.Record(i) >= 0 && b < 0; ++i)
         if (f.MemoOffset(i) != 0) (a < 0 ? a : b) = i;
       ASSERT_GE(b, 0);
       f.db.replace(size_t(f.Record(b) + f.memo), size_t(f.memo_length), f.db, size_t(f.Record(a) + f.memo),
                    size_t(f.memo_length));
     }},
    {"a live memo file block that is not an allocation", true,
     [](Family& f) {
       long at = 0;
       for (int i = 0; f.Record(i) >= 0 && at == 0; ++i)
         if (f.MemoOffset(i) != 0 && f.mb[size_t(f.MemoOffset(i))] == 2) at = f.MemoOffset(i);
       ASSERT_GT(at, 0);
       f.mb[size_t(at)] = 62;
     }},
    {"a backup key twice", false, [](Family& f) { f.db.replace(size_t(f.Record(6)), 16, f.db, size_t(f.Record(5)), 16); }},
    {"two backup records that share a memo", false,
     [](Family& f) { f.db.replace(size_t(f.Record(8) + f.memo), size_t(f.memo_length), f.db, size_t(f.Record(7) + f.memo),
                                  size_t(f.memo_length)); }},
};

TEST_F(DamagedTableRun, TheWindowsRunStopsBeforeItsFirstWrite) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir backup, base;
    Make(backup.path(), base.path());
    const std::string damaged = c.live ? base.path() : backup.path();
    Family f = Load(damaged);
    c.damage(f);
    Save(damaged, f);
    const std::vector<std::string> before = FilesOf(base.path());
    tables::NfeComponents components;
    testing_support::RecordingProgress progress;
    testing_support::RecordingBox box;
    std::string error;
    try {
      repair::RepairRun(backup.path(), base.path(), "2013", components.TOrigemBKP, components.TDestinoRAVELO, progress,
                        box);
    } catch (const std::exception& e) {
      error = tables::ErrorBoxText(e);
    }
    EXPECT_TRUE(box.shown.empty()) << box.shown.front();
    EXPECT_NE(error.find(tables::kDamageHint), std::string::npos) << error;
    EXPECT_NE(error.find(c.live ? base.path() : backup.path()), std::string::npos) << error;
    components.TDestinoRAVELO.CloseTable();
    components.TOrigemBKP.CloseTable();
    EXPECT_TRUE(FilesOf(base.path()) == before) << "the live table was written";
  }
}

TEST_F(DamagedTableRun, TheCommandLineRunAndDryRunExitWithTheirOwnCode) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir backup, base, logs;
    Make(backup.path(), base.path());
    const std::string damaged = c.live ? base.path() : backup.path();
    Family f = Load(damaged);
    c.damage(f);
    Save(damaged, f);
    const std::vector<std::string> before = FilesOf(base.path());
    for (bool dry : {false, true}) {
      std::vector<std::string> args = testing_support::RunArgs(backup.path(), base.path());
      if (dry) args.push_back("--dry-run");
      const testing_support::CliResult r = testing_support::CliProcess(args, logs.path()).Wait();
      EXPECT_EQ(r.exit_code, kDamagedExit) << (dry ? "dry run: " : "run: ") << r.Message();
      EXPECT_EQ(r.out.find(repair::kDoneMessage), std::string::npos) << r.out;
      EXPECT_NE(r.Message().find(tables::kDamageHint), std::string::npos) << r.Message();
      EXPECT_TRUE(FilesOf(base.path()) == before) << "the live table was written";
    }
  }
}

// The same tables, undamaged, run to the end: the cases above stop for their damage alone.
TEST_F(DamagedTableRun, TheUndamagedTablesRunToTheEnd) {
  TempDir backup, base, logs;
  Make(backup.path(), base.path());
  const testing_support::CliResult r = testing_support::RunRepair(backup.path(), base.path(), logs.path());
  EXPECT_EQ(r.exit_code, 0) << r.Message();
  EXPECT_NE(r.out.find(repair::kDoneMessage), std::string::npos) << r.out;
}

}  // namespace
