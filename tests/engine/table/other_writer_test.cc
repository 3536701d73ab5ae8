// A table object sees another writer's changes whole: whatever it had read or loaded before,
// its next lookup, scan, walk or write starts from the files as they are now. Another writer is
// a second object in this process or another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/check/verify.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/child_role.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;

// Nine records a 1 KiB block: the first insert by the other writer splits the only block.
px::NewTableSpec Spec() {
  px::NewTableSpec s;
  s.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Pad", px::FieldType::kAlpha, 100)};
  s.key_fields = 1;
  s.block_kib = 1;
  return s;
}

px::Status InsertKeys(px::Table& t, const std::vector<int>& keys) {
  for (int k : keys) {
    px::RecordId id;
    PX_RETURN_IF_ERROR(t.Insert({Value::Int(k), Value::Bytes("r" + std::to_string(k))}, &id));
  }
  return px::Status::OK();
}

std::vector<int> ScanKeys(px::Table& t, px::Status* s) {
  std::vector<int> keys;
  *s = t.Scan([&](const std::string& raw) {
    px::Row r;
    PX_RETURN_IF_ERROR(t.DecodeRow(raw, false, &r));
    keys.push_back(int(r[0].integer));
    return px::Status::OK();
  });
  return keys;
}

std::vector<int> WalkKeys(px::Table& t, px::Status* s) {
  std::vector<int> keys;
  px::RecordId id;
  bool found = false;
  *s = t.First(&id, &found);
  while (s->ok() && found) {
    std::string raw;
    *s = t.ReadRecord(id, &raw);
    if (!s->ok()) break;
    px::Row r;
    *s = t.DecodeRow(raw, false, &r);
    keys.push_back(int(r[0].integer));
    *s = t.Next(&id, &found);
  }
  return keys;
}

struct Prime {
  const char* what;
  std::function<void(px::Table&)> run;
};

// What the first object did before the other writer wrote.
const std::vector<Prime>& Primes() {
  static const std::vector<Prime> p = {
      {"nothing", [](px::Table&) {}},
      {"count (index loaded)",
       [](px::Table& t) {
         uint64_t n = 0;
         ASSERT_TRUE(t.CountKey({Value::Int(10)}, &n).ok());
       }},
      {"scan", [](px::Table& t) {
         px::Status s;
         ScanKeys(t, &s);
         ASSERT_TRUE(s.ok());
       }},
      {"walk to the end", [](px::Table& t) {
         px::Status s;
         WalkKeys(t, &s);
         ASSERT_TRUE(s.ok());
       }},
  };
  return p;
}

enum class Writer { kSecondObject, kOtherProcess };

const std::vector<int> kTheirs = {55, 56, 57};

// The other writer in another process (args: the folder).
TEST_CHILD_ROLE(InsertTheirKeys) {
  std::unique_ptr<px::Table> b;
  if (!px::Table::Open(args.at(0), "t.db", px::OpenMode::kWrite, &b).ok()) return 1;
  return InsertKeys(*b, kTheirs).ok() ? 0 : 2;
}

TEST(OtherWriter, LookupsScansWalksAndWritesSeeItsChangesWhole) {
  for (Writer writer : {Writer::kSecondObject, Writer::kOtherProcess}) {
    for (const Prime& prime : Primes()) {
      SCOPED_TRACE(std::string(prime.what) + (writer == Writer::kOtherProcess ? ", other process" : ", second object"));
      testing_support::TempDir dir;
      {
        std::unique_ptr<px::Table> t;
        ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(), &t).ok());
        ASSERT_TRUE(InsertKeys(*t, {10, 20, 30, 40, 50, 60, 70, 80, 90}).ok());
      }
      std::unique_ptr<px::Table> a;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &a).ok());
      prime.run(*a);
      if (writer == Writer::kSecondObject) {
        std::unique_ptr<px::Table> b;
        ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &b).ok());
        ASSERT_TRUE(InsertKeys(*b, kTheirs).ok());
      } else {
        const testing_support::ChildResult r = testing_support::RunRole("InsertTheirKeys", {dir.path()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
      }
      const std::vector<int> all = {10, 20, 30, 40, 50, 55, 56, 57, 60, 70, 80, 90};
      px::Status s;
      EXPECT_EQ(ScanKeys(*a, &s), all);
      EXPECT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(WalkKeys(*a, &s), all);
      EXPECT_TRUE(s.ok()) << s.text();
      for (int k : all) {
        uint64_t n = 0;
        s = a->CountKey({Value::Int(k)}, &n);
        EXPECT_TRUE(s.ok()) << s.text();
        EXPECT_EQ(n, 1u) << "key " << k;
      }
      // Writes go by the index as the other writer left it: in key order, duplicates refused.
      EXPECT_TRUE(InsertKeys(*a, {58}).ok());
      EXPECT_EQ(InsertKeys(*a, {56}).code(), px::kKeyViolation);
      a.reset();
      EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
      std::unique_ptr<px::Table> c;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &c).ok());
      std::vector<int> want = all;
      want.insert(want.begin() + 8, 58);
      EXPECT_EQ(ScanKeys(*c, &s), want);
    }
  }
}

// A writer that finds the table lock held gives up after a bounded wait, naming the table.
TEST(OtherWriter, AWriterWaitsForTheTableLockOnlySoLong) {
  testing_support::TempDir dir;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(), &t).ok());
    ASSERT_TRUE(InsertKeys(*t, {1, 2}).ok());
  }
  std::unique_ptr<px::Table> reader, writer;
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &reader).ok());
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &writer).ok());
  px::SetTableLockTimeoutForTesting(300);
  px::Status during;
  // The reader's scan holds the table lock while its callback runs.
  ASSERT_TRUE(reader->Scan([&](const std::string&) {
                    if (during.ok()) during = InsertKeys(*writer, {3});
                    return px::Status::OK();
                  }).ok());
  px::SetTableLockTimeoutForTesting(-1);
  EXPECT_EQ(during.code(), px::kTableBusy);
  EXPECT_NE(during.text().find("t.db"), std::string::npos) << during.text();
  // Nothing was written, so the writer is still usable once the lock is free.
  EXPECT_TRUE(InsertKeys(*writer, {3}).ok());
}

}  // namespace

namespace {

// In an unkeyed table a record is known by its place and its bytes: when another writer changed
// the record there since it was read, an update or deletion by the old bytes finds nothing and
// changes nothing.
TEST(OtherWriter, UnkeyedRecordChangedSinceItWasReadIsNotWritten) {
  testing_support::TempDir dir;
  px::NewTableSpec spec = Spec();
  spec.key_fields = 0;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
    ASSERT_TRUE(InsertKeys(*t, {1, 2, 3}).ok());
  }
  std::unique_ptr<px::Table> a, b;
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &a).ok());
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &b).ok());
  px::RecordId id, nid;
  bool found = false;
  ASSERT_TRUE(a->First(&id, &found).ok());
  ASSERT_TRUE(a->Next(&id, &found).ok());
  std::string read;
  ASSERT_TRUE(a->ReadRecord(id, &read).ok());
  ASSERT_TRUE(b->Update(id, {Value::Int(20), Value::Bytes("theirs")}, &nid).ok());
  EXPECT_EQ(a->Update(id, {Value::Int(2), Value::Bytes("mine")}, &nid, &read).code(), px::kRecordNotFound);
  EXPECT_EQ(a->Delete(id, &read).code(), px::kRecordNotFound);
  px::Status s;
  EXPECT_EQ(ScanKeys(*a, &s), (std::vector<int>{1, 20, 3}));
  // With the bytes as they are now, the update goes through.
  ASSERT_TRUE(a->ReadRecord(id, &read).ok());
  EXPECT_TRUE(a->Update(id, {Value::Int(2), Value::Bytes("mine")}, &nid, &read).ok());
  EXPECT_EQ(ScanKeys(*a, &s), (std::vector<int>{1, 2, 3}));
}

}  // namespace

namespace {

px::Status UpdateKey(px::Table& t, int key, const std::string& pad) {
  px::RecordId id, nid;
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(key)}, &id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound, {"key " + std::to_string(key)});
  return t.Update(id, {Value::Int(key), Value::Bytes(pad)}, &nid);
}

// The other writer stopped at each of its writes of an insert or an update (its stamps note
// left, the header unchanged, ...) after the first object had written: that object's next
// insert and update succeed from the files as the stop left them, and the table ends sound
// with no note beside it.
TEST(OtherWriter, AnotherObjectStoppedAtAnyWriteLeavesTheTableWritable) {
  struct Step {
    const char* what;
    std::function<px::Status(px::Table&)> run;
  };
  const Step steps[] = {
      {"insert", [](px::Table& t) { return InsertKeys(t, {55}); }},
      {"update", [](px::Table& t) { return UpdateKey(t, 20, "theirs"); }},
  };
  for (const Step& step : steps) {
    bool ran_whole = false;
    int unmarked = 0;  // stops that left the header as it was and no stamps note
    for (long budget = 0; !ran_whole && budget < 200; ++budget) {
      SCOPED_TRACE(std::string(step.what) + " stopped after " + std::to_string(budget) + " writes");
      testing_support::TempDir dir;
      {
        std::unique_ptr<px::Table> t;
        ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", Spec(), &t).ok());
        ASSERT_TRUE(InsertKeys(*t, {10, 20, 30}).ok());
      }
      std::unique_ptr<px::Table> a, b;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &a).ok());
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &b).ok());
      ASSERT_TRUE(InsertKeys(*b, {45}).ok());
      // The first object's snapshot is the files as they stand before the stopped write.
      ASSERT_TRUE(InsertKeys(*a, {40}).ok());
      const std::string header_before = testing_support::ReadFileBytes(dir.path() + "/t.db").substr(0, 0x58);
      px::SetWriteBudgetForTesting(budget);
      const px::Status theirs = step.run(*b);
      px::SetWriteBudgetForTesting(-1);
      ran_whole = theirs.ok();
      const bool marked = px::FileExists(dir.path() + "/t.db.stamps") ||
                          testing_support::ReadFileBytes(dir.path() + "/t.db").substr(0, 0x58) != header_before;
      unmarked += !marked && !ran_whole;
      b.reset();
      px::Status s = InsertKeys(*a, {60});
      EXPECT_TRUE(s.ok()) << s.text();
      s = UpdateKey(*a, 30, "mine");
      EXPECT_TRUE(s.ok()) << s.text();
      s = InsertKeys(*a, {70});
      EXPECT_TRUE(s.ok()) << s.text();
      a.reset();
      EXPECT_FALSE(px::FileExists(dir.path() + "/t.db.stamps"));
      // Also a stop after a data block and before the header and the note: the guard file the
      // stopped hold leaves sends the first object back to the files, so that its counters and
      // its .PX do not stay one write behind the chain.
      EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "") << (marked ? "marked" : "unmarked");
      std::unique_ptr<px::Table> c;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &c).ok());
      std::vector<int> keys = ScanKeys(*c, &s);
      ASSERT_TRUE(s.ok()) << s.text();
      // Their insert is there when it returned, and may be when the stop came after its block.
      std::vector<int> want = {10, 20, 30, 40, 45, 60, 70};
      if (std::find(keys.begin(), keys.end(), 55) != keys.end() || (theirs.ok() && std::string(step.what) == "insert"))
        want = {10, 20, 30, 40, 45, 55, 60, 70};
      EXPECT_EQ(keys, want);
      px::RecordId id;
      bool found = false;
      std::string raw;
      ASSERT_TRUE(c->SeekKey({Value::Int(30)}, &id, &found, &raw).ok());
      ASSERT_TRUE(found);
      px::Row r;
      ASSERT_TRUE(c->DecodeRow(raw, false, &r).ok());
      EXPECT_EQ(r[1].bytes, "mine");
    }
    EXPECT_TRUE(ran_whole);
    EXPECT_GT(unmarked, 0) << step.what;
  }
}

}  // namespace
