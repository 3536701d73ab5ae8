// A stop at any write of rows that hold a small memo (a shared block) and a large one (blocks of
// its own), inserted and updated, their values written from memory or copied from another
// table's memo file: the table reads back as the writes before the stop left it (or with the
// stopped row whole), takes the next insert, and checks sound. A row's small values are stored
// before its large ones, so a new shared block and the large value's header go out together.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/memo_source.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;

px::NewTableSpec TwoMemoSpec(uint8_t kib = 1) {
  px::NewTableSpec s;
  auto f = px::MakeField;
  s.fields = {f("Id", px::FieldType::kLong, 4), f("Pad", px::FieldType::kAlpha, 150),
              f("Big", px::FieldType::kMemo, 20), f("Small", px::FieldType::kMemo, 20)};
  s.key_fields = 1;
  s.block_kib = kib;
  return s;
}

struct Op { bool insert; int id; std::string big, small; };
using Model = std::map<int, std::pair<std::string, std::string>>;

std::vector<Op> Operations() {
  std::mt19937 rng(11);
  std::vector<Op> ops;
  std::vector<int> live;
  const std::vector<size_t> lens = {0, 5, 300, 1500, 2048, 2049, 3000, 9000};
  for (int i = 0; i < 50; ++i) {
    const int id = int(rng() % 1000);
    std::string big(lens[rng() % lens.size()], char('a' + i % 26));
    std::string small(lens[rng() % 5], char('A' + i % 26));
    if (i < 35 || live.empty()) {
      if (std::find(live.begin(), live.end(), id) != live.end()) continue;
      ops.push_back({true, id, big, small});
      live.push_back(id);
    } else {
      ops.push_back({false, live[rng() % live.size()], big + "u", small + "u"});
    }
  }
  return ops;
}

using testing_support::MemoOrigins;
using testing_support::MemoValueOf;

px::Status Apply(px::Table& t, const Op& op, const MemoOrigins* o) {
  px::Row row{Value::Int(op.id), Value::Bytes("p"), MemoValueOf(op.big, o), MemoValueOf(op.small, o)};
  px::RecordId id;
  if (op.insert) return t.Insert(row, &id);
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(op.id)}, &id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound);
  px::RecordId nid;
  return t.Update(id, row, &nid);
}

Model ReadBack(const std::string& dir, std::string* error) {
  Model m;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
      m[int(r[0].integer)] = {r[2].bytes, r[3].bytes};
      return px::Status::OK();
    });
  if (!s.ok()) *error = s.text();
  return m;
}

class TwoMemoStop : public testing::TestWithParam<bool> {};

TEST_P(TwoMemoStop, TableStaysSound) {
  const std::vector<Op> ops = Operations();
  testing_support::TempDir sdir;
  std::unique_ptr<px::Table> src;
  MemoOrigins origins;
  if (GetParam()) {
    std::vector<std::string> texts;
    for (const Op& op : ops) {
      texts.push_back(op.big);
      texts.push_back(op.small);
    }
    ASSERT_NO_FATAL_FAILURE(testing_support::MakeMemoSource(sdir.path(), texts, &src, &origins));
  }
  const MemoOrigins* from = GetParam() ? &origins : nullptr;
  int checked = 0;
  for (long stop = 0; stop < 20000; ++stop) {
    testing_support::TempDir dir;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", TwoMemoSpec(), &t).ok());
    Model committed;
    const Op* failed = nullptr;
    px::SetWriteBudgetForTesting(stop);
    for (const Op& op : ops) {
      if (!Apply(*t, op, from).ok()) { failed = &op; break; }
      committed[op.id] = {op.big, op.small};
    }
    px::SetWriteBudgetForTesting(-1);
    t.reset();
    if (!failed) break;
    std::string error;
    Model got = ReadBack(dir.path(), &error);
    ASSERT_EQ(error, "") << "stop " << stop;
    Model with = committed;
    with[failed->id] = {failed->big, failed->small};
    ASSERT_TRUE(got == committed || got == with) << "stop " << stop;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    px::RecordId id;
    px::Status s = t->Insert({Value::Int(5000), Value::Bytes("a"), Value::Bytes(std::string(7000, 'z')), Value::Bytes(std::string(700, 'y'))}, &id);
    ASSERT_TRUE(s.ok()) << s.text() << " stop " << stop;
    t.reset();
    ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db", true), "") << "stop " << stop;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}
INSTANTIATE_TEST_SUITE_P(FromMemoryOrCopied, TwoMemoStop, testing::Values(false, true));

}  // namespace
