// Tables written by pxlib, an independent Paradox writer, read back value for value (on Windows
// the tables the Linux build wrote).
#include <gtest/gtest.h>

#include <memory>

#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using px::FieldType;
using px::Value;
using testing_support::PxField;

// Opens the fixture under a lower-case name and checks the record count and the keyed flag. It
// then decodes every scanned row, with DecodeRow's second argument true, and compares each field
// against the fixture row.
TEST(PxlibTables, KeyedNfeTableWithMemosReadsBack) {
  testing_support::TempDir dir;
  const testing_support::PxlibFixture fixture = testing_support::KeyedNfeWithMemos();
  const std::vector<PxField>& fields = fixture.fields;
  const std::vector<px::Row>& rows = fixture.rows;
  ASSERT_PXLIB_FIXTURE(fixture, dir.path());

  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), "nfebase_2013.db", px::OpenMode::kRead, &t);
  ASSERT_TRUE(s.ok()) << s.text();
  ASSERT_EQ(t->record_count(), rows.size());
  ASSERT_TRUE(t->keyed());
  // r pairs each scanned record with rows[r] by position, so Scan must return records in fixture
  // order. The final EXPECT_EQ shows that no record was skipped or added.
  size_t r = 0;
  s = t->Scan([&](const std::string& raw) {
    px::Row got;
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &got));
    for (size_t f = 0; f < fields.size(); ++f) {
      const Value& want = rows[r][f];
      EXPECT_EQ(got[f].null, want.null) << "row " << r << " field " << f;
      if (want.null) continue;
      // Blob and alpha fields are compared as bytes, and every other type in this fixture as an
      // integer.
      if (px::IsBlobType(fields[f].type) || fields[f].type == FieldType::kAlpha)
        EXPECT_EQ(got[f].bytes, want.bytes) << "row " << r << " field " << f;
      else
        EXPECT_EQ(got[f].integer, want.integer) << "row " << r << " field " << f;
    }
    ++r;
    return px::Status::OK();
  });
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(r, rows.size());

  // pxlib's .PX matches its data, and a key lookup goes through it.
  uint64_t count = 0;
  // The key has two values, so the fixture keys on two fields. Finding exactly one (1, 1003) goes
  // through pxlib's .PX, and stale() must be false, with stale_reason() printed if it is not.
  s = t->CountKey({Value::Int(1), Value::Int(1003)}, &count);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(t->index_path().empty());
  ASSERT_NE(t->primary_index(), nullptr);
  EXPECT_FALSE(t->primary_index()->stale()) << t->primary_index()->stale_reason();
}

// Same scan as the keyed test, but on an unkeyed table with DecodeRow's second argument false.
// Currency, number and timestamp fields are compared through their number member with
// EXPECT_DOUBLE_EQ, and the remaining types as integers.
TEST(PxlibTables, UnkeyedTableOfScalarTypesReadsBack) {
  testing_support::TempDir dir;
  const testing_support::PxlibFixture fixture = testing_support::UnkeyedScalars();
  const std::vector<PxField>& fields = fixture.fields;
  const std::vector<px::Row>& rows = fixture.rows;
  ASSERT_PXLIB_FIXTURE(fixture, dir.path());
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), "SCALARS.DB", px::OpenMode::kRead, &t);
  ASSERT_TRUE(s.ok()) << s.text();
  ASSERT_FALSE(t->keyed());
  size_t r = 0;
  s = t->Scan([&](const std::string& raw) {
    px::Row got;
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &got));
    for (size_t f = 0; f < fields.size(); ++f) {
      const Value& want = rows[r][f];
      EXPECT_EQ(got[f].null, want.null) << "row " << r << " field " << f;
      // A nullness mismatch has already been reported, so the loop skips to the next field and
      // never compares a value that one side lacks.
      if (got[f].null != want.null) continue;
      if (want.null) continue;
      switch (fields[f].type) {
        case FieldType::kAlpha: EXPECT_EQ(got[f].bytes, want.bytes); break;
        case FieldType::kCurrency:
        case FieldType::kNumber:
        case FieldType::kTimestamp: EXPECT_DOUBLE_EQ(got[f].number, want.number); break;
        default: EXPECT_EQ(got[f].integer, want.integer) << "row " << r << " field " << f;
      }
    }
    ++r;
    return px::Status::OK();
  });
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(r, rows.size());
}

}  // namespace
