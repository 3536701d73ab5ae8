// A stop at any write of a sequence of changes, on a table of our own and on a sample table with
// two maintained secondary indexes: pxlib reads every record the header counts, our engine
// reads the records as before or after the change cut off, the next write succeeds (mending a
// secondary index that the stop left one change behind) and leaves what an uninterrupted run
// leaves, with every change stamp at the offset to the others that the family had (.DB 0x2D to
// .PX 0x2C, the X files' copy at 0x2F equal to the .PX stamp, each X 0x2D to its Y 0x2C).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/port/file.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using px::Value;
using Lines = std::multiset<std::string>;
using Step = std::function<px::Status(px::Table&)>;

struct StampCase {
  const char* name;
  const char* db;                                   // the table's file name
  std::function<std::string(const std::string&)> make;  // fills the folder; "" or why it cannot
  std::vector<Step> steps;
  Step next;  // the write after a stop
};

uint8_t ByteAt(const std::string& path, size_t at) {
  const std::string b = testing_support::ReadFileBytes(path);
  return at < b.size() ? uint8_t(b[at]) : 0;
}

int Offset(uint8_t child, uint8_t parent) { return ((int(child) - int(parent)) % 255 + 255) % 255; }

// Every stamp relation of the family in dir, as text (the same text: the same offsets).
std::string Stamps(const std::string& dir, const std::string& db) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, db, px::OpenMode::kRead, &t);
  if (!s.ok()) return s.text();
  const uint8_t table = ByteAt(t->path(), 0x2D), index = ByteAt(t->index_path(), 0x2C);
  std::string out = "PX-DB " + std::to_string(Offset(index, table));
  std::vector<px::IndexDescription> list;
  EXPECT_TRUE(px::ListIndexes(*t, &list).ok());
  for (const px::IndexDescription& d : list) {
    if (d.primary) continue;
    const uint8_t x = ByteAt(d.x_path, 0x2D), y = ByteAt(d.y_path, 0x2C);
    out += "; " + d.name + " copy " + (ByteAt(d.x_path, 0x2F) == index ? "in step" : "differs") + ", Y-X " +
           std::to_string(Offset(y, x));
  }
  return out;
}

// "" when every maintained index of the table matches it.
std::string IndexesMatch(const std::string& dir, const std::string& db) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, db, px::OpenMode::kRead, &t);
  if (!s.ok()) return s.text();
  std::vector<px::IndexDescription> list;
  EXPECT_TRUE(px::ListIndexes(*t, &list).ok());
  for (const px::IndexDescription& d : list) {
    if (d.primary || !d.maintained) continue;
    std::unique_ptr<px::SecondaryIndex> idx;
    s = px::SecondaryIndex::Open(*t, d, false, &idx);
    std::string diff;
    if (s.ok()) s = idx->Verify(*t, &diff);
    if (!s.ok()) return d.name + ": " + s.text();
    if (!diff.empty()) return d.name + ": " + diff;
  }
  return "";
}

Lines LinesOf(const std::string& dir, const std::string& db) {
  const std::vector<std::string> v = testing_support::TableContentLines(dir, db);
  return Lines(v.begin(), v.end());
}

px::Status RunSteps(const std::string& dir, const StampCase& c, size_t count) {
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Open(dir, c.db, px::OpenMode::kWrite, &t));
  for (size_t i = 0; i < count; ++i) PX_RETURN_IF_ERROR(c.steps[i](*t));
  return px::Status::OK();
}

// Step `i` alone, stopped after `budget` writes (none when negative).
px::Status RunStep(const std::string& dir, const StampCase& c, size_t i, long budget) {
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Open(dir, c.db, px::OpenMode::kWrite, &t));
  px::SetWriteBudgetForTesting(budget);
  px::Status s = c.steps[i](*t);
  px::SetWriteBudgetForTesting(-1);
  return s;
}

px::Status RunNext(const std::string& dir, const StampCase& c) {
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Open(dir, c.db, px::OpenMode::kWrite, &t));
  return c.next(*t);
}

// Our own keyed table, its .PX stamp 19 ahead of the .DB counter as in many of the original
// engine's families.
std::string MakeOwn(const std::string& dir) {
  px::NewTableSpec spec;
  spec.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Name", px::FieldType::kAlpha, 40)};
  spec.key_fields = 1;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Create(dir, "t.db", spec, &t);
  px::RecordId id;
  for (int k = 1; k <= 20 && s.ok(); ++k) s = t->Insert({Value::Int(k * 10), Value::Bytes("row " + std::to_string(k))}, &id);
  t.reset();
  if (!s.ok()) return s.text();
  std::string px_bytes = testing_support::ReadFileBytes(dir + "/t.PX");
  px_bytes[0x2C] = char((uint8_t(testing_support::ReadFileBytes(dir + "/t.db")[0x2D]) + 18) % 255 + 1);
  testing_support::WriteFileBytes(dir + "/t.PX", px_bytes);
  return "";
}

px::Status OwnInsert(px::Table& t, int key) {
  px::RecordId id;
  return t.Insert({Value::Int(key), Value::Bytes("new " + std::to_string(key))}, &id);
}

px::Status SeekOwn(px::Table& t, int key, px::RecordId* id) {
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(key)}, id, &found));
  return found ? px::Status::OK() : px::Status::Error(px::kRecordNotFound);
}

StampCase Own() {
  StampCase c{"OwnKeyedTable", "t.db", MakeOwn, {}, [](px::Table& t) { return OwnInsert(t, 5000); }};
  c.steps.push_back([](px::Table& t) { return OwnInsert(t, 15); });
  c.steps.push_back([](px::Table& t) {
    px::RecordId id, nid;
    PX_RETURN_IF_ERROR(SeekOwn(t, 30, &id));
    return t.Update(id, {Value::Int(30), Value::Bytes("changed")}, &nid);
  });
  c.steps.push_back([](px::Table& t) {
    px::RecordId id;
    PX_RETURN_IF_ERROR(SeekOwn(t, 50, &id));
    return t.Delete(id);
  });
  // Three inserts in one hold of the table lock: one advance of the stamps.
  c.steps.push_back([](px::Table& t) {
    PX_RETURN_IF_ERROR(t.BeginHold(true));
    px::Status s;
    for (int k : {25, 35, 45})
      if (s.ok()) s = OwnInsert(t, k);
    px::Status end = t.EndHold();
    return s.ok() ? end : s;
  });
  return c;
}

const std::string kItems = std::string(SAMPLES_DIR) + "/RADStudio10.4Demos";

std::string MakeItems(const std::string& dir) {
  if (!fs::exists(kItems + "/items.db")) return "no sample folder";
  testing_support::CopyFamily(kItems, "items", dir);
  return "";
}

// items: OrderNo, ItemNo (the key), PartNo (index PartNo), Qty, Discount; ByOrderNo on OrderNo.
px::Status ItemsInsert(px::Table& t, double order, double part) {
  px::RecordId id;
  return t.Insert({Value::Float(order), Value::Float(1), Value::Float(part), Value::Int(3), Value::Float(0)}, &id);
}

px::Status ItemsAt(px::Table& t, int n, px::RecordId* id, px::Row* row) {
  bool found = false;
  PX_RETURN_IF_ERROR(t.First(id, &found));
  for (int i = 0; i < n && found; ++i) PX_RETURN_IF_ERROR(t.Next(id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound);
  std::string raw;
  PX_RETURN_IF_ERROR(t.ReadRecord(*id, &raw));
  return t.DecodeRow(raw, false, row);
}

StampCase Items() {
  StampCase c{"SampleWithTwoMaintainedIndexes", "items.db", MakeItems, {},
              [](px::Table& t) { return ItemsInsert(t, 990000, 1313); }};
  c.steps.push_back([](px::Table& t) { return ItemsInsert(t, 900000, 2619); });
  // Both indexed fields change: PartNo's entry and ByOrderNo's move (the key moves too).
  c.steps.push_back([](px::Table& t) {
    px::RecordId id, nid;
    px::Row row;
    PX_RETURN_IF_ERROR(ItemsAt(t, 40, &id, &row));
    row[0] = Value::Float(900001);
    row[2] = Value::Float(5313);
    return t.Update(id, row, &nid);
  });
  c.steps.push_back([](px::Table& t) {
    px::RecordId id;
    px::Row row;
    PX_RETURN_IF_ERROR(ItemsAt(t, 300, &id, &row));
    return t.Delete(id);
  });
  return c;
}

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class StopAtAnyWriteOfAStretch : public testing::TestWithParam<StampCase> {};

TEST_P(StopAtAnyWriteOfAStretch, KeepsStampsInStepAndIndexesMended) {
  const StampCase& c = GetParam();
  testing_support::TempDir base;
  const std::string why = c.make(base.path());
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string stamps = Stamps(base.path(), c.db);
  ASSERT_EQ(IndexesMatch(base.path(), c.db), "");
  // The records after each step of an uninterrupted run, and after the next write from there.
  std::vector<Lines> state, after_next;
  for (size_t i = 0; i <= c.steps.size(); ++i) {
    testing_support::TempDir dir;
    testing_support::CopyFamily(base.path(), px::StemOf(c.db), dir.path());
    ASSERT_TRUE(RunSteps(dir.path(), c, i).ok());
    state.push_back(LinesOf(dir.path(), c.db));
    ASSERT_TRUE(RunNext(dir.path(), c).ok());
    after_next.push_back(LinesOf(dir.path(), c.db));
  }
  // Each step is stopped at each of its writes in turn, on a copy of the family as the steps
  // before it left it.
  testing_support::TempDir at;
  testing_support::CopyFamily(base.path(), px::StemOf(c.db), at.path());
  int checked = 0;
  for (size_t failed = 0; failed < c.steps.size(); ++failed) {
    for (long stop = 0;; ++stop) {
      testing_support::TempDir dir;
      testing_support::CopyFamily(at.path(), px::StemOf(c.db), dir.path());
      if (RunStep(dir.path(), c, failed, stop).ok()) {
        // Every write of the step has been a stop point: on to the next step.
        ASSERT_TRUE(RunStep(at.path(), c, failed, -1).ok());
        break;
      }
      const std::string where = "stop after " + std::to_string(stop) + " writes, in step " + std::to_string(failed + 1);
      const Lines got = LinesOf(dir.path(), c.db);
      // Every record both states share, and none that neither has: a record whose key changes
      // stands under both keys for a moment, and a hold of several inserts may stop after some.
      Lines common, either, next_row;
      std::set_intersection(state[failed].begin(), state[failed].end(), state[failed + 1].begin(), state[failed + 1].end(),
                            std::inserter(common, common.end()));
      std::set_union(state[failed].begin(), state[failed].end(), state[failed + 1].begin(), state[failed + 1].end(),
                     std::inserter(either, either.end()));
      std::set_difference(after_next[failed].begin(), after_next[failed].end(), state[failed].begin(), state[failed].end(),
                          std::inserter(next_row, next_row.end()));
      ASSERT_TRUE(std::includes(got.begin(), got.end(), common.begin(), common.end()) &&
                  std::includes(either.begin(), either.end(), got.begin(), got.end()))
          << where;
      if (testing_support::kPxlibBuilt) {
        std::vector<std::string> lines;
        // The header never counts a record the chain lacks: a deletion takes it off the
        // counts before it leaves the block.
        EXPECT_EQ(testing_support::ReadWithPxlib(dir.file(c.db), &lines), "") << where;
      }
      px::Status s = RunNext(dir.path(), c);
      ASSERT_TRUE(s.ok()) << where << ": " << s.text();
      Lines want = got;
      want.insert(next_row.begin(), next_row.end());
      EXPECT_TRUE(LinesOf(dir.path(), c.db) == want) << where;
      EXPECT_EQ(Stamps(dir.path(), c.db), stamps) << where;
      EXPECT_EQ(IndexesMatch(dir.path(), c.db), "") << where;
      EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), c.db), "") << where;
      for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension().string(), ".stamps") << where << ": " << e.path().filename().string() << " left";
      if (HasFailure()) return;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Families, StopAtAnyWriteOfAStretch, testing::Values(Own(), Items()),
                         [](const testing::TestParamInfo<StampCase>& i) { return std::string(i.param.name); });

}  // namespace
