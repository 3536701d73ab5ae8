// What the engine reads ahead or writes in one piece is what the files hold: memo values read in
// any order through a table opened for reading, data blocks read ahead while the table lock is
// held (after this object's own writes and after another writer's), and the index header's
// bytes past its counters, which go out again with the index's first block.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/table/table.h"
#include "tables/nfe.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;

constexpr const char* kName = "NFeBase_2013.DB";

// A value of n bytes that differs from the values of other seeds.
std::string Text(size_t n, int seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed) * 13 + i / 97) % 26);
  return s;
}

px::Row RowOf(int n, const std::string& nfe, const std::string& aut) {
  return {Value::Int(1),   Value::Int(n), Value::Int(7), Value::Int(40000 + n % 100), Value::Bytes(std::to_string(n)),
          nfe.empty() ? Value::Null() : Value::Bytes(nfe), aut.empty() ? Value::Null() : Value::Bytes(aut),
          Value::Null()};
}

// Rows in key order with a large value (blocks of its own) and a small one (a shared block)
// each, so that the memo file interleaves the two kinds as a table written in key order does.
struct Fixture {
  testing_support::TempDir dir;
  std::vector<std::string> nfe, aut;

  explicit Fixture(int rows, uint8_t block_kib = 4) {
    px::NewTableSpec spec = tables::NfeTableSpec();
    spec.block_kib = block_kib;
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Create(dir.path(), kName, spec, &t);
    EXPECT_TRUE(s.ok()) << s.text();
    for (int i = 0; i < rows; ++i) {
      nfe.push_back(Text(3000 + size_t(i) * 997 % 40000, i));
      aut.push_back(Text(300 + size_t(i) * 131 % 1700, i + 100000));
      px::RecordId id;
      s = t->Insert(RowOf(i, nfe.back(), aut.back()), &id);
      EXPECT_TRUE(s.ok()) << s.text();
    }
  }

  std::unique_ptr<px::Table> Open(px::OpenMode mode) const {
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Open(dir.path(), kName, mode, &t);
    EXPECT_TRUE(s.ok()) << s.text();
    return t;
  }
};

std::vector<std::string> Records(px::Table& t) {
  std::vector<std::string> out;
  px::Status s = t.Scan([&](const std::string& raw) {
    out.push_back(raw);
    return px::Status::OK();
  });
  EXPECT_TRUE(s.ok()) << s.text();
  return out;
}

int NumberOf(px::Table& t, const std::string& raw) {
  px::Row r;
  px::Status s = t.DecodeRow(raw, false, &r);
  EXPECT_TRUE(s.ok()) << s.text();
  return int(r[1].integer);
}

TEST(ReadAhead, MemoValuesReadInAnyOrderAreTheStoredOnes) {
  Fixture f(400);
  struct Case {
    const char* name;
    px::OpenMode mode;
    bool hold;  // under a shared hold (a writable table reads ahead only then)
  };
  for (const Case& c : {Case{"opened for reading", px::OpenMode::kRead, false},
                        Case{"writable, under a shared hold", px::OpenMode::kWrite, true}}) {
    SCOPED_TRACE(c.name);
    auto t = f.Open(c.mode);
    if (c.hold) {
      ASSERT_TRUE(t->BeginHold(false).ok());
    }
    const std::vector<std::string> raws = Records(*t);
    ASSERT_EQ(raws.size(), f.nfe.size());
    // In file order, backwards, and shuffled: each order moves the piece read ahead differently.
    std::vector<size_t> order(raws.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::vector<size_t>> orders = {order, std::vector<size_t>(order.rbegin(), order.rend())};
    std::mt19937 rng(5);
    std::shuffle(order.begin(), order.end(), rng);
    orders.push_back(order);
    for (const auto& o : orders)
      for (size_t i : o) {
        const int n = NumberOf(*t, raws[i]);
        std::string nfe, aut;
        ASSERT_TRUE(t->ReadBlob(raws[i], 5, &nfe).ok());
        ASSERT_TRUE(t->ReadBlob(raws[i], 6, &aut).ok());
        ASSERT_EQ(nfe, f.nfe[size_t(n)]) << "row " << n;
        ASSERT_EQ(aut, f.aut[size_t(n)]) << "row " << n;
      }
    if (c.hold) {
      ASSERT_TRUE(t->EndHold().ok());
    }
  }
}

std::string AccessKeyOf(px::Table& t, int n) {
  px::RecordId id;
  bool found = false;
  std::string raw;
  px::Status s = t.SeekKey({Value::Int(1), Value::Int(n)}, &id, &found, &raw);
  EXPECT_TRUE(s.ok() && found) << "row " << n << ": " << s.text();
  px::Row r;
  s = t.DecodeRow(raw, false, &r);
  EXPECT_TRUE(s.ok()) << s.text();
  return r[4].bytes;
}

void ChangeAccessKey(px::Table& t, int n) {
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(t.SeekKey({Value::Int(1), Value::Int(n)}, &id, &found).ok());
  ASSERT_TRUE(found);
  px::Row row = RowOf(n, "", "");
  for (int i = 5; i < 8; ++i) row[size_t(i)] = Value::KeepBlob();
  row[4] = Value::Bytes("changed " + std::to_string(n));
  px::RecordId moved;
  px::Status s = t.Update(id, row, &moved);
  ASSERT_TRUE(s.ok()) << s.text();
}

// Under an exclusive hold a scan reads the last blocks of the file ahead in one piece. A record
// this object then changes there is seen by a later read of its block once the few blocks kept
// decoded have been dropped (by reads of the other blocks of that piece), and a record it
// inserts (which may split a block read ahead) by the next scan.
TEST(ReadAhead, BlocksReadAheadFollowTheTablesOwnWrites) {
  for (uint8_t kib : {uint8_t(2), uint8_t(4)}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB blocks");
    Fixture f(600, kib);
    auto t = f.Open(px::OpenMode::kWrite);
    ASSERT_TRUE(t->BeginHold(true).ok());
    ASSERT_EQ(Records(*t).size(), 600u);
    ChangeAccessKey(*t, 599);  // in the last block: the rows went in in key order
    const uint16_t last = t->header().file_blocks;
    ASSERT_GT(last, 40);
    for (uint16_t n = uint16_t(last - 1); n > last - 33; --n) {
      px::DataBlock b;
      ASSERT_TRUE(t->ReadBlock(n, &b).ok());
    }
    EXPECT_EQ(AccessKeyOf(*t, 599), "changed 599");
    px::RecordId id;
    ASSERT_TRUE(t->Insert(RowOf(1000, "", ""), &id).ok());
    ChangeAccessKey(*t, 300);
    const std::vector<std::string> after = Records(*t);
    ASSERT_EQ(after.size(), 601u);
    for (const std::string& raw : after) {
      px::Row r;
      ASSERT_TRUE(t->DecodeRow(raw, false, &r).ok());
      const int n = int(r[1].integer);
      EXPECT_EQ(r[4].bytes, n == 599 || n == 300 ? "changed " + std::to_string(n) : std::to_string(n));
    }
    EXPECT_EQ(NumberOf(*t, after.back()), 1000);
    ASSERT_TRUE(t->EndHold().ok());
    t.reset();
    EXPECT_EQ(testing_support::CheckTableFamily(f.dir.path(), kName), "");
  }
}

// What a hold read ahead is not used once it has given the lock up: another writer's change
// made in between is seen by the next hold.
TEST(ReadAhead, AnotherWritersChangeIsSeenAfterTheHoldIsGivenUp) {
  Fixture f(300);
  auto reader = f.Open(px::OpenMode::kWrite);
  auto writer = f.Open(px::OpenMode::kWrite);
  ASSERT_TRUE(reader->BeginHold(false).ok());
  ASSERT_EQ(Records(*reader).size(), 300u);
  ASSERT_TRUE(reader->EndHold().ok());
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(writer->SeekKey({Value::Int(1), Value::Int(200)}, &id, &found).ok());
  ASSERT_TRUE(found);
  px::Row row = RowOf(200, "", "");
  for (int i = 5; i < 8; ++i) row[size_t(i)] = Value::KeepBlob();
  row[4] = Value::Bytes("from the other writer");
  px::RecordId moved;
  ASSERT_TRUE(writer->Update(id, row, &moved).ok());
  ASSERT_TRUE(reader->BeginHold(false).ok());
  bool seen = false;
  for (const std::string& raw : Records(*reader)) {
    px::Row r;
    ASSERT_TRUE(reader->DecodeRow(raw, false, &r).ok());
    if (r[1].integer == 200) seen = r[4].bytes == "from the other writer";
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE(reader->EndHold().ok());
}

// The index header goes out again with the first index block; its bytes past the counters
// (field descriptions, names, sort order) must stay those of the file.
TEST(ReadAhead, TheIndexHeaderPastItsCountersStaysAsItWas) {
  Fixture f(40);
  const std::string px_path = f.dir.file("NFeBase_2013.PX");
  const std::string before = testing_support::ReadFileBytes(px_path);
  const size_t header_size = size_t(uint8_t(before[2])) | size_t(uint8_t(before[3])) << 8;
  ASSERT_GE(header_size, 0x58u);
  ASSERT_GE(before.size(), header_size);
  {
    auto t = f.Open(px::OpenMode::kWrite);
    for (int i = 0; i < 400; ++i) {
      px::RecordId id;
      px::Status s = t->Insert(RowOf(100000 + i * 7 % 400, "", ""), &id);
      ASSERT_TRUE(s.ok()) << s.text();
    }
  }
  const std::string after = testing_support::ReadFileBytes(px_path);
  ASSERT_GE(after.size(), header_size);
  EXPECT_NE(after.substr(0, 0x58), before.substr(0, 0x58)) << "the counters changed";
  EXPECT_EQ(after.substr(0x58, header_size - 0x58), before.substr(0x58, header_size - 0x58));
  EXPECT_EQ(testing_support::CheckTableFamily(f.dir.path(), kName), "");
}

}  // namespace
