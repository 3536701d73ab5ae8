// The structure check of a rebuild with the backup's structure, over live tables whose header is
// zeroed: the same table passes, protected or not, and is rebuilt with every row; blocks of
// another table are refused even where their heads read under the backup's block and record size.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/check/structure_borrow.h"
#include "engine/table/table.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const kTable = "NFeBase_2013.DB";
constexpr int kRows = 60;

// Hands over the password only on the first attempt and declines at once when it is empty, so a
// table without a password is opened with a provider that never supplies one and a wrong password
// is never retried.
px::PasswordProvider Giving(const std::string& password) {
  return [password](int attempt, bool, std::string* p) {
    if (attempt > 0 || password.empty()) return false;
    *p = password;
    return true;
  };
}

// The spec is taken by value, so setting its password here leaves the caller's spec unchanged; a
// failed assertion returns from this helper only.
void Create(const std::string& dir, px::NewTableSpec spec, const std::vector<px::Row>& rows, const std::string& password) {
  spec.password = password;
  std::unique_ptr<px::Table> t;
  const px::Status s = px::Table::Create(dir, kTable, spec, &t);
  ASSERT_TRUE(s.ok()) << s.text();
  for (const px::Row& r : rows) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert(r, &id).ok());
  }
}

// Row i carries a text of 50 + 37·i bytes (row 59: 2233 bytes), every third row (i % 3 == 0) has a
// null in its seventh value, and the last value is always null.
std::vector<px::Row> NfeRows() {
  std::vector<px::Row> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({px::Value::Int(1), px::Value::Int(100 + i), px::Value::Int(7), px::Value::Int(735000 + i),
                    px::Value::Bytes("3513" + std::to_string(i)), px::Value::Bytes(std::string(size_t(50 + i * 37), 'n')),
                    i % 3 ? px::Value::Bytes("<aut/>") : px::Value::Null(), px::Value::Null()});
  return rows;
}

// A table of alpha fields only, `record_size` bytes a record, every byte of every record text.
void CreateTextTable(const std::string& dir, int record_size) {
  px::NewTableSpec spec;
  spec.table_name = kTable;
  spec.block_kib = testing_support::NfeLayout(testing_support::Layout::kStandard).block_kib;
  // Splits `record_size` into alpha fields of at most 255 bytes: 600 becomes 255, 255 and 90.
  for (int left = record_size, i = 0; left > 0; left -= 255, ++i)
    spec.fields.push_back(px::MakeField("T" + std::to_string(i), px::FieldType::kAlpha, std::min(left, 255)));
  std::vector<px::Row> rows;
  for (int r = 0; r < kRows; ++r) {
    px::Row row;
    // Each byte of row r is the letter 'a' + r % 26, so the records hold only text wherever the
    // backup expects numbers or dates.
    for (const px::Field& f : spec.fields) row.push_back(px::Value::Bytes(std::string(f.size, char('a' + r % 26))));
    rows.push_back(row);
  }
  Create(dir, spec, rows, "");
}

// Gives -1 when the open fails, after the EXPECT has recorded the failure.
int64_t RowCount(const std::string& dir, const std::string& password) {
  std::unique_ptr<px::Table> t;
  const px::Status s = px::Table::Open(dir, kTable, px::OpenMode::kRead, &t, Giving(password));
  EXPECT_TRUE(s.ok()) << s.text();
  return t ? int64_t(t->record_count()) : -1;
}

TEST(StructureCheck, RefusesBlocksOfAnotherTable) {
  enum class Live { kSameTable, kSameRecordSize, kTwiceTheRecordSize };
  struct Case {
    const char* name;
    std::string backup_password, live_password;
    Live live;
    size_t tail;             // bytes added at the live file's end
    const char* difference;  // "" for the same table
  } cases[] = {
      {"the same table", "", "", Live::kSameTable, 0, ""},
      {"the same protected table", "segredo", "segredo", Live::kSameTable, 0, ""},
      {"text over the same record size", "", "", Live::kSameRecordSize, 0,
       "hold records whose bytes are not values of the backup's fields"},
      {"text over twice the record size", "", "", Live::kTwiceTheRecordSize, 0,
       "hold records whose bytes are not values of the backup's fields"},
      {"a file that ends part-way into a block", "", "", Live::kSameTable, 100, "the file ends 100 bytes into a block"},
      {"the table protected with another password", "segredo", "outra", Live::kSameTable, 0, "blocks that are not blank read as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir backup, live;
    const px::NewTableSpec nfe = testing_support::NfeLayout(testing_support::Layout::kStandard);
    Create(backup.path(), nfe, NfeRows(), c.backup_password);
    // The backup's header and record size are read first: the text tables are built to match or
    // double that record size, and the live header is zeroed over exactly that many bytes.
    uint16_t header_size = 0, record_size = 0;
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(backup.path(), kTable, px::OpenMode::kRead, &t, Giving(c.backup_password)).ok());
      header_size = t->header().header_size;
      record_size = t->header().record_size;
    }
    if (c.live == Live::kSameTable) Create(live.path(), nfe, NfeRows(), c.live_password);
    else CreateTextTable(live.path(), c.live == Live::kSameRecordSize ? record_size : 2 * record_size);
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(live.path(), kTable, px::OpenMode::kRead, &t, Giving(c.live_password)).ok());
      ASSERT_EQ(t->header().header_size, header_size) << "the blocks lie where the backup's header says";
    }
    // Zeroing the live header leaves only its blocks for the check to judge; the added 'x' bytes
    // make the file stop part-way into a block.
    std::string db = testing_support::ReadFileBytes(live.file(kTable));
    db.replace(0, header_size, std::string(header_size, '\0'));
    db += std::string(c.tail, 'x');
    testing_support::WriteFileBytes(live.file(kTable), db);

    px::StructureComparison comparison;
    // The comparison always uses the backup's password, so in the other-password case the live
    // blocks decrypt under the wrong key.
    const px::Status s = px::CompareStructure(live.file(kTable), backup.file(kTable), Giving(c.backup_password), &comparison);
    ASSERT_TRUE(s.ok()) << s.text();
    std::string differences;
    for (const std::string& d : comparison.differences) differences += d + "\n";
    // A case that expects a difference checks only that its text appears among the findings and
    // skips the rebuild.
    if (*c.difference) {
      EXPECT_FALSE(comparison.same_table());
      EXPECT_NE(differences.find(c.difference), std::string::npos) << differences;
      continue;
    }
    EXPECT_TRUE(comparison.same_table()) << differences;
    px::RebuildOptions options;
    options.passwords = Giving(c.backup_password);
    px::RebuildResult result;
    // The rebuild takes the comparison that has just passed, along with the backup's password.
    const px::Status rebuilt = px::RebuildWithStructureFrom(live.file(kTable), backup.file(kTable), options, &comparison, &result);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.text();
    // The rebuilt table is opened with the backup's password, and every one of the kRows rows must
    // come back.
    EXPECT_EQ(RowCount(live.path(), c.backup_password), kRows);
  }
}

}  // namespace
