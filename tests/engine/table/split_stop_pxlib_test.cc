// A stop at any write of inserts that split full blocks leaves a .DB that pxlib, an independent
// reader, reads: the states such a stop leaves (a new block written past the blocks the header
// counts, a counted block not linked yet, counters one change behind the chain) keep the file
// what a reader that walks the chain from the header expects; through the .PX pxlib reads records
// of the table before or after the insert, or refuses the .PX for the stops where it is out of
// step with the .DB header (check: out of date).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/check/verify.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;

constexpr const char* kName = "t.db";

// Six records a 1 KiB block: splits come every few inserts.
px::NewTableSpec Spec() {
  px::NewTableSpec s;
  s.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Pad", px::FieldType::kAlpha, 150)};
  s.key_fields = 1;
  s.block_kib = 1;
  return s;
}

px::Status InsertKey(px::Table& t, int key) {
  px::RecordId id;
  return t.Insert({Value::Int(key), Value::Bytes("p" + std::to_string(key))}, &id);
}

std::string Line(int key) { return std::to_string(key) + "\tp" + std::to_string(key); }

// The records along the chain, as pxlib's read formats them.
std::vector<std::string> ChainLines(const std::string& dir, std::string* error) {
  std::vector<std::string> out;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, kName, px::OpenMode::kRead, &t);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &r));
      out.push_back(std::to_string(r[0].integer) + "\t" + r[1].bytes);
      return px::Status::OK();
    });
  if (!s.ok()) *error = s.text();
  return out;
}

struct SplitCase {
  const char* name;
  bool free_blocks;  // blocks freed by deletions before the inserts (splits take those first)
};

class StopDuringSplits : public testing::TestWithParam<SplitCase> {};

TEST_P(StopDuringSplits, PxlibReadsTheChain) {
  if (!testing_support::kPxlibBuilt) GTEST_SKIP() << "pxlib is not built here";
  // Keys inserted out of order: splits in the middle of a block and new blocks after the last.
  std::vector<int> keys;
  for (int i = 0; i < 48; ++i) keys.push_back(100 + (i * 7) % 48);
  int past_counted = 0, checked = 0, px_refused = 0;
  for (long stop = 0; stop < 5000; ++stop) {
    testing_support::TempDir dir;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), kName, Spec(), &t).ok());
    if (GetParam().free_blocks) {
      for (int k = 0; k < 60; ++k) ASSERT_TRUE(InsertKey(*t, k).ok());
      for (int k = 6; k < 54; ++k) {
        px::RecordId id;
        bool found = false;
        ASSERT_TRUE(t->SeekKey({Value::Int(k)}, &id, &found).ok());
        ASSERT_TRUE(found);
        ASSERT_TRUE(t->Delete(id).ok());
      }
      ASSERT_NE(t->header().first_free_block, 0);
    }
    std::set<std::string> committed;
    if (GetParam().free_blocks)
      for (int k = 0; k < 60; ++k)
        if (k < 6 || k >= 54) committed.insert(Line(k));
    int in_flight = -1;
    px::SetWriteBudgetForTesting(stop);
    for (int k : keys) {
      if (!InsertKey(*t, k).ok()) {
        in_flight = k;
        break;
      }
      committed.insert(Line(k));
    }
    px::SetWriteBudgetForTesting(-1);
    t.reset();
    if (in_flight < 0) break;  // every stop point is covered
    ++checked;

    std::string error;
    const std::vector<std::string> chain = ChainLines(dir.path(), &error);
    ASSERT_EQ(error, "") << "stop after " << stop << " writes";
    std::set<std::string> with = committed;
    with.insert(Line(in_flight));
    const std::set<std::string> ours(chain.begin(), chain.end());
    ASSERT_TRUE(ours == committed || ours == with) << "stop after " << stop << " writes";

    ASSERT_TRUE(px::Table::Open(dir.path(), kName, px::OpenMode::kRead, &t).ok());
    const px::FileHeader h = t->header();
    t.reset();
    uint64_t size = 0;
    {
      px::File f;
      ASSERT_TRUE(f.Open(dir.file(kName), false).ok());
      ASSERT_TRUE(f.Size(&size).ok());
    }
    if (size > uint64_t(h.header_size) + uint64_t(h.file_blocks) * h.block_size()) ++past_counted;

    // pxlib reads as many records as the header counts, along the chain: the header may count
    // one record less than the chain holds (the in-flight one), never one the chain lacks.
    std::vector<std::string> lines;
    ASSERT_EQ(testing_support::ReadWithPxlib(dir.file(kName), &lines), "") << "stop after " << stop << " writes";
    ASSERT_EQ(lines.size(), h.num_records) << "stop after " << stop << " writes";
    ASSERT_LE(lines.size(), chain.size()) << "stop after " << stop << " writes";
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], chain[i]) << "stop after " << stop << " writes";

    // Through the .PX pxlib reads records of one state or the other, each once, or refuses the
    // .PX while it is out of step with the header (a stop between the two files' writes), which
    // our check calls out of date.
    std::string warnings;
    const std::string e = testing_support::ReadWithPxlib(dir.file(kName), &lines, dir.file("t.PX"), &warnings);
    if (e.empty()) {
      std::set<std::string> seen;
      for (const std::string& line : lines) {
        ASSERT_TRUE(with.count(line)) << "stop after " << stop << " writes: pxlib reads \"" << line << "\" through the .PX";
        ASSERT_TRUE(seen.insert(line).second) << "stop after " << stop << " writes: pxlib reads \"" << line << "\" twice";
      }
    } else {
      ++px_refused;
      std::vector<px::Finding> found;
      ASSERT_TRUE(px::VerifyTable(dir.file(kName), nullptr, &found).ok());
      ASSERT_EQ(px::VerdictOf(found), px::Verdict::kOutOfDate) << "stop after " << stop << " writes: pxlib says " << e;
    }
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(px_refused, 0);
  // The stops did reach the state of a new block written before the header counts it.
  EXPECT_GT(past_counted, 0);
}

INSTANTIATE_TEST_SUITE_P(Splits, StopDuringSplits,
                         testing::Values(SplitCase{"NewBlocksAtTheEnd", false}, SplitCase{"BlocksFromTheFreeList", true}),
                         [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

}  // namespace
