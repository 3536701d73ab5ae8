// A stop at any write leaves a table that opens, holds every record written before, and takes
// further writes (which set right the counters and the index that lag).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/child_role.h"
#include "tests/support/memo_source.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;

// `pad` bytes of text per record in 1 KiB blocks: 150 gives six records a block (splits come
// early), 800 gives one (every insert between two records is one between two full blocks).
px::NewTableSpec Spec(int pad = 150) {
  px::NewTableSpec s;
  auto f = px::MakeField;
  s.fields = {f("Id", px::FieldType::kLong, 4), f("Pad", px::FieldType::kAlpha, std::min(pad, 255)),
              f("Pad2", px::FieldType::kAlpha, std::max(pad - 255, 1)), f("Xml", px::FieldType::kMemo, 20)};
  s.key_fields = 1;
  s.block_kib = 1;
  return s;
}

using Model = std::map<int, std::string>;

struct Op {
  enum Kind { kInsert, kUpdate, kMove, kDelete } kind;
  int id;
  std::string memo;
  int to = 0;  // kMove: the new key
};

std::vector<Op> Ops() {
  std::mt19937 rng(3);
  std::vector<Op> ops;
  std::vector<int> live;
  for (int i = 0; i < 60; ++i) {
    int id = int(rng() % 1000);
    size_t len = std::vector<size_t>{0, 10, 300, 5000}[rng() % 4];
    if (i < 40 || live.empty() || rng() % 3 == 0) {
      if (std::find(live.begin(), live.end(), id) != live.end()) continue;
      ops.push_back({Op::kInsert, id, std::string(len, char('a' + i % 26))});
      live.push_back(id);
    } else if (rng() % 3 == 0) {
      ops.push_back({Op::kUpdate, live[rng() % live.size()], std::string(len + 1, 'u')});
    } else if (rng() % 2) {
      // A key change, keeping the memo.
      const size_t k = rng() % live.size();
      const int to = 1000 + int(rng() % 1000);
      if (std::find(live.begin(), live.end(), to) != live.end()) continue;
      ops.push_back({Op::kMove, live[k], "", to});
      live[k] = to;
    } else {
      size_t k = rng() % live.size();
      ops.push_back({Op::kDelete, live[k], ""});
      live.erase(live.begin() + long(k));
    }
  }
  return ops;
}

using testing_support::MemoOrigins;
using testing_support::MemoValueOf;

px::Status Apply(px::Table& t, const Op& op, const MemoOrigins* origins = nullptr) {
  px::RecordId id;
  if (op.kind == Op::kInsert)
    return t.Insert({Value::Int(op.id), Value::Bytes("p" + std::to_string(op.id)), Value::Bytes("q"),
                     MemoValueOf(op.memo, origins)}, &id);
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(op.id)}, &id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound);
  if (op.kind == Op::kDelete) return t.Delete(id);
  px::RecordId nid;
  if (op.kind == Op::kMove) {
    std::string raw;
    px::Row row;
    PX_RETURN_IF_ERROR(t.ReadRecord(id, &raw));
    PX_RETURN_IF_ERROR(t.DecodeRow(raw, false, &row));
    row[0] = Value::Int(op.to);
    return t.Update(id, row, &nid);
  }
  return t.Update(id, {Value::Int(op.id), Value::Bytes("p" + std::to_string(op.id)), Value::Bytes("q"), MemoValueOf(op.memo, origins)}, &nid);
}

void ApplyToModel(Model& m, const Op& op) {
  if (op.kind == Op::kDelete) {
    m.erase(op.id);
  } else if (op.kind == Op::kMove) {
    m[op.to] = m[op.id];
    m.erase(op.id);
  } else {
    m[op.id] = op.memo;
  }
}

Model Read(const std::string& dir, std::string* error) {
  Model m;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
      m[int(r[0].integer)] = r[3].bytes;
      return px::Status::OK();
    });
  if (!s.ok()) *error = s.text();
  return m;
}

// Every kind of write is in the sequence: inserts with splits, updates that change a memo, key
// changes, deletions that free a block; on six records a block and on one; with the memos
// written from memory, and copied from another table's memo file (the large ones file to file).
struct StopCase {
  int pad;
  bool copied_memos;
};

// Named as the records' padding alone for the memos written from memory.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.pad << (c.copied_memos ? "-copied-memos" : ""); }

class StopAtAnyWrite : public testing::TestWithParam<StopCase> {};

TEST_P(StopAtAnyWrite, TableStaysSound) {
  const std::vector<Op> ops = Ops();
  testing_support::TempDir source_dir;
  std::unique_ptr<px::Table> source;
  MemoOrigins origins;
  if (GetParam().copied_memos) {
    std::vector<std::string> texts;
    for (const Op& op : ops) texts.push_back(op.memo);
    ASSERT_NO_FATAL_FAILURE(testing_support::MakeMemoSource(source_dir.path(), texts, &source, &origins));
  }
  const MemoOrigins* from = GetParam().copied_memos ? &origins : nullptr;
  // Each stop point: the sequence runs until a write fails.
  int checked = 0;
  for (long stop = 0; stop < 20000; ++stop) {
    testing_support::TempDir dir;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(GetParam().pad), &t).ok());
    Model committed;
    const Op* failed = nullptr;
    px::SetWriteBudgetForTesting(stop);
    for (const Op& op : ops) {
      px::Status s = Apply(*t, op, from);
      if (!s.ok()) {
        failed = &op;
        // Once a write failed the table refuses more.
        EXPECT_EQ(Apply(*t, {Op::kInsert, 4999, "x"}).code(), px::kAccessDisabled) << "stop after " << stop;
        break;
      }
      ApplyToModel(committed, op);
    }
    px::SetWriteBudgetForTesting(-1);
    t.reset();
    if (!failed) break;  // the whole sequence fitted: every stop point is covered
    std::string error;
    Model got = Read(dir.path(), &error);
    ASSERT_EQ(error, "") << "stop after " << stop << " writes";
    Model with = committed;
    ApplyToModel(with, *failed);
    Model both = committed;  // a key change stopped between its insert and its removal
    if (failed->kind == Op::kMove) both[failed->to] = committed[failed->id];
    ASSERT_TRUE(got == committed || got == with || got == both) << "stop after " << stop << " writes";
    // The table takes writes again and its index and counters are right afterwards.
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::RecordId id;
    px::Status s = t->Insert({Value::Int(5000), Value::Bytes("after"), Value::Bytes("q"), Value::Bytes(std::string(700, 'z'))}, &id);
    ASSERT_TRUE(s.ok()) << s.text();
    t.reset();
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t).ok());
    std::vector<px::LeafInfo> leaves;
    uint64_t records = 0;
    ASSERT_TRUE(t->WalkChain(&leaves, &records).ok());
    EXPECT_EQ(records, t->record_count());
    ASSERT_TRUE(t->OpenIndex().ok());
    EXPECT_FALSE(t->primary_index()->stale()) << t->primary_index()->stale_reason();
    t.reset();
    ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db", /*after_stop=*/true), "") << "stop after " << stop << " writes";
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

INSTANTIATE_TEST_SUITE_P(RecordsABlock, StopAtAnyWrite,
                         testing::Values(StopCase{150, false}, StopCase{800, false}, StopCase{150, true},
                                         StopCase{800, true}));

}  // namespace

namespace {

// Inserts 300 keys from `first` on in steps of two and rewrites every fiftieth with a longer memo;
// `opened` runs once the table is open, before the first write. 0 when every write went through.
int InsertEveryOtherKey(const std::string& dir, int first, const std::function<bool()>& opened) {
  std::unique_ptr<px::Table> t;
  px::Status o = px::Table::Open(dir, "t.db", px::OpenMode::kWrite, &t);
  if (!o.ok()) {
    std::fprintf(stderr, "open: %s\n", o.text().c_str());
    return 1;
  }
  if (!opened()) return 5;
  for (int i = 0; i < 300; ++i) {
    px::RecordId id;
    const int key = first + i * 2;
    px::Status s = t->Insert({Value::Int(key), Value::Bytes("p"), Value::Bytes("q"), Value::Bytes(std::string(size_t(100 + key % 3000), 'w'))}, &id);
    if (!s.ok()) {
      std::fprintf(stderr, "insert %d: %s\n", key, s.text().c_str());
      return 2;
    }
    if (i % 50 == 0) {
      bool found = false;
      std::string raw;
      if (!t->SeekKey({Value::Int(key)}, &id, &found, &raw).ok() || !found) return 3;
      // The other process may move the record before the update: it names the key it read.
      px::RecordId nid;
      px::Status u = t->Update(id, {Value::Int(key), Value::Bytes("q"), Value::Bytes("q"), Value::Bytes(std::string(5000, 'u'))}, &nid, &raw);
      if (!u.ok()) {
        std::fprintf(stderr, "update %d: %s\n", key, u.text().c_str());
        return 4;
      }
    }
  }
  return 0;
}

// The other writer (args: the folder, the first key): says 'R' once its table is open and starts
// writing when the test answers 'g'.
TEST_CHILD_ROLE(EveryOtherKeyWriter) {
  return InsertEveryOtherKey(args.at(0), std::stoi(args.at(1)),
                             [&] { return test.Send('R') && test.Receive() == 'g'; });
}

// Two processes write the same table at once; each write sees the other's.
TEST(ConcurrentWriters, TwoProcessesInsertIntoOneTable) {
  testing_support::TempDir dir;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(), &t).ok());
  }
  testing_support::RoleProcess other("EveryOtherKeyWriter", {dir.path(), "1"});
  // Both have the table open before either writes, then both write at once.
  const int mine = InsertEveryOtherKey(dir.path(), 2, [&] {
    return other.channel().Receive() == 'R' && other.channel().Send('g');
  });
  const testing_support::ChildResult theirs = other.Wait();
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(theirs.exit_code, 0) << theirs.err;
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
  std::string error;
  Model m = Read(dir.path(), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(m.size(), 600u);
}

}  // namespace

namespace {

// Args: the folder. Inserts keys 2 to 399.
TEST_CHILD_ROLE(RowsAfterTheFirst) {
  std::unique_ptr<px::Table> t;
  if (!px::Table::Open(args.at(0), "t.db", px::OpenMode::kWrite, &t).ok()) return 1;
  for (int i = 2; i < 400; ++i) {
    px::RecordId id;
    if (!t->Insert({Value::Int(i), Value::Bytes("p"), Value::Bytes("q"), Value::Null()}, &id).ok()) return 2;
  }
  return 0;
}

// A search sees what another process wrote after this one loaded the index.
TEST(ConcurrentWriters, SearchesSeeAnotherProcessesRows) {
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> reader;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(), &t).ok());
    px::RecordId id;
    ASSERT_TRUE(t->Insert({Value::Int(1), Value::Bytes("p"), Value::Bytes("q"), Value::Null()}, &id).ok());
  }
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &reader).ok());
  uint64_t n = 9;
  ASSERT_TRUE(reader->CountKey({Value::Int(500)}, &n).ok());
  EXPECT_EQ(n, 0u);
  const testing_support::ChildResult writer = testing_support::RunRole("RowsAfterTheFirst", {dir.path()});
  ASSERT_EQ(writer.exit_code, 0) << writer.err;
  ASSERT_TRUE(reader->CountKey({Value::Int(300)}, &n).ok());
  EXPECT_EQ(n, 1u);
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(reader->SeekKey({Value::Int(399)}, &id, &found).ok());
  EXPECT_TRUE(found);
  int rows = 0;
  ASSERT_TRUE(reader->Scan([&](const std::string&) {
                ++rows;
                return px::Status::OK();
              }).ok());
  EXPECT_EQ(rows, 399);
}

}  // namespace
