// Tables written by pxlib, an independent Paradox writer, read back value for value.
#include <gtest/gtest.h>

#include <memory>

#include "engine/table.h"
#include "tests/support/pxlib_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using px::FieldType;
using px::Value;
using testing_support::PxField;

// Letters cycle with i and seed, so fields and rows get different memos, and the first byte is
// overwritten with '<'. For example, n=3 and seed=0 give "<ho": i=1 gives 7 ('h') and i=2 gives 14
// ('o'). It returns an empty string when n is 0.
std::string Memo(size_t n, unsigned seed) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + seed) % 26);
  if (n > 0) s[0] = '<';
  return s;
}

const std::vector<PxField> kNfeFields = {
    {"Filial", FieldType::kLong, 4},          {"Num_Nota", FieldType::kLong, 4},
    {"Cod_Clifor", FieldType::kLong, 4},      {"Dt_Entrada", FieldType::kDate, 4},
    {"Chave_NFe", FieldType::kAlpha, 50},     {"XmlNFe", FieldType::kMemo, 250},
    {"XmlAutUso", FieldType::kMemo, 250},     {"XmlCancelaInutiliza", FieldType::kMemo, 250},
};

// Memo lengths around every storage boundary: inline, leader, sub-allocated, own blocks.
const size_t kMemoLengths[] = {0, 1, 240, 241, 2048, 2049, 4096, 100 * 1024, 1024 * 1024};

TEST(PxlibTables, KeyedNfeTableWithMemosReadsBack) {
  SKIP_WITHOUT_PXLIB();
  testing_support::TempDir dir;
  std::vector<px::Row> rows;
  int i = 0;
  // There is one row per memo length, and i makes Num_Nota, the date and Chave_NFe differ per row.
  // XmlNFe and XmlCancelaInutiliza are null when len is 0, but XmlAutUso always holds len+3 bytes.
  // XmlCancelaInutiliza holds len/2+1 bytes, so len 241 gives 121, a second length near each
  // boundary.
  for (size_t len : kMemoLengths) {
    px::Row r = {Value::Int(1), Value::Int(1000 + i), Value::Int(77), Value::Int(px::DayNumber(2013, 5, 1 + i)),
                 Value::Bytes("3513" + std::to_string(i)),
                 len ? Value::Bytes(Memo(len, unsigned(i))) : Value::Null(),
                 Value::Bytes(Memo(len + 3, unsigned(i + 1))),
                 len ? Value::Bytes(Memo(len / 2 + 1, unsigned(i + 2))) : Value::Null()};
    rows.push_back(r);
    ++i;
  }
  // WriteWithPxlib returns an empty string on success, and otherwise its message shows in the
  // failed assertion.
  ASSERT_EQ(testing_support::WriteWithPxlib(dir.path(), "NFeBase_2013", kNfeFields, 4, rows), "");

  std::unique_ptr<px::Table> t;
  // The name is given in a different case from the one written, so Open must find the file
  // whatever the case.
  px::Status s = px::Table::Open(dir.path(), "nfebase_2013.db", px::OpenMode::kRead, &t);
  ASSERT_TRUE(s.ok()) << s.text();
  ASSERT_EQ(t->record_count(), rows.size());
  ASSERT_TRUE(t->keyed());
  size_t r = 0;
  // Rows are compared by position, so the scan must return records in the order pxlib wrote them.
  s = t->Scan([&](const std::string& raw) {
    px::Row got;
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &got));
    for (size_t f = 0; f < kNfeFields.size(); ++f) {
      const Value& want = rows[r][f];
      EXPECT_EQ(got[f].null, want.null) << "row " << r << " field " << f;
      if (want.null) continue;
      // Alpha and memo fields compare bytes; Long and Date compare integers, since DayNumber gives
      // an integer day.
      if (px::IsBlobType(kNfeFields[f].type) || kNfeFields[f].type == FieldType::kAlpha)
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
  // Key (1, 1003) belongs to the row built with i=3, whose memo length is 2048, and it must match
  // exactly one record.
  s = t->CountKey({Value::Int(1), Value::Int(1003)}, &count);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(count, 1u);
  // The reader found pxlib's index file and judged it consistent with the data; stale_reason says
  // why if it did not.
  EXPECT_FALSE(t->index_path().empty());
  ASSERT_NE(t->primary_index(), nullptr);
  EXPECT_FALSE(t->primary_index()->stale()) << t->primary_index()->stale_reason();
}

TEST(PxlibTables, UnkeyedTableOfScalarTypesReadsBack) {
  SKIP_WITHOUT_PXLIB();
  testing_support::TempDir dir;
  // The tables are written with 0 in place of 4, and Open then reports the table as unkeyed.
  const std::vector<PxField> fields = {
      {"Name", FieldType::kAlpha, 20},      {"Small", FieldType::kShort, 2},
      {"Big", FieldType::kLong, 4},         {"Price", FieldType::kCurrency, 8},
      {"Ratio", FieldType::kNumber, 8},     {"Day", FieldType::kDate, 4},
      {"Stamp", FieldType::kTimestamp, 8},
  };
  std::vector<px::Row> rows;
  // Name is null when i%7 is 0, and Ratio is null when i%5 is 0. Big runs from -20000000 at i=0 to
  // 29901497 at i=499. Days stay within 1 to 28, so each date is valid. Stamp is the day of
  // 2020-02-01 times 86400000 ms, plus i seconds.
  for (int i = 0; i < 500; ++i) {
    rows.push_back({i % 7 ? Value::Bytes("item " + std::to_string(i)) : Value::Null(),
                    Value::Int(i - 250), Value::Int(i * 100003 - 20000000), Value::Float(i * 1.25),
                    i % 5 ? Value::Float(-i / 3.0) : Value::Null(), Value::Int(px::DayNumber(1990 + i % 30, 1 + i % 12, 1 + i % 28)),
                    Value::Float(px::DayNumber(2020, 2, 1) * 86400000.0 + i * 1000.0)});
  }
  ASSERT_EQ(testing_support::WriteWithPxlib(dir.path(), "scalars", fields, 0, rows), "");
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
      // A null mismatch has already failed; skipping avoids comparing a value that was never
      // decoded.
      if (got[f].null != want.null) continue;
      if (want.null) continue;
      switch (fields[f].type) {
        case FieldType::kAlpha: EXPECT_EQ(got[f].bytes, want.bytes); break;
        case FieldType::kCurrency:
        case FieldType::kNumber:
        // Currency, Number and Timestamp come back as doubles and are compared within a few ULPs.
        // Short, Long and Date fall to the integer case.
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
