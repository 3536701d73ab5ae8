// The rebuild of a table whose .MB header block is damaged, at every block size of the .DB, in
// place and into another folder: the values are reached through their records and their own
// allocation headers, so every memo is kept (inline, sub-allocated and in blocks of their own),
// the new family passes the check and says what was wrong with the old header.
#include <gtest/gtest.h>

#include <memory>

#include "engine/check/rebuild.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::FieldType;
using px::Value;
using testing_support::TempDir;

constexpr int kRecords = 30;

// Memos of every way the .MB holds them: within the leader, sub-allocated, a block or more.
std::string MemoOf(int i) {
  static const size_t sizes[] = {0, 12, 300, 1500, 3000, 5000, 20000};
  return std::string(sizes[size_t(i) % 7], char('a' + i % 26));
}

void MakeTable(const std::string& dir, int kib) {
  px::NewTableSpec s;
  s.fields = {px::MakeField("Id", FieldType::kLong, 4), px::MakeField("Name", FieldType::kAlpha, 60),
              px::MakeField("Xml", FieldType::kMemo, 30), px::MakeField("Note", FieldType::kMemo, 11)};
  s.key_fields = 1;
  s.block_kib = uint8_t(kib);
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "t.db", s, &t).ok());
  for (int i = 0; i < kRecords; ++i) {
    px::RecordId id;
    const std::string memo = MemoOf(i), note = MemoOf(i + 3);
    ASSERT_TRUE(t->Insert({Value::Int(i), Value::Bytes("name " + std::to_string(i)),
                           memo.empty() ? Value::Null() : Value::Bytes(memo), note.empty() ? Value::Null() : Value::Bytes(note)},
                          &id)
                    .ok());
  }
}

TEST(MemoHeaderRebuild, EveryMemoIsKeptWhenTheMemoFileHeaderDoesNotRead) {
  for (int kib : {1, 2, 4, 8, 16, 32}) {
    for (bool into : {false, true}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB blocks, " + (into ? "into another folder" : "in place"));
      TempDir dir, other;
      MakeTable(dir.path(), kib);
      const std::vector<std::string> before = testing_support::TableContentLines(dir.path(), "t.db");
      ASSERT_EQ(before.size(), size_t(kRecords));
      // Byte 0 of the .MB says what block 0 is: anything but a header makes the whole file unreadable.
      std::string mb = testing_support::ReadFileBytes(dir.file("t.MB"));
      mb[0] = 1;
      testing_support::WriteFileBytes(dir.file("t.MB"), mb);

      px::RebuildOptions options;
      if (into) options.into_dir = other.path();
      px::RebuildResult r;
      const px::Status s = px::RebuildTable(dir.file("t.db"), options, &r);
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_FALSE(r.memo_header_damage.empty());
      EXPECT_TRUE(r.lost_memos.empty()) << (r.lost_memos.empty() ? "" : r.lost_memos[0].why);
      EXPECT_FALSE(r.lost());
      const std::string rebuilt = into ? other.path() : dir.path();
      EXPECT_EQ(testing_support::TableContentLines(rebuilt, "t.db"), before);
      EXPECT_EQ(testing_support::CheckTableFamily(rebuilt, "t.db"), "");
    }
  }
}

}  // namespace
