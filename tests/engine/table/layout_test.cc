// Layouts at the edges of what a block holds, and writes that change what a record is known by:
// one record a block, index blocks too small for a tree, keys that move, automatic keys moved
// by hand, and family files that differ only in letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "engine/format/header.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::FieldType;
using px::Value;
const auto F = px::MakeField;

std::map<int, std::string> ReadAll(const std::string& dir, std::string* error) {
  std::map<int, std::string> m;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
      m[int(r[0].integer)] = r.back().bytes;
      return px::Status::OK();
    });
  if (!s.ok()) *error = s.text();
  return m;
}

// Records of about 800 bytes in 1 KiB blocks: every block holds one record, so every insert
// between two records is an insert between two full blocks.
TEST(OneRecordABlock, InsertsInAnyOrderKeepTheTableSound) {
  px::NewTableSpec spec;
  spec.fields = {F("Id", FieldType::kLong, 4), F("A", FieldType::kAlpha, 255), F("B", FieldType::kAlpha, 255),
                 F("C", FieldType::kAlpha, 255), F("Xml", FieldType::kMemo, 20)};
  spec.key_fields = 1;
  spec.block_kib = 1;
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
  std::vector<int> keys;
  for (int i = 0; i < 120; ++i) keys.push_back(i * 10);
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::map<int, std::string> model;
  for (int k : keys) {
    px::RecordId id;
    const std::string memo(size_t(k % 3000), 'm');
    px::Status s = t->Insert({Value::Int(k), Value::Bytes("a"), Value::Bytes("b"), Value::Bytes("c"),
                              memo.empty() ? Value::Null() : Value::Bytes(memo)},
                             &id);
    ASSERT_TRUE(s.ok()) << "insert " << k << ": " << s.text();
    model[k] = memo;
  }
  t.reset();
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
  std::string error;
  EXPECT_EQ(ReadAll(dir.path(), &error), model);
  EXPECT_EQ(error, "");
}

// Index entries that do not fit an index block three times cannot make a tree: refused before
// any file is made, and refused at open for a table whose header says so.
TEST(IndexLayout, KeysTooLongForTheirBlocksAreRefused) {
  struct Case {
    const char* what;
    std::vector<px::Field> fields;
    int key_fields;
    int block_kib;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"two 254-byte keys in 1 KiB", {F("A", FieldType::kAlpha, 254), F("B", FieldType::kAlpha, 254)}, 2, 1, false},
      {"a 340-byte key in 1 KiB (two entries of 346)",
       {F("A", FieldType::kAlpha, 255), F("B", FieldType::kAlpha, 85)}, 2, 1, false},
      {"a 333-byte key in 1 KiB (three entries of 339)",
       {F("A", FieldType::kAlpha, 255), F("B", FieldType::kAlpha, 78)}, 2, 1, true},
      {"a 255-byte key and a number in 1 KiB", {F("A", FieldType::kAlpha, 255), F("N", FieldType::kLong, 4)}, 1, 1, true},
      {"two 254-byte keys in 2 KiB", {F("A", FieldType::kAlpha, 254), F("B", FieldType::kAlpha, 254)}, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    px::NewTableSpec spec;
    spec.fields = c.fields;
    spec.key_fields = c.key_fields;
    spec.block_kib = uint8_t(c.block_kib);
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Create(dir.path(), "t.db", spec, &t);
    EXPECT_EQ(s.ok(), c.ok) << s.text();
    if (!c.ok) {
      EXPECT_EQ(s.code(), px::kNotSupported);
      std::vector<std::string> names;
      ASSERT_TRUE(px::ListDirectory(dir.path(), &names).ok());
      EXPECT_TRUE(names.empty()) << names.size() << " files made";
      continue;
    }
    for (int i = 0; i < 40; ++i) {
      px::RecordId id;
      px::Row row(c.fields.size(), Value::Null());
      row[0] = Value::Bytes("k" + std::to_string(1000 + i));
      if (c.fields[1].type == FieldType::kLong) row[1] = Value::Int(i);
      ASSERT_TRUE(t->Insert(row, &id).ok()) << i;
    }
    t.reset();
    EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db"), "");
  }
  // A table made with 4 KiB blocks whose header is changed to 1 KiB: refused at open.
  testing_support::TempDir dir;
  px::NewTableSpec spec;
  spec.fields = {F("A", FieldType::kAlpha, 254), F("B", FieldType::kAlpha, 254)};
  spec.key_fields = 2;
  spec.block_kib = 4;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
  }
  std::string bytes = testing_support::ReadFileBytes(dir.file("t.db"));
  bytes[px::hdr::kBlockKiB] = 1;
  testing_support::WriteFileBytes(dir.file("t.db"), bytes);
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t);
  EXPECT_EQ(s.code(), px::kNotSupported) << s.text();
}

px::NewTableSpec SmallSpec() {
  px::NewTableSpec s;
  s.fields = {F("Id", FieldType::kLong, 4), F("Pad", FieldType::kAlpha, 100), F("Xml", FieldType::kMemo, 20)};
  s.key_fields = 1;
  s.block_kib = 1;
  return s;
}

// A key change inserts the record under its new key before it removes the old one: a stop at
// any write leaves the old record or the new one (each with its memo), never neither.
TEST(KeyChange, AStopAtAnyWriteKeepsTheOldOrTheNewRecord) {
  const std::string memo(6000, 'x');
  int stops = 0;
  for (long budget = 0; budget < 100; ++budget) {
    testing_support::TempDir dir;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", SmallSpec(), &t).ok());
    for (int k = 10; k <= 90; k += 10) {
      px::RecordId id;
      ASSERT_TRUE(t->Insert({Value::Int(k), Value::Bytes("p"), Value::Bytes(memo + std::to_string(k))}, &id).ok());
    }
    px::RecordId id, nid;
    bool found = false;
    ASSERT_TRUE(t->SeekKey({Value::Int(20)}, &id, &found).ok());
    px::Row row;
    std::string raw;
    ASSERT_TRUE(t->ReadRecord(id, &raw).ok());
    ASSERT_TRUE(t->DecodeRow(raw, false, &row).ok());
    row[0] = Value::Int(95);  // the memo is kept as it is
    px::SetWriteBudgetForTesting(budget);
    px::Status s = t->Update(id, row, &nid);
    px::SetWriteBudgetForTesting(-1);
    t.reset();
    std::string error;
    std::map<int, std::string> got = ReadAll(dir.path(), &error);
    ASSERT_EQ(error, "") << "budget " << budget;
    const bool has_old = got.count(20) != 0, has_new = got.count(95) != 0;
    ASSERT_TRUE(has_old || has_new) << "budget " << budget;
    if (has_old) {
      EXPECT_EQ(got[20], memo + "20");
    }
    if (has_new) {
      EXPECT_EQ(got[95], memo + "20");
    }
    EXPECT_EQ(got.size(), 9u + (has_old && has_new ? 1 : 0));
    // The next write sets right what lags the chain (counters, the index).
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    ASSERT_TRUE(t->Insert({Value::Int(1), Value::Bytes("after"), Value::Null()}, &id).ok()) << "budget " << budget;
    t.reset();
    EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db", /*after_stop=*/true), "") << "budget " << budget;
    if (s.ok()) {
      EXPECT_FALSE(has_old);
      break;
    }
    ++stops;
  }
  EXPECT_GT(stops, 5);
}

// An automatic key moved above the table's counter by an update carries the counter with it.
TEST(AutoIncrement, AKeyMovedAboveTheCounterAdvancesIt) {
  px::NewTableSpec spec;
  spec.fields = {F("Id", FieldType::kAutoIncrement, 4), F("Name", FieldType::kAlpha, 20)};
  spec.key_fields = 1;
  spec.block_kib = 2;
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
  px::RecordId id, nid;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(t->Insert({Value::Null(), Value::Bytes(name)}, &id).ok());
  bool found = false;
  ASSERT_TRUE(t->SeekKey({Value::Int(2)}, &id, &found).ok());
  ASSERT_TRUE(found);
  ASSERT_TRUE(t->Update(id, {Value::Int(40), Value::Bytes("b")}, &nid).ok());
  EXPECT_EQ(t->header().auto_increment, 40u);
  t.reset();
  ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
  ASSERT_TRUE(t->Insert({Value::Null(), Value::Bytes("d")}, &id).ok());
  std::string raw;
  ASSERT_TRUE(t->ReadRecord(id, &raw).ok());
  px::Row row;
  ASSERT_TRUE(t->DecodeRow(raw, false, &row).ok());
  EXPECT_EQ(row[0].integer, 41);
}

// Two family files whose names differ only in letter case: whichever name is asked for, the
// open fails and names both (one would take the other's companions).
TEST(LetterCase, TwinsAreAnErrorEvenForAnExactName) {
  testing_support::TempDir dir;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", SmallSpec(), &t).ok());
  }
  testing_support::WriteFileBytes(dir.file("T.DB"), testing_support::ReadFileBytes(dir.file("t.db")));
  int twins = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    twins += px::EqualsIgnoreCase(e.path().filename().string(), "t.db");
  // Where names are compared without case (Windows), the second write replaced the first file.
  if (twins < 2) GTEST_SKIP() << "two names that differ only in letter case cannot both exist here";
  for (const char* name : {"t.db", "T.DB", "t.DB"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Open(dir.path(), name, px::OpenMode::kRead, &t);
    EXPECT_EQ(s.code(), px::kInvalidFileName) << s.text();
    EXPECT_NE(s.text().find("t.db"), std::string::npos) << s.text();
    EXPECT_NE(s.text().find("T.DB"), std::string::npos) << s.text();
  }
}

}  // namespace
