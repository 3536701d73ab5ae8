// Our writes: keyed and unkeyed tables take inserts, modifications and deletions; every table
// we write passes the structure check and reads back as the model says, through us and pxlib
// (on Windows, pxlib in the Linux build reads them after the suite).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <random>

#include "engine/table/table.h"
#include "tables/nfe.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Field;
using px::FieldType;
using px::Value;

// Shorthand for px::MakeField, taking a field's name, type and size; the specs below use it.
const auto F = px::MakeField;

// The NFe layout in 2 KiB blocks: two records a block, so splits and index levels come early.
px::NewTableSpec NfeSpec() {
  px::NewTableSpec s = tables::NfeTableSpec();
  s.block_kib = 2;
  return s;
}

using Key = std::tuple<int, int, int, int>;

// Draws one rng value per character, so the sequence of every later random choice depends on each
// length passed here; changing a length shifts all keys and values drawn after it.
std::string Text(std::mt19937& rng, size_t n) {
  std::string s(n, ' ');
  for (auto& c : s) c = char('A' + rng() % 26);
  return s;
}

// The model of a NFe table: key -> (access key, three memos).
struct Model {
  // The std::map keeps rows in key-tuple order, which is the order ExpectTableEquals expects the
  // scan to return them in.
  std::map<Key, std::array<std::string, 4>> rows;
};

// Builds the four key integers, then the four strings, with an empty string stored as Null;
// ExpectTableEquals then expects empty bytes back for those fields, so the model never tells null
// apart from empty.
px::Row RowOf(const Key& k, const std::array<std::string, 4>& v) {
  px::Row r = {Value::Int(std::get<0>(k)), Value::Int(std::get<1>(k)), Value::Int(std::get<2>(k)),
               Value::Int(std::get<3>(k))};
  for (const auto& s : v) r.push_back(s.empty() ? Value::Null() : Value::Bytes(s));
  return r;
}

// Compares the scan position by position against the model's key order, so it checks both the
// contents and that the scan yields records in key order; an ASSERT failing here returns only from
// this helper.
void ExpectTableEquals(px::Table& t, const Model& m) {
  std::vector<std::pair<Key, std::array<std::string, 4>>> got;
  px::Status s = t.Scan([&](const std::string& raw) {
    px::Row r;
    PX_RETURN_IF_ERROR(t.DecodeRow(raw, true, &r));
    Key k{int(r[0].integer), int(r[1].integer), int(r[2].integer), int(r[3].integer)};
    got.push_back({k, {r[4].bytes, r[5].bytes, r[6].bytes, r[7].bytes}});
    return px::Status::OK();
  });
  ASSERT_TRUE(s.ok()) << s.text();
  // The counts are compared first so that got[i] below stays in range.
  ASSERT_EQ(got.size(), m.rows.size());
  size_t i = 0;
  for (const auto& [k, v] : m.rows) {
    ASSERT_EQ(got[i].first, k) << "record " << i;
    for (int f = 0; f < 4; ++f) ASSERT_EQ(got[i].second[size_t(f)], v[size_t(f)]) << "record " << i << " field " << f;
    ++i;
  }
}

// Seeks on the full four-field key; a miss becomes kRecordNotFound so callers can simply ASSERT on
// ok().
px::Status FindRow(px::Table& t, const Key& k, px::RecordId* id) {
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(std::get<0>(k)), Value::Int(std::get<1>(k)),
                                Value::Int(std::get<2>(k)), Value::Int(std::get<3>(k))},
                               id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound);
  return px::Status::OK();
}

TEST(KeyedWrites, RandomInsertsThenModificationsAndDeletions) {
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Create(dir.path(), "NFeBase_2013.DB", NfeSpec(), &t);
  ASSERT_TRUE(s.ok()) << s.text();
  std::mt19937 rng(42);
  Model m;
  // The lengths step one below, at and one above several sizes, and there is also an empty one, so
  // memos land on each side of those sizes.
  const size_t kLengths[] = {0, 1, 239, 240, 241, 2047, 2048, 2049, 4087, 4096, 9000, 30000};
  // Only inserted rows count toward the 20000; a duplicate draw is skipped by the continue below,
  // but its rng values are still consumed.
  while (m.rows.size() < 20000) {
    // Braced initialisers evaluate left to right, so the four draws happen in a fixed order on
    // every compiler; the first field is 0..4 and the last is a day in 2013 (DayNumber plus
    // 0..364).
    Key k{int(rng() % 5), int(rng() % 1000000), int(rng() % 300), int(px::DayNumber(2013, 1, 1) + rng() % 365)};
    if (m.rows.count(k)) continue;
    // v[0] is always 44 characters and v[1] takes one of kLengths; v[2] is 600 characters when
    // rng()%3 is 0 (about one row in three), and v[3] is 3000 characters about one row in fifty.
    std::array<std::string, 4> v = {Text(rng, 44), Text(rng, kLengths[rng() % 12]),
                                    Text(rng, rng() % 3 ? 0 : 600), Text(rng, rng() % 50 ? 0 : 3000)};
    px::RecordId id;
    s = t->Insert(RowOf(k, v), &id);
    ASSERT_TRUE(s.ok()) << s.text();
    m.rows[k] = v;
  }
  ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "NFeBase_2013.DB"), "");

  // Modify memos (keeping the key), move some rows to new keys, delete others.
  std::vector<Key> keys;
  for (const auto& [k, v] : m.rows) keys.push_back(k);
  // After the shuffle, keys[0..2999] are updated and keys[3000..7999] are deleted; the ranges
  // don't overlap, so each delete finds a key still at its original value.
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < 3000; ++i) {
    const Key k = keys[i];
    px::RecordId id, nid;
    ASSERT_TRUE(FindRow(*t, k, &id).ok());
    auto v = m.rows[k];
    v[1] = Text(rng, kLengths[rng() % 12]);
    // Clearing v[3] turns that memo into Null, so updates also free memo space.
    v[3] = "";
    Key nk = k;
    // Original second fields are below 1000000, so the moved key can never collide with an
    // existing one.
    if (i % 3 == 0) std::get<1>(nk) += 1000000;  // a new key: the record moves
    s = t->Update(id, RowOf(nk, v), &nid);
    ASSERT_TRUE(s.ok()) << s.text();
    // The model erases before writing, so a key that doesn't move is simply rewritten in place in
    // the model.
    m.rows.erase(k);
    m.rows[nk] = v;
  }
  for (size_t i = 3000; i < 8000; ++i) {
    px::RecordId id;
    ASSERT_TRUE(FindRow(*t, keys[i], &id).ok());
    s = t->Delete(id);
    ASSERT_TRUE(s.ok()) << s.text();
    m.rows.erase(keys[i]);
  }
  // Rows now number 20000 − 5000 = 15000; the table is compared while still open, then reset
  // closes it before the files are checked.
  ExpectTableEquals(*t, m);
  t.reset();
  ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "NFeBase_2013.DB"), "");

  // A fresh open reads the same, and so does pxlib (blob fields aside; pxlib reads indexes of
  // at most two levels, and this one has three).
  ASSERT_TRUE(px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kRead, &t).ok());
  ExpectTableEquals(*t, m);
  ASSERT_TRUE(t->OpenIndex().ok());
  EXPECT_EQ(t->primary_index()->header().index_levels, 3);
  // Without pxlib linked in, the table is handed to LeavePxlibReadBack and the test ends here; the
  // line comparison below runs only where pxlib is built.
  if (!testing_support::kPxlibBuilt) {
    ASSERT_EQ(testing_support::LeavePxlibReadBack(dir.path(), "NFeBase_2013.DB", false), "");
    return;
  }
  std::vector<std::string> lines;
  ASSERT_EQ(testing_support::ReadWithPxlib(dir.file("NFeBase_2013.DB"), &lines), "");
  ASSERT_EQ(lines.size(), m.rows.size());
  size_t i = 0;
  for (const auto& [k, v] : m.rows) {
    char want[160];
    // rfind(want, 0) == 0 is a prefix test: each pxlib line must begin with the first three key
    // fields, separated by tabs, and v[0] must appear as a whole tab-delimited field.
    std::snprintf(want, sizeof want, "%d\t%d\t%d\t", std::get<0>(k), std::get<1>(k), std::get<2>(k));
    ASSERT_EQ(lines[i].rfind(want, 0), 0u) << lines[i];
    ASSERT_NE(lines[i].find("\t" + v[0] + "\t"), std::string::npos);
    ++i;
  }
}

TEST(KeyedWrites, CountAndSeekThroughTheIndex) {
  testing_support::TempDir dir;
  px::NewTableSpec spec;
  spec.fields = {F("A", FieldType::kLong, 4), F("B", FieldType::kLong, 4), F("Pad", FieldType::kAlpha, 200)};
  spec.key_fields = 3;  // a wide key: few entries per index block, so a deep index
  spec.block_kib = 1;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "c.db", spec, &t).ok());
  // 40 values of A with 1..40 records each, inserted in shuffled order.
  std::vector<std::pair<int, int>> keys;
  // 1 + 2 + … + 40 = 820 records, where A = a has exactly a records, with B running from 0 to a−1.
  for (int a = 1; a <= 40; ++a)
    for (int b = 0; b < a; ++b) keys.push_back({a, b});
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  for (auto [a, b] : keys) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert({Value::Int(a), Value::Int(b), Value::Bytes("x")}, &id).ok());
  }
  // A = 0 and A = 41 lie just outside the data, so a prefix with no records must count 0 and not
  // be found; n starts at 99 so an output left untouched fails.
  for (int a = 0; a <= 41; ++a) {
    uint64_t n = 99;
    ASSERT_TRUE(t->CountKey({Value::Int(a)}, &n).ok());
    EXPECT_EQ(n, uint64_t(a >= 1 && a <= 40 ? a : 0)) << "A = " << a;
    px::RecordId id;
    bool found = false;
    // Seeking on A alone must land on the first record of that prefix, which is checked below to
    // be the one with B = 0.
    ASSERT_TRUE(t->SeekKey({Value::Int(a)}, &id, &found).ok());
    EXPECT_EQ(found, a >= 1 && a <= 40);
    if (found) {
      std::string raw;
      px::Row r;
      ASSERT_TRUE(t->ReadRecord(id, &raw).ok());
      ASSERT_TRUE(t->DecodeRow(raw, false, &r).ok());
      EXPECT_EQ(r[0].integer, a);
      EXPECT_EQ(r[1].integer, 0);
    }
  }
  EXPECT_GE(t->primary_index()->header().index_levels, 3) << "small blocks give a deep index";
  t.reset();
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "c.db"), "");
}

TEST(KeyedWrites, DuplicateKeyIsRefusedAndChangesNothing) {
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "NFeBase_2013.DB", NfeSpec(), &t).ok());
  px::RecordId id;
  ASSERT_TRUE(t->Insert(RowOf({1, 2, 3, 4}, {"k", std::string(5000, 'x'), "", ""}), &id).ok());
  // The .DB and .MB bytes are taken after the first insert; the refused insert, with its larger
  // 7000-byte memo, must leave both files byte-identical.
  const std::string db = testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB"));
  const std::string mbf = testing_support::ReadFileBytes(dir.file("NFeBase_2013.MB"));
  px::Status s = t->Insert(RowOf({1, 2, 3, 4}, {"other", std::string(7000, 'y'), "", ""}), &id);
  EXPECT_EQ(s.code(), px::kKeyViolation) << s.text();
  EXPECT_EQ(s.lines()[0], "Key violation.");
  EXPECT_EQ(testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB")), db);
  EXPECT_EQ(testing_support::ReadFileBytes(dir.file("NFeBase_2013.MB")), mbf);
}

TEST(KeyedWrites, EmptyingATableKeepsBlockOneAndRefills) {
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "NFeBase_2013.DB", NfeSpec(), &t).ok());
  Model m;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      px::RecordId id;
      Key k{1, i, 0, 0};
      // The memo lengths are 100 + 10·i, so they run from 100 bytes (i = 0) to 3090 bytes (i =
      // 299).
      std::array<std::string, 4> v = {"c" + std::to_string(i), std::string(100 + i * 10, 'm'), "", ""};
      ASSERT_TRUE(t->Insert(RowOf(k, v), &id).ok());
      m.rows[k] = v;
    }
    ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "NFeBase_2013.DB"), "");
    if (testing_support::kPxlibBuilt) {
      std::vector<std::string> lines;
      ASSERT_EQ(testing_support::ReadWithPxlib(dir.file("NFeBase_2013.DB"), &lines, dir.file("NFeBase_2013.PX")), "");
      EXPECT_EQ(lines.size(), m.rows.size());
    } else {
      ASSERT_EQ(testing_support::LeavePxlibReadBack(dir.path(), "NFeBase_2013.DB", true, "", "round" + std::to_string(round)), "");
    }
    // 300 rows in 2 KiB blocks are expected to give a two-level index in both rounds.
    EXPECT_EQ(t->primary_index()->header().index_levels, 2);
    // Delete from the front, so block 1 keeps taking over its successor.
    while (!m.rows.empty()) {
      px::RecordId id;
      bool found = false;
      // First returns the lowest key, and the model's begin() is also the lowest key, so erasing
      // it keeps the model in step.
      ASSERT_TRUE(t->First(&id, &found).ok());
      ASSERT_TRUE(found);
      ASSERT_TRUE(t->Delete(id).ok());
      m.rows.erase(m.rows.begin());
    }
    // With the model empty, this checks that the scan yields no records; the second round then
    // refills the emptied table.
    ExpectTableEquals(*t, m);
    EXPECT_EQ(t->header().num_records, 0u);
    EXPECT_EQ(t->header().used_blocks, 1);
    ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "NFeBase_2013.DB"), "");
  }
}

TEST(MemoWrites, ReplacingAMemoReusesItsSpace) {
  testing_support::TempDir dir;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "NFeBase_2013.DB", NfeSpec(), &t).ok());
  px::RecordId id;
  ASSERT_TRUE(t->Insert(RowOf({1, 1, 1, 1}, {"a", "", "", ""}), &id).ok());
  // v[1] cycles through 1000, 4000, 7000 and 10000 bytes, while v[2] grows from 300 to 499 bytes;
  // id takes nid because an update reports the record's new id.
  for (int i = 0; i < 200; ++i) {
    std::array<std::string, 4> v = {"a", std::string(size_t(1000 + (i % 4) * 3000), char('a' + i % 26)),
                                    std::string(size_t(300 + i), 'q'), ""};
    px::RecordId nid;
    ASSERT_TRUE(t->Update(id, RowOf({1, 1, 1, 1}, v), &nid).ok());
    id = nid;
  }
  t.reset();
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "NFeBase_2013.DB"), "");
  // Two live memos of at most 10 KB: freed runs and chunks are taken again.
  EXPECT_LE(testing_support::ReadFileBytes(dir.file("NFeBase_2013.MB")).size(), 8u * 4096u);
}

TEST(UnkeyedWrites, AppendModifyDelete) {
  testing_support::TempDir dir;
  px::NewTableSpec spec;
  spec.fields = {F("Id", FieldType::kAutoIncrement, 4), F("Name", FieldType::kAlpha, 30),
                 F("Amount", FieldType::kCurrency, 8), F("Notes", FieldType::kMemo, 20)};
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "log.db", spec, &t).ok());
  for (int i = 0; i < 1000; ++i) {
    px::RecordId id;
    // Id is passed as Null so the table assigns it (1 to 1000); odd i get a memo of 3·i bytes, and
    // even i a Null memo.
    px::Status s = t->Insert({Value::Null(), Value::Bytes("n" + std::to_string(i)), Value::Float(i * 0.5),
                              i % 2 ? Value::Bytes(std::string(size_t(i * 3), 'z')) : Value::Null()},
                             &id);
    ASSERT_TRUE(s.ok()) << s.text();
  }
  EXPECT_EQ(t->header().auto_increment, 1000u);
  // Delete every third record, walking the chain.
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(t->First(&id, &found).ok());
  // Records with n = 0, 3, …, 999 are deleted (334 records) and the rest are updated, so kept ends
  // at 666.
  int n = 0, kept = 0;
  while (found) {
    std::string raw;
    px::Row r;
    ASSERT_TRUE(t->ReadRecord(id, &raw).ok());
    ASSERT_TRUE(t->DecodeRow(raw, false, &r).ok());
    EXPECT_EQ(r[0].integer, n + 1) << "auto-increment values in insertion order";
    if (n % 3 == 0) {
      ASSERT_TRUE(t->Delete(id).ok());
      // The next record now sits where this one was, unless the block emptied.
      std::string probe;
      // Probing the same id tells whether a successor slid into the freed slot; if it didn't, Next
      // from one slot earlier finds the record that followed the deleted one.
      found = t->ReadRecord(id, &probe).ok();
      if (!found) {
        id.index--;
        ASSERT_TRUE(t->Next(&id, &found).ok());
      }
    } else {
      r[1] = Value::Bytes("kept" + std::to_string(n));
      px::RecordId nid;
      ASSERT_TRUE(t->Update(id, r, &nid).ok());
      ++kept;
      ASSERT_TRUE(t->Next(&id, &found).ok());
    }
    ++n;
  }
  // n reaching 1000 shows the walk visited every record exactly once, none skipped or seen twice
  // across deletions.
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(t->record_count(), uint32_t(kept));
  t.reset();
  EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "log.db"), "");
  if (!testing_support::kPxlibBuilt) {
    ASSERT_EQ(testing_support::LeavePxlibReadBack(dir.path(), "log.db", false), "");
    return;
  }
  std::vector<std::string> lines;
  ASSERT_EQ(testing_support::ReadWithPxlib(dir.file("log.db"), &lines), "");
  ASSERT_EQ(lines.size(), size_t(kept));
  // The first surviving record is n = 1: Id 2, renamed kept1, with amount 1 × 0.5.
  EXPECT_EQ(lines[0], "2\tkept1\t0.5\t-");
}

}  // namespace

namespace {

// Text keys: byte order is the order of the binary drivers; under a dictionary driver a key is
// placed only where the byte order and a case- and accent-blind order agree around it.
TEST(AlphaKeys, OrderIsCheckedAgainstTheDriver) {
  // Each case gives the driver name and sort byte for the spec, the keys inserted first, the key
  // tried next, and whether that insert must succeed.
  struct Case {
    const char* driver;
    uint8_t sort;
    std::vector<std::string> existing;
    std::string insert;
    bool accepted;
  } cases[] = {
      {"ascii", 0x00, {"Apple", "Banana"}, "apple", true},
      {"ANSIINTL", 0x62, {"Apple", "Banana"}, "Cherry", true},
      {"ANSIINTL", 0x62, {"Apple", "Banana"}, "Avocado", true},
      {"ANSIINTL", 0x62, {"Apple", "Banana"}, "apple", false},     // bytes: after Banana; words: before
      {"ANSIINTL", 0x62, {"Apple", "Banana"}, "\xc1gua", false},   // 'Á' sorts after 'z' by bytes
      {"ANSII850", 0x11, {"Zebra"}, "zeta", true},
  };
  for (const auto& k : cases) {
    testing_support::TempDir dir;
    px::NewTableSpec spec;
    spec.fields = {F("Name", FieldType::kAlpha, 20), F("N", FieldType::kLong, 4)};
    spec.key_fields = 1;
    spec.sort_name = k.driver;
    spec.sort_order = k.sort;
    spec.code_page = 1252;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "a.db", spec, &t).ok());
    for (const auto& e : k.existing) {
      px::RecordId id;
      ASSERT_TRUE(t->Insert({Value::Bytes(e), Value::Int(1)}, &id).ok());
    }
    // A refused insert must fail with kDifferentSortOrder and leave the .DB byte-identical to this
    // snapshot.
    const std::string before = testing_support::ReadFileBytes(dir.file("a.db"));
    px::RecordId id;
    px::Status s = t->Insert({Value::Bytes(k.insert), Value::Int(2)}, &id);
    EXPECT_EQ(s.ok(), k.accepted) << k.driver << " " << k.insert << ": " << s.text();
    if (!k.accepted) {
      EXPECT_EQ(s.code(), px::kDifferentSortOrder);
      EXPECT_EQ(testing_support::ReadFileBytes(dir.file("a.db")), before) << "nothing written";
    }
  }
}

}  // namespace

namespace {

// Random inserts, changes and deletions on small blocks and a deep index, checked against a
// model and by the structure check as they go: splits, emptied blocks, index blocks that empty.
TEST(KeyedWrites, RandomOperationsKeepTheStructureSound) {
  testing_support::TempDir dir;
  px::NewTableSpec spec;
  spec.fields = {F("K", FieldType::kAlpha, 120), F("N", FieldType::kLong, 4), F("Xml", FieldType::kMemo, 12)};
  spec.key_fields = 1;
  spec.block_kib = 1;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "r.db", spec, &t).ok());
  std::mt19937 rng(99);
  std::map<std::string, std::pair<int, std::string>> model;
  // Zero-padding to seven digits makes byte order match numeric order, so 42 becomes "k0000042";
  // there are 5000 possible keys.
  auto key_of = [](unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%07u", v);
    return std::string(buf);
  };
  for (int op = 1; op <= 6000; ++op) {
    const unsigned r = rng() % 100;
    const int phase = (op / 1500) % 2;  // grow, then shrink
    // Ops 1–1499 and 3000–4499 insert when r < 60 (60%), and ops 1500–2999 and 4500–6000 insert
    // when r < 25; an empty model always inserts.
    if (model.empty() || r < (phase == 0 ? 60u : 25u)) {
      std::string k = key_of(rng() % 5000);
      // A duplicate draw is skipped, but the op still counts toward the 6000 and toward the
      // checkpoints.
      if (model.count(k)) continue;
      // The memo length is 0–39, 1500–1539 or 3000–3039; a zero length is stored as Null.
      std::string memo(size_t(rng() % 3) * 1500 + rng() % 40, char('a' + op % 26));
      px::RecordId id;
      ASSERT_TRUE(t->Insert({Value::Bytes(k), Value::Int(op), memo.empty() ? Value::Null() : Value::Bytes(memo)}, &id).ok());
      model[k] = {op, memo};
    } else {
      auto it = model.begin();
      std::advance(it, long(rng() % model.size()));
      px::RecordId id;
      bool found = false;
      ASSERT_TRUE(t->SeekKey({Value::Bytes(it->first)}, &id, &found).ok());
      ASSERT_TRUE(found);
      // Of the non-insert ops, those with r divisible by 3 update and the rest delete, so deletes
      // outnumber updates about two to one.
      if (r % 3 == 0) {
        std::string memo(size_t(rng() % 4000), 'u');
        px::RecordId nid;
        // N is stored as −op so an updated row differs from its inserted form; the new memo is
        // 0–3999 bytes.
        ASSERT_TRUE(t->Update(id, {Value::Bytes(it->first), Value::Int(-op), memo.empty() ? Value::Null() : Value::Bytes(memo)}, &nid).ok());
        it->second = {-op, memo};
      } else {
        ASSERT_TRUE(t->Delete(id).ok());
        model.erase(it);
      }
    }
    // Every 500 ops: the structure check, a full scan compared in key order, and 20 random
    // CountKey probes, each of which must give 0 or 1 since keys are unique.
    if (op % 500 == 0) {
      ASSERT_EQ(testing_support::CheckTableFamily(dir.path(), "r.db"), "") << "after " << op << " operations";
      std::vector<std::pair<std::string, std::pair<int, std::string>>> got;
      ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                    px::Row row;
                    PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &row));
                    got.push_back({row[0].bytes, {int(row[1].integer), row[2].bytes}});
                    return px::Status::OK();
                  }).ok());
      ASSERT_EQ(got.size(), model.size());
      size_t i = 0;
      for (const auto& [k, v] : model) {
        ASSERT_EQ(got[i].first, k);
        ASSERT_EQ(got[i].second, v);
        ++i;
      }
      for (int probe = 0; probe < 20; ++probe) {
        std::string k = key_of(rng() % 5000);
        // Starting n at 9 makes a CountKey that leaves its output untouched fail the comparison.
        uint64_t n = 9;
        ASSERT_TRUE(t->CountKey({Value::Bytes(k)}, &n).ok());
        EXPECT_EQ(n, model.count(k));
      }
    }
  }
  ASSERT_TRUE(t->OpenIndex().ok());
  // After all the growing and shrinking, 1 KiB blocks with a 120-byte key are still expected to
  // give an index at least three levels deep.
  EXPECT_GE(t->primary_index()->header().index_levels, 3);
}

}  // namespace
