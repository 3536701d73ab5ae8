// Memo values of every size around the memo file's 4 KiB blocks, the 64 KiB read before a value
// and the 1 MiB pieces read ahead, read in file order, backwards and shuffled through a table
// opened for reading and under a shared hold: each reads as stored. Pointers that name the wrong
// place, and a memo file cut short between holds, read as they do without read ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/format/record.h"
#include "engine/table/table.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

std::string Text(size_t n, int seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed) * 13 + i / 89) % 26);
  return s;
}

std::vector<size_t> Sizes() {
  std::vector<size_t> out;
  for (size_t edge : {4 * kKiB, 64 * kKiB, kMiB, 2 * kMiB})
    for (long d : {-17L, -1L, 0L, 1L, 4096L})
      out.push_back(size_t(long(edge) + d));
  return out;
}

// Rows in key order, a large value and then a small one (which lands in a shared block) each.
struct Fixture {
  testing_support::TempDir dir;
  std::vector<std::string> values;  // by key

  Fixture() {
    px::NewTableSpec s;
    s.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Xml", px::FieldType::kMemo, 20)};
    s.key_fields = 1;
    s.block_kib = 4;
    std::unique_ptr<px::Table> t;
    px::Status created = px::Table::Create(dir.path(), "t.db", s, &t);
    EXPECT_TRUE(created.ok()) << created.text();
    int key = 0;
    for (size_t n : Sizes()) {
      for (size_t len : {n, size_t(200 + key * 37 % 1500)}) {
        values.push_back(Text(len, key));
        px::RecordId id;
        px::Status st = t->Insert({Value::Int(key), Value::Bytes(values.back())}, &id);
        EXPECT_TRUE(st.ok()) << st.text();
        ++key;
      }
    }
  }
};

std::vector<std::string> Records(px::Table& t) {
  std::vector<std::string> out;
  EXPECT_TRUE(t.Scan([&](const std::string& raw) {
                 out.push_back(raw);
                 return px::Status::OK();
               }).ok());
  return out;
}

// The table opened for reading, or writable under a shared hold: the two ways a table reads its
// memo file ahead. Null when either fails.
std::unique_ptr<px::Table> OpenReading(const std::string& dir, bool hold) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, "t.db", hold ? px::OpenMode::kWrite : px::OpenMode::kRead, &t);
  EXPECT_TRUE(s.ok()) << s.text();
  if (s.ok() && hold) s = t->BeginHold(false);
  EXPECT_TRUE(s.ok()) << s.text();
  return s.ok() ? std::move(t) : nullptr;
}

int KeyOf(px::Table& t, const std::string& raw) { return int(px::DecodeField(t.fields()[0], raw.data()).integer); }

TEST(MemoReadAhead, ValuesAroundEveryPieceEdgeReadAsStoredInAnyOrder) {
  Fixture f;
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "writable, under a shared hold" : "opened for reading");
    std::unique_ptr<px::Table> t = OpenReading(f.dir.path(), hold);
    ASSERT_TRUE(t);
    const std::vector<std::string> raws = Records(*t);
    ASSERT_EQ(raws.size(), f.values.size());
    std::vector<size_t> order(raws.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::vector<size_t>> orders = {order, std::vector<size_t>(order.rbegin(), order.rend())};
    for (unsigned seed : {1u, 2u, 3u}) {
      std::shuffle(order.begin(), order.end(), std::mt19937(seed));
      orders.push_back(order);
    }
    for (size_t o = 0; o < orders.size(); ++o)
      for (size_t i : orders[o]) {
        const int key = KeyOf(*t, raws[i]);
        std::string got;
        px::Status s = t->ReadBlob(raws[i], 1, &got);
        ASSERT_TRUE(s.ok()) << "order " << o << " row " << key << ": " << s.text();
        ASSERT_EQ(got.size(), f.values[size_t(key)].size()) << "order " << o << " row " << key;
        ASSERT_TRUE(got == f.values[size_t(key)]) << "order " << o << " row " << key;
      }
    if (hold) {
      ASSERT_TRUE(t->EndHold().ok());
    }
  }
}

// What a read of `raw`'s memo gives: the value, or the error's code.
std::string Outcome(px::Table& t, const std::string& raw) {
  std::string got;
  px::Status s = t.ReadBlob(raw, 1, &got);
  return s.ok() ? "value of " + std::to_string(got.size()) + " bytes " + std::to_string(std::hash<std::string>()(got))
                : "error " + std::to_string(int(s.code()));
}

// Records whose pointer was changed (the length of another value, one more or less, an address
// inside another value's body or past the file's end) read through the pieces read ahead as
// they read without them, with reads of sound values in between that move the pieces.
TEST(MemoReadAhead, DamagedPointersReadAsWithoutReadAhead) {
  Fixture f;
  const uint64_t mb_size = std::filesystem::file_size(f.dir.file("t.MB"));
  std::unique_ptr<px::Table> plain;  // writable, no hold: no read ahead
  ASSERT_TRUE(px::Table::Open(f.dir.path(), "t.db", px::OpenMode::kWrite, &plain).ok());
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "writable, under a shared hold" : "opened for reading");
    std::unique_ptr<px::Table> t = OpenReading(f.dir.path(), hold);
    ASSERT_TRUE(t);
    const std::vector<std::string> raws = Records(*t);
    const px::Field& fld = t->fields()[1];
    int errors = 0;
    for (size_t i = 0; i < raws.size(); ++i) {
      const px::BlobRef ref = px::ReadBlobRef(fld, raws[i].data());
      const px::BlobRef other = px::ReadBlobRef(fld, raws[(i + 2) % raws.size()].data());
      const uint32_t past_end = uint32_t((mb_size + 8192) & ~uint64_t(0xFFF)) | ref.slot();
      const std::vector<std::pair<const char*, px::BlobRef>> damages = {
          {"longer", {ref.address, ref.length + 1, ref.mod}},
          {"much longer", {ref.address, ref.length + uint32_t(kMiB), ref.mod}},
          {"shorter", {ref.address, ref.length - 1, ref.mod}},
          {"inside the body", {(ref.block_offset() + 4096) | ref.slot(), ref.length, ref.mod}},
          {"past the end", {past_end, ref.length, ref.mod}},
          {"another value's length", {ref.address, other.length, ref.mod}},
          {"another value's place", {other.address, ref.length, other.mod}},
      };
      for (const auto& [what, damaged] : damages) {
        std::string raw = raws[i];
        px::WriteBlobRef(fld, raw.data(), damaged);
        const std::string want = Outcome(*plain, raw);
        errors += want.rfind("error", 0) == 0;
        EXPECT_EQ(Outcome(*t, raw), want) << what << ", row " << KeyOf(*t, raw);
        const std::string& sound = raws[(i * 7 + 3) % raws.size()];
        ASSERT_EQ(Outcome(*t, sound), Outcome(*plain, sound));
      }
    }
    EXPECT_GT(errors, 20);
    if (hold) {
      ASSERT_TRUE(t->EndHold().ok());
    }
  }
}

// Another program cuts the memo file short between two holds (the table file unchanged): in the
// next hold each value reads as it reads without read ahead, not from what the first hold read.
TEST(MemoReadAhead, AFileCutShortBetweenHoldsIsNotReadFromThePiecesKept) {
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "opened for reading" : "writable, under a shared hold");
    Fixture f;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(f.dir.path(), "t.db", read_only ? px::OpenMode::kRead : px::OpenMode::kWrite, &t).ok());
    ASSERT_TRUE(t->BeginHold(false).ok());
    const std::vector<std::string> raws = Records(*t);
    for (const std::string& raw : raws) ASSERT_EQ(Outcome(*t, raw).rfind("value", 0), 0u);
    ASSERT_TRUE(t->EndHold().ok());
    std::filesystem::resize_file(f.dir.file("t.MB"), std::filesystem::file_size(f.dir.file("t.MB")) / 2);
    std::unique_ptr<px::Table> plain;
    ASSERT_TRUE(px::Table::Open(f.dir.path(), "t.db", px::OpenMode::kWrite, &plain).ok());
    ASSERT_TRUE(t->BeginHold(false).ok());
    int errors = 0;
    for (const std::string& raw : raws) {
      const std::string want = Outcome(*plain, raw);
      errors += want.rfind("error", 0) == 0;
      EXPECT_EQ(Outcome(*t, raw), want) << "row " << KeyOf(*t, raw);
    }
    EXPECT_GT(errors, 3);
    ASSERT_TRUE(t->EndHold().ok());
  }
}

}  // namespace
