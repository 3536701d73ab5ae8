// A stop at every write of an insert whose memos go into a free run inside the memo file or at its
// end, copied file to file from another table's memo file or written from memory. After each
// stop: the memo file is a whole number of 4 KiB blocks, pxlib reads every record and memo as
// they were before the insert or after it, the check finds nothing that needs a rebuild, the
// next insert succeeds, and the table then checks sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/check/rebuild.h"
#include "engine/check/verify.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/memo_source.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using px::Value;

px::NewTableSpec Spec() {
  px::NewTableSpec s;
  auto f = px::MakeField;
  s.fields = {f("Id", px::FieldType::kLong, 4), f("XmlNFe", px::FieldType::kMemo, 20),
              f("XmlAutUso", px::FieldType::kMemo, 20)};
  s.key_fields = 1;
  return s;
}

std::string Text(size_t n, char c) {
  std::string s;
  while (s.size() < n) s += std::string("<nfe>") + c + std::to_string(s.size()) + "</nfe>";
  s.resize(n);
  return s;
}

struct StopCase {
  const char* name;
  // The table before the insert: one row per length (0: no memo), then the rows whose memos are
  // set blank again, which leaves their blocks a free run.
  std::vector<size_t> rows;
  std::vector<int> blanked;
  // The inserted row's two memos.
  size_t nfe, aut;
};

const StopCase kCases[] = {
    // A 2-block value into a 5-block free run: the run's remainder gets a prefix of its own.
    {"IntoALargerFreeRun", {20000, 9000}, {0}, 6000, 300},
    // Exactly the free run's blocks.
    {"IntoAFreeRunOfItsSize", {6000, 9000}, {0}, 6000, 300},
    // Two values that take a free run of 5 blocks between them.
    {"TwoIntoOneFreeRun", {20000, 9000}, {0}, 9000, 6000},
    // At the end of the file: one block, several blocks, and a value of over 300 KB.
    {"AtTheEndOneBlock", {3000}, {}, 3000, 0},
    {"AtTheEndSeveralBlocks", {3000}, {}, 30000, 2500},
    {"AtTheEndLarge", {3000}, {}, 300001, 4087},
};

struct Param {
  StopCase c;
  bool copied;  // from another table's memo file, else from memory
};
std::string ParamName(const testing::TestParamInfo<Param>& p) {
  return std::string(p.param.c.name) + (p.param.copied ? "Copied" : "FromMemory");
}
void PrintTo(const Param& p, std::ostream* os) { *os << p.c.name << (p.copied ? " copied" : " from memory"); }

std::vector<Param> Params() {
  std::vector<Param> out;
  for (const StopCase& c : kCases)
    for (bool copied : {true, false}) out.push_back({c, copied});
  return out;
}

void CopyFamily(const std::string& from, const std::string& to) {
  for (const auto& e : fs::directory_iterator(from))
    fs::copy_file(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::overwrite_existing);
}

// pxlib's lines for the table's memos, sorted (pxlib reads in its own record order).
std::string PxlibMemoLines(const std::string& dir, std::vector<std::string>* lines) {
  std::string e = testing_support::ReadMemosWithPxlib(dir + "/t.db", dir + "/t.MB", lines);
  std::sort(lines->begin(), lines->end());
  return e;
}

uint64_t MemoFileSize(const std::string& dir) { return fs::file_size(fs::path(dir) / "t.MB"); }

px::Verdict CheckVerdict(const std::string& dir, std::string* text) {
  std::vector<px::Finding> findings;
  px::Status s = px::VerifyTable(dir + "/t.db", nullptr, &findings);
  if (!s.ok()) {
    *text = s.text();
    return px::Verdict::kDamaged;
  }
  for (const px::Finding& f : findings) *text += px::FormatFinding(f) + "\n";
  return px::VerdictOf(findings);
}

class MemoStop : public testing::TestWithParam<Param> {
 protected:
  // The table before the insert in base, the inserted row and the one inserted after a stop,
  // and pxlib's memo lines before and after the insert.
  void SetUp() override {
    if (!testing_support::kPxlibBuilt) GTEST_SKIP() << "pxlib, the reader the memo file is checked with, is built for Linux only";
    const StopCase& c = GetParam().c;
    const std::string nfe = Text(c.nfe, 'n'), aut = Text(c.aut, 'a'), next = Text(7000, 'x');
    ASSERT_NO_FATAL_FAILURE(testing_support::MakeMemoSource(src_dir.path(), {nfe, aut, next}, &src, &origins));
    const testing_support::MemoOrigins* from = GetParam().copied ? &origins : nullptr;
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Create(base.path(), "t.db", Spec(), &t).ok());
      px::RecordId id;
      for (size_t i = 0; i < c.rows.size(); ++i)
        ASSERT_TRUE(t->Insert({Value::Int(int(i)), Value::Bytes(Text(c.rows[i], char('A' + i))), Value::Null()}, &id).ok());
      for (int i : c.blanked) {
        bool found = false;
        px::RecordId nid;
        ASSERT_TRUE(t->SeekKey({Value::Int(i)}, &id, &found).ok());
        ASSERT_TRUE(found);
        ASSERT_TRUE(t->Update(id, {Value::Int(i), Value::Null(), Value::Null()}, &nid).ok());
      }
    }
    row = {Value::Int(100), testing_support::MemoValueOf(nfe, from), testing_support::MemoValueOf(aut, from)};
    next_row = {Value::Int(200), testing_support::MemoValueOf(next, from), Value::Null()};
    ASSERT_EQ(PxlibMemoLines(base.path(), &before), "");
    testing_support::TempDir whole;
    CopyFamily(base.path(), whole.path());
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(whole.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::RecordId id;
    ASSERT_TRUE(t->Insert(row, &id).ok());
    t.reset();
    ASSERT_EQ(PxlibMemoLines(whole.path(), &after), "");
    ASSERT_NE(before, after);
  }

  // The insert on a fresh copy of the table, with `stop` set (and lifted) around it; true when
  // it went through, else what the stop left is checked.
  bool InsertStopped(const std::function<void()>& stop, const std::function<void()>& lift, const std::string& at) {
    testing_support::TempDir dir;
    CopyFamily(base.path(), dir.path());
    std::unique_ptr<px::Table> t;
    EXPECT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    if (!t) return true;
    px::RecordId id;
    stop();
    const px::Status s = t->Insert(row, &id);
    lift();
    t.reset();
    if (s.ok()) return true;
    EXPECT_EQ(MemoFileSize(dir.path()) % 4096, 0u) << at;
    std::vector<std::string> lines;
    EXPECT_EQ(PxlibMemoLines(dir.path(), &lines), "") << at;
    EXPECT_TRUE(lines == before || lines == after) << at;
    std::string findings;
    EXPECT_NE(CheckVerdict(dir.path(), &findings), px::Verdict::kDamaged) << at << "\n" << findings;
    EXPECT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok()) << at;
    if (!t) return false;
    const px::Status n = t->Insert(next_row, &id);
    EXPECT_TRUE(n.ok()) << at << ": " << n.text();
    t.reset();
    EXPECT_EQ(MemoFileSize(dir.path()) % 4096, 0u) << at << ", then the next insert";
    EXPECT_EQ(PxlibMemoLines(dir.path(), &lines), "") << at << ", then the next insert";
    findings.clear();
    EXPECT_EQ(CheckVerdict(dir.path(), &findings), px::Verdict::kSound) << at << ", then the next insert\n" << findings;
    return false;
  }

  testing_support::TempDir src_dir, base;
  std::unique_ptr<px::Table> src;
  testing_support::MemoOrigins origins;
  px::Row row, next_row;
  std::vector<std::string> before, after;
};

TEST_P(MemoStop, EveryStopLeavesWholeBlocksThatEveryReaderReads) {
  int stops = 0;
  for (long budget = 0;; ++budget) {
    const std::string at = "stop after " + std::to_string(budget) + " writes";
    if (InsertStopped([&] { px::SetWriteBudgetForTesting(budget); }, [] { px::SetWriteBudgetForTesting(-1); }, at)) break;
    ++stops;
    if (HasFailure()) break;
  }
  EXPECT_GT(stops, 1);
}

// A kill ends a write between two pages: every page boundary of every write of the insert.
TEST_P(MemoStop, AWriteCutAtAnyPageBoundaryLeavesWholeBlocksThatEveryReaderReads) {
  int cuts = 0;
  for (long write = 0;; ++write) {
    bool whole = false;
    for (int boundary = 1;; ++boundary) {
      const std::string at = "write " + std::to_string(write) + " cut at its page boundary " + std::to_string(boundary);
      px::PageCutState state = px::PageCutState::kWaiting;
      const bool done = InsertStopped([&] { px::SetPageCutForTesting(write, boundary); },
                                      [&] {
                                        state = px::GetPageCutStateForTesting();
                                        px::SetPageCutForTesting(-1, 1);
                                        px::SetWriteBudgetForTesting(-1);  // a cut spends the budget
                                      },
                                      at);
      if (HasFailure()) return;
      if (state == px::PageCutState::kWaiting) whole = true;  // the insert made fewer writes
      if (state != px::PageCutState::kCut) break;
      EXPECT_FALSE(done) << at;
      ++cuts;
    }
    if (whole) break;
  }
  // Values copied in the kernel, and values of one block, make no write that crosses a page.
  if (cuts == 0) GTEST_SKIP() << "no write of this insert crosses a page boundary";
}

INSTANTIATE_TEST_SUITE_P(CopiedOrFromMemory, MemoStop, testing::ValuesIn(Params()), ParamName);

// The bytes the check's "Reclaimable" warning names for the memo file (0 when there is none).
uint64_t Reclaimable(const std::string& db_path, std::string* listing) {
  std::vector<px::Finding> findings;
  EXPECT_TRUE(px::VerifyTable(db_path, nullptr, &findings).ok());
  uint64_t bytes = 0;
  for (const px::Finding& f : findings) {
    *listing += px::FormatFinding(f) + "\n";
    const std::string mark = "Reclaimable: ";
    if (f.severity == px::Severity::kWarning && f.text.rfind(mark, 0) == 0) bytes = std::stoull(f.text.substr(mark.size()));
  }
  EXPECT_EQ(px::VerdictOf(findings), px::Verdict::kSound) << *listing;
  return bytes;
}

// Ten inserts of large memos, each stopped after the memo is written and before the record is:
// the check adds up the space they left, says a rebuild takes it back, and a rebuild does.
TEST(MemoSpace, WhatStopsLeaveIsCountedAndARebuildTakesItBack) {
  testing_support::TempDir dir, into;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(), &t).ok());
  px::RecordId id;
  ASSERT_TRUE(t->Insert({Value::Int(0), Value::Bytes(Text(5000, 'k')), Value::Null()}, &id).ok());
  t.reset();
  uint64_t left = 0;
  for (int i = 1; i <= 10; ++i) {
    const std::string memo = Text(size_t(i) * 30000, char('a' + i));
    // The insert's writes without a stop, then the same insert stopped before its last write
    // to the memo file's header and everything after it.
    std::vector<px::IoCall> calls;
    testing_support::TempDir probe;
    CopyFamily(dir.path(), probe.path());
    ASSERT_TRUE(px::Table::Open(probe.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::SetIoRecorderForTesting(&calls);
    ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes(memo), Value::Null()}, &id).ok());
    px::SetIoRecorderForTesting(nullptr);
    t.reset();
    long value_written = -1, writes = 0;
    for (const px::IoCall& c : calls) {
      if (c.op != px::IoCall::kWrite && c.op != px::IoCall::kKernelCopy) continue;
      ++writes;
      if (value_written < 0 && fs::path(c.path).extension() == ".MB" && c.n >= memo.size()) value_written = writes;
    }
    ASSERT_GT(value_written, 0);
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::SetWriteBudgetForTesting(value_written);
    EXPECT_FALSE(t->Insert({Value::Int(i), Value::Bytes(memo), Value::Null()}, &id).ok());
    px::SetWriteBudgetForTesting(-1);
    t.reset();
    left += uint64_t(px::mb::BlocksFor(memo.size() + px::mb::kSingleBlobHeader)) * px::mb::kBlockSize;
  }
  std::string listing;
  EXPECT_EQ(Reclaimable(dir.file("t.db"), &listing), left) << listing;
  EXPECT_NE(listing.find("a rebuild takes them back"), std::string::npos) << listing;

  const auto lines = testing_support::TableContentLines(dir.path(), "t.db");
  px::RebuildOptions o;
  o.into_dir = into.path();
  px::RebuildResult r;
  ASSERT_TRUE(px::RebuildTable(dir.file("t.db"), o, &r).ok());
  EXPECT_FALSE(r.lost());
  listing.clear();
  EXPECT_EQ(Reclaimable(into.file("t.db"), &listing), 0u) << listing;
  EXPECT_EQ(testing_support::TableContentLines(into.path(), "t.db"), lines);
  EXPECT_LE(fs::file_size(into.file("t.MB")) + left, fs::file_size(dir.file("t.MB")));
}

}  // namespace
