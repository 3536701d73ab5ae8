// A stop at any write of a sequence that is all splits: rows that fill a block or a good part of
// it, in blocks of every size, inserted in ascending, descending and random key order, a run of
// them deleted (blocks onto the free list) and new keys inserted among the rest (blocks taken
// off it again, then added at the file's end). After each stop the table reads as before or
// after the write cut off, the rebuild keeps each of those rows once, pxlib reads it, and it
// takes further writes; once every row is deleted again, nothing a stop left behind comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <initializer_list>
#include <set>

#include "engine/check/rebuild.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;
using Keys = std::set<int>;

enum class Order { kAscending, kDescending, kRandom };

struct SplitCase {
  int block_kib;
  int per_block;  // records a block holds
  Order order;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.block_kib << "KiB-" << c.per_block << "-a-block-"
      << (c.order == Order::kAscending ? "ascending" : c.order == Order::kDescending ? "descending" : "random");
}

constexpr int kMemoLeader = 10;
constexpr int kKeyAfter = 100000;  // the row written after a stop

// Id (the key), Alpha fields of up to 255 bytes that make the record as large as `per_block`
// records a block allow, and a memo.
px::NewTableSpec Spec(const SplitCase& c) {
  px::NewTableSpec s;
  s.block_kib = uint8_t(c.block_kib);
  s.key_fields = 1;
  const int bs = c.block_kib * 1024;
  const int record = (bs - 6) / c.per_block;
  s.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Xml", px::FieldType::kMemo, kMemoLeader + 10)};
  int left = record - 4 - (kMemoLeader + 10);
  for (int i = 0; left > 0; ++i) {
    const int n = std::min(left, 255);
    s.fields.push_back(px::MakeField("P" + std::to_string(i), px::FieldType::kAlpha, n));
    left -= n;
  }
  return s;
}

px::Row RowOf(const px::NewTableSpec& s, int key) {
  px::Row r{Value::Int(key), Value::Bytes(std::string(size_t(key % 3 == 0 ? 40 : 3), char('a' + key % 26)))};
  for (size_t i = 2; i < s.fields.size(); ++i) r.push_back(Value::Bytes(("k" + std::to_string(key)).substr(0, s.fields[i].size)));
  return r;
}

struct Op {
  bool insert;
  int key;
};

// 18 even keys in the case's order, 8 of them (a run of neighbours) deleted, 10 odd keys among
// what is left.
std::vector<Op> Ops(Order order) {
  std::vector<int> keys;
  for (int i = 0; i < 18; ++i) keys.push_back(2 * i + 2);
  if (order == Order::kDescending) std::reverse(keys.begin(), keys.end());
  if (order == Order::kRandom) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  std::vector<Op> ops;
  for (int k : keys) ops.push_back({true, k});
  for (int k = 10; k <= 24; k += 2) ops.push_back({false, k});
  for (int k : {11, 13, 25, 27, 1, 37, 39, 15, 29, 31}) ops.push_back({true, k});
  return ops;
}

px::Status Apply(px::Table& t, const px::NewTableSpec& s, const Op& op) {
  px::RecordId id;
  if (op.insert) return t.Insert(RowOf(s, op.key), &id);
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(op.key)}, &id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound);
  return t.Delete(id);
}

void ApplyToKeys(Keys& k, const Op& op) {
  if (op.insert)
    k.insert(op.key);
  else
    k.erase(op.key);
}

// The keys of dir/t.db, each row's values checked against the row written with that key;
// *error says what did not read or did not match.
Keys KeysOf(const std::string& dir, const px::NewTableSpec& s, std::string* error) {
  Keys keys;
  std::unique_ptr<px::Table> t;
  px::Status st = px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t);
  if (st.ok())
    st = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
      const int key = int(r[0].integer);
      const px::Row want = RowOf(s, key);
      for (size_t i = 1; i < want.size(); ++i)
        if (r[i].bytes != want[i].bytes) *error += "row " + std::to_string(key) + " field " + std::to_string(i) + " differs; ";
      if (!keys.insert(key).second) *error += "row " + std::to_string(key) + " twice; ";
      return px::Status::OK();
    });
  if (!st.ok()) *error += st.text();
  return keys;
}

std::string Text(const Keys& k) {
  std::string out;
  for (int v : k) out += std::to_string(v) + " ";
  return out;
}

// Rebuilds a copy of dir/t.db into a folder of its own; the keys the new table holds.
Keys RebuiltKeys(const std::string& dir, const px::NewTableSpec& s, std::string* error) {
  testing_support::TempDir copy, into;
  testing_support::CopyFamily(dir, "t", copy.path());
  px::RebuildOptions o;
  o.into_dir = into.path();
  px::RebuildResult r;
  px::Status st = px::RebuildTable(copy.file("t.db"), o, &r);
  if (!st.ok()) {
    *error = "rebuild: " + st.text();
    return {};
  }
  if (!r.scan.conflicts.empty()) *error += "rebuild reports two rows with key " + r.KeyText(r.scan.conflicts[0].key) + "; ";
  if (r.lost()) *error += "rebuild reports losses; ";
  return KeysOf(into.path(), s, error);
}

class SplitStops : public testing::TestWithParam<SplitCase> {};

// The stops of the sequence, checked as the file header says; with `then_delete_all`, every row
// the stop left is deleted afterwards and the table rebuilt.
void CheckEveryStop(const SplitCase& c, bool then_delete_all) {
  const px::NewTableSpec spec = Spec(c);
  const std::vector<Op> ops = Ops(c.order);
  int checked = 0;
  for (long stop = 0; stop < 5000; ++stop) {
    testing_support::TempDir dir;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
    Keys committed;
    const Op* failed = nullptr;
    px::SetWriteBudgetForTesting(stop);
    for (const Op& op : ops) {
      if (!Apply(*t, spec, op).ok()) {
        failed = &op;
        break;
      }
      ApplyToKeys(committed, op);
    }
    px::SetWriteBudgetForTesting(-1);
    t.reset();
    if (!failed) break;
    const std::string at = "stop after " + std::to_string(stop) + " writes";
    Keys with = committed;
    ApplyToKeys(with, *failed);

    std::string error;
    const Keys got = KeysOf(dir.path(), spec, &error);
    ASSERT_EQ(error, "") << at;
    ASSERT_TRUE(got == committed || got == with) << at << ": " << Text(got);
    const Keys rebuilt = RebuiltKeys(dir.path(), spec, &error);
    EXPECT_EQ(error, "") << at;
    EXPECT_TRUE(rebuilt == committed || rebuilt == with) << at << ": rebuilt " << Text(rebuilt) << " read " << Text(got);

    // Further writes, then pxlib reads what our engine reads.
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok()) << at;
    px::RecordId id;
    px::Status s = t->Insert(RowOf(spec, kKeyAfter), &id);
    ASSERT_TRUE(s.ok()) << at << ": " << s.text();
    t.reset();
    EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db", /*after_stop=*/true), "") << at;
    Keys now = got;
    now.insert(kKeyAfter);
    EXPECT_EQ(KeysOf(dir.path(), spec, &error), now) << at;
    if (testing_support::kPxlibBuilt) {
      std::vector<std::string> lines;
      EXPECT_EQ(testing_support::ReadWithPxlib(dir.file("t.db"), &lines, dir.file("t.PX")), "") << at;
      EXPECT_EQ(lines.size(), now.size()) << at;
    }

    if (!then_delete_all) {
      if (testing::Test::HasFailure()) return;
      ++checked;
      continue;
    }
    // Every row deleted but one: what the stop left off the chain does not come back.
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok()) << at;
    for (int k : got) ASSERT_TRUE(Apply(*t, spec, {false, k}).ok()) << at << ": delete " << k;
    t.reset();
    // (The structure check may now call a block the stop left with its one new record "lost":
    // the deletions unlinked the neighbour that told it apart.)
    EXPECT_EQ(RebuiltKeys(dir.path(), spec, &error), Keys{kKeyAfter}) << at;
    EXPECT_EQ(error, "") << at;
    if (testing::Test::HasFailure()) return;
    ++checked;
  }
  testing::Test::RecordProperty("stops_checked", checked);
  EXPECT_GT(checked, 50);
}

TEST_P(SplitStops, EveryStopKeepsRowsOnce) { CheckEveryStop(GetParam(), false); }

// A stop between a split's new block and the old block giving up its records leaves a block on
// neither the chain nor the free list holding copies of them. Once those rows are deleted, a
// rebuild would take the copies for lost rows and bring them back, their memos freed by the
// deletion, unless the next write took that block back.
TEST_P(SplitStops, DeletedRowsStayDeletedAfterARebuild) { CheckEveryStop(GetParam(), true); }

std::vector<SplitCase> Cases() {
  std::vector<SplitCase> out;
#ifdef _WIN32
  // Under Wine every file call costs many times what it costs on Linux: the Windows suite takes
  // the 4 KiB cases in random order, which put its file layer (and its write guard) through the
  // same writes; the logic the block size and the order change is the same on both systems and
  // runs in every size and order in the Linux suite.
  const std::initializer_list<int> sizes = {4};
  const std::initializer_list<Order> orders = {Order::kRandom};
#else
  const std::initializer_list<int> sizes = {1, 2, 4, 8, 16, 32};
  const std::initializer_list<Order> orders = {Order::kAscending, Order::kDescending, Order::kRandom};
#endif
  for (int kib : sizes)
    for (int per : {1, 3})
      for (Order o : orders) out.push_back({kib, per, o});
  return out;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SplitStops, testing::ValuesIn(Cases()));

}  // namespace
