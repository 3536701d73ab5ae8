// A table component whose chosen index is a secondary one: order, link range and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "engine/table/table.h"
#include "tables/dataset.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(SecondaryIndexRange, ChosenIndexOrdersRangesAndTakesWrites) {
  const fs::path samples = fs::path(SAMPLES_DIR) / "KsmProj";
  if (!fs::exists(samples)) GTEST_SKIP() << "no sample folder";
  testing_support::TempDir dir, mdir;
  testing_support::CopyFamily(samples.string(), "pay", dir.path());

  // A master table holding one (Date, KodCount) pair of pay.
  px::NewTableSpec ms;
  auto f = px::MakeField;
  ms.fields = {f("Date", px::FieldType::kDate, 4), f("KodCount", px::FieldType::kAlpha, 13)};
  {
    std::unique_ptr<px::Table> m;
    ASSERT_TRUE(px::Table::Create(mdir.path(), "m.db", ms, &m).ok());
    px::RecordId id;
    ASSERT_TRUE(m->Insert({px::Value::Int(px::DayNumber(1997, 2, 19)), px::Value::Bytes("3012002160015")}, &id).ok());
  }
  // How many pay rows have that pair, by a plain scan.
  uint64_t want = 0;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "pay.DB", px::OpenMode::kRead, &t).ok());
    ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                  px::Row r;
                  PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &r));
                  if (r[2].integer == px::DayNumber(1997, 2, 19) && r[1].bytes == "3012002160015") ++want;
                  return px::Status::OK();
                }).ok());
  }
  ASSERT_GT(want, 1u);

  tables::TTable master("M");
  tables::TDataSource ds("dsM", &master);
  master.SetDatabaseName(mdir.path());
  master.SetTableName("m.db");
  tables::TTable pay("Pay");
  pay.SetDatabaseName(dir.path());
  pay.SetTableName("pay.DB");
  pay.SetIndexFieldNames("Date;KodCount");  // begins the index MainSumma: Date;KodCount;Summa
  pay.SetMasterFields("Date;KodCount");
  pay.SetMasterSource(&ds);
  master.OpenTable();
  pay.OpenTable();
  EXPECT_EQ(pay.CurrentIndexName(), "MainSumma");
  EXPECT_EQ(pay.ViewRowCount(), int64_t(want));
  // The range in index order: Summa ascending within the pair.
  int64_t n = 0;
  double prev = -1e300;
  const int summa = pay.engine()->FieldIndex("Summa");
  for (pay.GoToFirstRow(); !pay.AtEnd(); pay.GoToNextRow()) {
    const px::Value& v = pay.ColumnValue(summa);
    double s = v.null ? -1e300 : v.number;
    EXPECT_LE(prev, s);
    prev = s;
    ++n;
  }
  EXPECT_EQ(n, int64_t(want));
  // An insert through the component lands in the range, and every index stays right.
  pay.StartInsert();
  EXPECT_EQ(pay.ColumnValue(2).integer, px::DayNumber(1997, 2, 19)) << "key fields preset from the master";
  pay.PostRow();
  EXPECT_EQ(pay.ViewRowCount(), int64_t(want + 1));
  pay.GoToFirstRow();
  pay.StartEdit();
  pay.CancelRow();
  pay.CloseTable();
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "pay.DB", px::OpenMode::kRead, &t).ok());
  std::vector<px::IndexDescription> list;
  ASSERT_TRUE(px::ListIndexes(*t, &list).ok());
  for (const auto& d : list) {
    if (d.primary) continue;
    std::unique_ptr<px::SecondaryIndex> idx;
    ASSERT_TRUE(px::SecondaryIndex::Open(*t, d, false, &idx).ok());
    std::string diff;
    ASSERT_TRUE(idx->Verify(*t, &diff).ok());
    EXPECT_EQ(diff, "") << d.name;
  }
}

}  // namespace
