// Secondary indexes of real tables: walked in their order, searched and counted, checked against
// their tables, and kept entry for entry in step with the table on inserts, changes and deletions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "engine/format/coding.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Sample(const std::string& rel) { return (fs::path(SAMPLES_DIR) / rel).string(); }
// The KsmProj folder is taken as the sign that the sample folder is present.
bool HaveSamples() { return fs::exists(fs::path(SAMPLES_DIR) / "KsmProj"); }

// A failing ListIndexes is reported as a test failure, and whatever it filled in is still
// returned.
std::vector<px::IndexDescription> Indexes(px::Table& t) {
  std::vector<px::IndexDescription> out;
  EXPECT_TRUE(px::ListIndexes(t, &out).ok());
  return out;
}

TEST(SecondaryIndexes, WalkingPayInEachIndexYieldsEveryRecordOnceInOrder) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample folder";
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(Sample("KsmProj"), "pay.DB", px::OpenMode::kRead, &t).ok());
  int walked = 0;
  for (const auto& d : Indexes(*t)) {
    if (d.primary) continue;
    std::unique_ptr<px::SecondaryIndex> idx;
    px::Status s = px::SecondaryIndex::Open(*t, d, false, &idx);
    ASSERT_TRUE(s.ok()) << s.text();
    // Holds the (block, index) pair of each record reached, so that an entry leading to an already
    // reached record is caught.
    std::set<std::pair<uint16_t, int>> seen;
    std::string prev;
    uint64_t n = 0;
    // Walks the index's own data table in index order; each x is one index entry.
    s = idx->data().Scan([&](const std::string& x) {
      px::RecordId id;
      bool found = false;
      PX_RETURN_IF_ERROR(idx->BaseRecord(*t, x, &id, &found));
      EXPECT_TRUE(found);
      EXPECT_TRUE(seen.insert({id.block, id.index}).second) << d.name << ": a record twice";
      // The entry's index values are the record's, and entries come in index order.
      std::string raw, expect;
      PX_RETURN_IF_ERROR(t->ReadRecord(id, &raw));
      // Builds the entry the record should have and compares only the key parts, so each entry's
      // index values must be its record's and the keys must never decrease along the walk.
      PX_RETURN_IF_ERROR(idx->RecordFor(*t, raw, 0, &expect));
      EXPECT_EQ(idx->KeyOf(expect), idx->KeyOf(x));
      EXPECT_LE(prev, idx->KeyOf(x)) << d.name;
      prev = idx->KeyOf(x);
      ++n;
      return px::Status::OK();
    });
    ASSERT_TRUE(s.ok()) << s.text();
    // Entry count equal to record count, together with no record reached twice, means every record
    // is reached exactly once.
    EXPECT_EQ(n, t->record_count()) << d.name;
    EXPECT_EQ(seen.size(), t->record_count()) << d.name;
    std::string diff;
    ASSERT_TRUE(idx->Verify(*t, &diff).ok());
    EXPECT_EQ(diff, "") << d.name;
    ++walked;
  }
  // pay.DB has five secondary indexes, and each must have been walked.
  EXPECT_EQ(walked, 5);
}

TEST(SecondaryIndexes, SeekAndCountThroughAnIndex) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample folder";
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(Sample("RADStudio10.4Demos"), "orders.db", px::OpenMode::kRead, &t).ok());
  // The expected counts per CustNo value come from a full scan of the table itself.
  const int cust = t->FieldIndex("CustNo");
  std::map<double, uint64_t> want;
  ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                px::Value v = px::DecodeField(t->fields()[size_t(cust)], raw.data());
                want[v.number]++;
                return px::Status::OK();
              }).ok());
  std::unique_ptr<px::SecondaryIndex> idx;
  for (const auto& d : Indexes(*t)) {
    if (d.name == "CustNo") {
      ASSERT_TRUE(px::SecondaryIndex::Open(*t, d, false, &idx).ok());
    }
  }
  ASSERT_TRUE(idx);
  for (const auto& [value, count] : want) {
    uint64_t n = 0;
    // The index must count as many entries for each value as the scan found, and a seek for that
    // value must find one.
    ASSERT_TRUE(idx->data().CountKey({px::Value::Float(value)}, &n).ok());
    EXPECT_EQ(n, count) << value;
    px::RecordId id;
    bool found = false;
    ASSERT_TRUE(idx->data().SeekKey({px::Value::Float(value)}, &id, &found).ok());
    EXPECT_TRUE(found);
  }
  // n starts at 7, so reading 0 afterwards shows that CountKey wrote it for a value no record has.
  uint64_t n = 7;
  ASSERT_TRUE(idx->data().CountKey({px::Value::Float(-1)}, &n).ok());
  EXPECT_EQ(n, 0u);
}

// Inserts, changes and deletions on a copy; every maintained index then matches its table.
struct WriteCase {
  const char* dir;
  const char* table;
  // The status code every write must fail with; 0 means all writes are expected to succeed.
  uint16_t refusal;  // 0: writes succeed
};

// Returns "" when the table family checks out and each maintained secondary index verifies against
// its table and carries the primary index's stamp byte, otherwise the text of the first problem
// found.
std::string CheckIndexesOf(const std::string& dir, const std::string& name) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, name, px::OpenMode::kRead, &t);
  if (!s.ok()) return s.text();
  std::string r = testing_support::CheckTableFamily(dir, name);
  if (!r.empty()) return r;
  if (!t->OpenIndex().ok()) return "no index";
  const uint8_t px_stamp = t->primary_index()->header().index_stamp;
  std::vector<px::IndexDescription> list;
  px::ListIndexes(*t, &list);
  for (const auto& d : list) {
    // The primary index and indexes not kept up to date on writes are skipped.
    if (d.primary || !d.maintained) continue;
    std::unique_ptr<px::SecondaryIndex> idx;
    s = px::SecondaryIndex::Open(*t, d, false, &idx);
    if (!s.ok()) return s.text();
    std::string diff;
    s = idx->Verify(*t, &diff);
    if (!s.ok()) return s.text();
    if (!diff.empty()) return d.name + ": " + diff;
    // The byte at offset 0x2F of each secondary's data header must equal the index_stamp of the
    // primary index header.
    if (uint8_t(idx->data().header().raw[0x2F]) != px_stamp) return d.name + ": stamp copy differs from the .PX";
  }
  return "";
}

TEST(SecondaryIndexes, MaintainedOnWritesOrRefusedBeforeAnyChange) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample folder";
  const WriteCase cases[] = {
      {"RADStudio10.4Demos", "orders.db", 0},   {"RADStudio10.4Demos", "items.db", 0},
      {"RADStudio10.4Demos", "customer.db", 0}, {"RADStudio10.4Demos", "parts.db", 0},
      {"RADStudio10.4Demos", "custoly.db", 0},  {"KsmProj", "pay.DB", 0},
      {"RADStudio10.4Demos", "events.db", px::kIndexCorrupt},  // its index is stale, built for older fields
      {"KsmProj", "Counts.DB", px::kNotSupported},               // a descending index
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    testing_support::CopyFamily(Sample(c.dir), px::StemOf(c.table), dir.path());
    // Every file of the copy, byte for byte, so that a refused case can show nothing was written.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path()))
      before[e.path().filename().string()] = testing_support::ReadFileBytes(e.path().string());
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), c.table, px::OpenMode::kWrite, &t).ok()) << c.table;
    std::vector<std::string> raws;
    ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                  raws.push_back(raw);
                  return px::Status::OK();
                }).ok());
    std::mt19937 rng(11);
    const px::Field pk = t->fields()[0];  // a copy: each operation may replace the field list
    double next_key = 900000;
    int done = 0;
    px::Status first;
    // Of 120 operations, two in three (op % 3 of 0 or 1) insert a copy of a random record, and the
    // third changes or deletes a record.
    for (int op = 0; op < 120; ++op) {
      px::Row row;
      ASSERT_TRUE(t->DecodeRow(raws[rng() % raws.size()], true, &row).ok());
      px::RecordId id, nid;
      bool found = false;
      px::Status s;
      // An auto-increment key is left null for the table to assign; number and currency keys take
      // a float and other key types an integer, counting up from 900000 so no key repeats.
      if (op % 3 != 2) {
        // A copy of a record under a new key; for a second key field, a fresh value there too.
        if (pk.type == px::FieldType::kAutoIncrement) row[0] = px::Value::Null();
        else if (pk.type == px::FieldType::kNumber || pk.type == px::FieldType::kCurrency) row[0] = px::Value::Float(next_key++);
        else row[0] = px::Value::Int(int64_t(next_key++));
        s = t->Insert(row, &id);
      } else {
        // Change the indexed fields of one record to those of another, or delete it.
        px::Row other;
        ASSERT_TRUE(t->First(&id, &found).ok());
        // Steps up to 19 records from the first; running off the end skips the operation, which
        // then counts neither as done nor as failed.
        for (int k = int(rng() % 20); k > 0 && found; --k) ASSERT_TRUE(t->Next(&id, &found).ok());
        if (!found) continue;
        std::string raw;
        ASSERT_TRUE(t->ReadRecord(id, &raw).ok());
        ASSERT_TRUE(t->DecodeRow(raw, false, &other).ok());
        if (rng() % 2) {
          // Only fields past the key and not blobs are copied from the random row, so the key
          // stays and the indexed values change.
          for (size_t f = size_t(t->key_fields()); f < other.size(); ++f)
            if (!px::IsBlobType(t->fields()[f].type)) other[f] = row[f];
          s = t->Update(id, other, &nid);
        } else {
          s = t->Delete(id);
        }
      }
      // first keeps the earliest failure, and done counts the successes.
      if (first.ok() && !s.ok()) first = s;
      if (s.ok()) ++done;
    }
    t.reset();
    // A refused table must fail on its first write with the expected code and an "Index: "
    // message, must never succeed and must leave every file as it was.
    if (c.refusal) {
      EXPECT_EQ(first.code(), c.refusal) << c.table << ": " << first.text();
      EXPECT_NE(first.text().find("Index: "), std::string::npos) << first.text();
      EXPECT_EQ(done, 0) << c.table;
      for (const auto& [name, bytes] : before)
        EXPECT_EQ(testing_support::ReadFileBytes(dir.file(name)), bytes) << c.table << ": " << name << " changed";
      continue;
    }
    EXPECT_TRUE(first.ok()) << c.table << ": " << first.text();
    // More than 100 of the 120 operations must go through, skipped walks aside.
    EXPECT_GT(done, 100) << c.table;
    EXPECT_EQ(CheckIndexesOf(dir.path(), c.table), "") << c.table;
  }
}

// The X and Y files put back as they were some inserts ago: one insert behind is what a stop
// between the table's write and the index's leaves, and the next write sets it right; more is
// not, and the write is refused with every file as it was.
TEST(SecondaryIndexes, AnIndexOneChangeBehindIsMendedAndOneFurtherBehindRefused) {
  if (!HaveSamples()) GTEST_SKIP() << "no sample folder";
  struct Case {
    int behind;
    bool mended;
  };
  // One insert behind is mended by the next write; two behind are refused.
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    testing_support::TempDir dir;
    testing_support::CopyFamily(Sample("RADStudio10.4Demos"), "items", dir.path());
    // The .x03 and .y03 files as they are before any insert, to be written back later.
    const std::string old_x = testing_support::ReadFileBytes(dir.file("items.x03"));
    const std::string old_y = testing_support::ReadFileBytes(dir.file("items.y03"));
    // Each insert opens the table anew, so each one is a separate open, write and close.
    auto insert = [&](double order) {
      std::unique_ptr<px::Table> t;
      px::Status s = px::Table::Open(dir.path(), "items.db", px::OpenMode::kWrite, &t);
      px::RecordId id;
      if (s.ok())
        s = t->Insert({px::Value::Float(order), px::Value::Float(1), px::Value::Float(1313), px::Value::Int(2),
                       px::Value::Float(0)},
                      &id);
      return s;
    };
    // After behind inserts, putting the old files back leaves the index exactly that many inserts
    // behind the table.
    for (int i = 0; i < c.behind; ++i) ASSERT_TRUE(insert(900000 + i).ok());
    testing_support::WriteFileBytes(dir.file("items.x03"), old_x);
    testing_support::WriteFileBytes(dir.file("items.y03"), old_y);
    // The state after the rollback, against which a refused insert must change nothing.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path()))
      before[e.path().filename().string()] = testing_support::ReadFileBytes(e.path().string());
    px::Status s = insert(990000);
    if (c.mended) {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(CheckIndexesOf(dir.path(), "items.db"), "");
      continue;
    }
    EXPECT_EQ(s.code(), px::kIndexOutOfDate) << s.text();
    // 947 records against 945 entries is the two inserts the rolled-back index lacks.
    EXPECT_NE(s.text().find("it has 945 entries for 947 records"), std::string::npos) << s.text();
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(testing_support::ReadFileBytes(dir.file(name)), bytes) << name << " changed";
  }
}

}  // namespace
