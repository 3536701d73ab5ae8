// What a grid cell shows and takes, by field kind: the short date format both ways, the texts
// of integer, date, text and memo cells of every row (not only the current one), widths,
// alignment and editability, and the typed texts each field refuses.
#include <gtest/gtest.h>

#include "engine/format/record.h"
#include "tables/nfe.h"
#include "tables/text.h"
#include "tests/support/messages.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"
#include "window/field_cells.h"
#include "window/grid_rows.h"
#include "window/short_date.h"

namespace {

using testing_support::Layout;
using testing_support::Row;
using window::CivilDate;
using window::ShortDateFormat;

// One round trip: the date written in the pattern must give the text, and that text read back must
// give the same year, month and day.
struct DateCase {
  const char16_t* pattern;
  CivilDate date;
  const char16_t* text;
};

TEST(ShortDate, FormatsInThePatternAndReadsItBack) {
  // Year 1 comes out as 0001, so yyyy pads to four digits. The last two cases expect the same
  // day/month/year text, with slashes, for an empty pattern and for a pattern with no numeric
  // parts.
  const DateCase cases[] = {
      {u"dd/MM/yyyy", {2013, 3, 4}, u"04/03/2013"},
      {u"d/M/yy", {2013, 3, 4}, u"4/3/13"},
      {u"M/d/yyyy", {1999, 12, 31}, u"12/31/1999"},
      {u"yyyy-MM-dd", {2024, 2, 29}, u"2024-02-29"},
      {u"dd.MM.yyyy", {1, 1, 1}, u"01.01.0001"},
      {u"", {2013, 3, 4}, u"04/03/2013"},         // no pattern: day, month, year
      {u"MMMM", {2013, 3, 4}, u"04/03/2013"},     // no numeric pattern either
  };
  for (const DateCase& c : cases) {
    const ShortDateFormat f(c.pattern);
    EXPECT_EQ(f.Format(c.date), c.text);
    CivilDate back;
    // 2026 is the reference year for two-digit years. ASSERT ends the test on a refusal, so an
    // unfilled back is never compared, and the message names the text in UTF-8.
    ASSERT_TRUE(f.Parse(c.text, 2026, &back)) << tables::Utf16ToUtf8(c.text);
    EXPECT_EQ(back.year, c.date.year);
    EXPECT_EQ(back.month, c.date.month);
    EXPECT_EQ(back.day, c.date.day);
  }
}

// A typed text and whether the pattern accepts it; year, month and day are the date it must give
// when accepted.
struct ParseCase {
  const char16_t* pattern;
  const char16_t* text;
  bool valid;
  int year, month, day;
};

TEST(ShortDate, TypedDates) {
  // The two-digit cases trace the window around 2026: 13 gives 2013, 77 gives 1977 and 76 gives
  // 2076, so two-digit years land in 1977 to 2076. The refused cases are 29 February in a common
  // year, a 31st in a 30-day month, day 0, month 13, the wrong separator, a three-digit year,
  // trailing text and empty input.
  const ParseCase cases[] = {
      {u"dd/MM/yyyy", u"4/3/2013", true, 2013, 3, 4},   // one digit is enough
      {u"dd/MM/yyyy", u"04/03/13", true, 2013, 3, 4},   // two-digit years near this year
      {u"dd/MM/yyyy", u"04/03/77", true, 1977, 3, 4},
      {u"dd/MM/yyyy", u"04/03/76", true, 2076, 3, 4},
      {u"d/M/yy", u"14/03/2013", true, 2013, 3, 14},    // four digits where the pattern has two
      {u"dd/MM/yyyy", u"29/02/2023", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"31/04/2013", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"00/01/2013", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"01/13/2013", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"01-01-2013", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"01/01/201", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"01/01/2013x", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"abc", false, 0, 0, 0},
      {u"dd/MM/yyyy", u"", false, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    CivilDate d;
    EXPECT_EQ(ShortDateFormat(c.pattern).Parse(c.text, 2026, &d), c.valid) << tables::Utf16ToUtf8(c.text);
    // For refused texts only the result is checked; d is never read.
    if (!c.valid) continue;
    EXPECT_EQ(d.year, c.year) << tables::Utf16ToUtf8(c.text);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
  }
}

// Each test writes its own NFe table into a fresh temporary folder and opens the backup-copy table
// component on it. The grid is then built over that component's data source.
class Cells : public ::testing::Test {
 protected:
  void Open(Layout layout, const std::vector<testing_support::NfeRow>& rows) {
    // The file must exist before the component opens it, so the table is written first and the
    // database name is set before OpenTable.
    testing_support::WriteNfeTable(dir_.path(), layout, rows);
    c_.TOrigemBKP.SetDatabaseName(dir_.path());
    c_.TOrigemBKP.OpenTable();
  }
  testing_support::TempDir dir_;
  tables::NfeComponents c_;
};

TEST_F(Cells, EveryRowShowsItsOwnValuesByFieldKind) {
  // Dates are stored as day numbers, which the grid must show through the dd/MM/yyyy format.
  const int d1 = int(px::DayNumber(2013, 3, 14)), d2 = int(px::DayNumber(2012, 12, 31));
  // The third row is default-built, so all its fields are blank. The second holds 2147483647, the
  // largest integer, and the single byte 0xE7 in its text, which the grid must show as U+00E7.
  Open(Layout::kStandard, {Row(1, 10, 100, d1, "35130312345678000190550010000000101000000101", "<NFe>1</NFe>", "<aut/>"),
                           Row(-7, 11, 2147483647, d2, "K\xe7", "", "", "<canc/>"), testing_support::NfeRow{}});
  window::GridRows rows(c_.dsTOrigemBKP, ShortDateFormat(u"dd/MM/yyyy"));
  ASSERT_EQ(rows.RowCount(), 3);
  // There is one column per field of the standard layout. A memo cell reads (MEMO) when the memo
  // holds text and (Memo) when it is empty, as the stored rows and the expected texts below show.
  ASSERT_EQ(rows.ColumnCount(), 8);
  // In key order: the blank key first.
  const std::u16string expected[3][8] = {
      {u"", u"", u"", u"", u"", u"(Memo)", u"(Memo)", u"(Memo)"},
      {u"-7", u"11", u"2147483647", u"31/12/2012", u"K\u00e7", u"(Memo)", u"(Memo)", u"(MEMO)"},
      {u"1", u"10", u"100", u"14/03/2013", u"35130312345678000190550010000000101000000101", u"(MEMO)", u"(MEMO)",
       u"(Memo)"},
  };
  // Whichever row is current, each row shows its own values.
  for (int current = 0; current < 3; ++current) {
    // The table's cursor visits each of the three rows, and the grid's CurrentRow must follow it
    // every time.
    c_.TOrigemBKP.GoToRowNumber(current);
    ASSERT_EQ(rows.CurrentRow(), current);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 8; ++col)
        EXPECT_EQ(rows.Text(r, col), expected[r][col]) << "row " << r << " column " << col << " current " << current;
  }
  // Only the three integer columns align right. Only the five non-memo columns are editable.
  // Chave_NFe's width of 50 comes from the standard layout's text size; the kChave44 test gives
  // 44.
  const char16_t* titles[] = {u"Filial", u"Num_Nota", u"Cod_Clifor", u"Dt_Entrada", u"Chave_NFe", u"XmlNFe",
                              u"XmlAutUso", u"XmlCancelaInutiliza"};
  const int widths[] = {10, 10, 10, 10, 50, 10, 10, 10};
  for (int col = 0; col < 8; ++col) {
    EXPECT_EQ(rows.Title(col), titles[col]);
    EXPECT_EQ(rows.DisplayWidth(col), widths[col]) << col;
    EXPECT_EQ(rows.Editable(col), col < 5) << "memo cells are not edited in the grid: " << col;
    EXPECT_EQ(rows.Alignment(col), col < 3 ? window::CellAlignment::kRight : window::CellAlignment::kLeft) << col;
  }
  // Asking past the last row gives an empty text instead of failing.
  EXPECT_EQ(rows.Text(3, 0), u"") << "past the last row";
  // Once the table is closed, the grid reports no rows and refuses edits in any column.
  c_.TOrigemBKP.CloseTable();
  EXPECT_EQ(rows.RowCount(), 0);
  EXPECT_FALSE(rows.Editable(0)) << "nothing is edited while the table is closed";
}

// A date field object over a time or a timestamp column shows each row's own value (a view that
// did not know the column kind once showed the current row's text in every row).
TEST(CellsOfOtherColumnKinds, TimeAndTimestampShowEachRowsOwnValue) {
  testing_support::TempDir dir;
  px::NewTableSpec spec;
  // N is the key. Hora is a 4-byte time and Quando an 8-byte timestamp, and both are read below
  // through TDateField objects.
  spec.fields = {px::MakeField("N", px::FieldType::kLong, 4), px::MakeField("Hora", px::FieldType::kTime, 4),
                 px::MakeField("Quando", px::FieldType::kTimestamp, 8)};
  spec.key_fields = 1;
  {
    // The engine table lives only in this block, so it is destroyed before the component opens the
    // same file.
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "HORAS.DB", spec, &t).ok());
    const struct {
      int n, ms;
      int y, m, d;
    } rows[] = {{1, 0, 2013, 3, 14}, {2, (13 * 3600 + 5 * 60 + 9) * 1000, 1999, 12, 31}, {3, 86399000, 2024, 2, 29}};
    for (const auto& r : rows) {
      px::RecordId id;
      // A timestamp is the day number in milliseconds plus one hour (3600000 ms). That hour must
      // not shift the date shown.
      const double stamp = double(px::DayNumber(r.y, r.m, r.d)) * 86400000.0 + 3600000.0;
      ASSERT_TRUE(t->Insert({px::Value::Int(r.n), px::Value::Int(r.ms), px::Value::Float(stamp)}, &id).ok());
    }
  }
  tables::TTable table("THoras");
  table.AddField<tables::TIntegerField>("THorasN", "N");
  table.AddField<tables::TDateField>("THorasHora", "Hora");
  table.AddField<tables::TDateField>("THorasQuando", "Quando");
  tables::TDataSource source("dsHoras", &table);
  table.SetDatabaseName(dir.path());
  table.SetTableName("HORAS.DB");
  table.OpenTable();
  window::GridRows rows(source, ShortDateFormat(u"dd/MM/yyyy"));
  // Time cells show hh:mm:ss; timestamp cells show only the date, in the grid's format.
  const std::u16string expected[3][3] = {{u"1", u"00:00:00", u"14/03/2013"},
                                         {u"2", u"13:05:09", u"31/12/1999"},
                                         {u"3", u"23:59:59", u"29/02/2024"}};
  for (int current = 0; current < 3; ++current) {
    table.GoToRowNumber(current);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col)
        EXPECT_EQ(rows.Text(r, col), expected[r][col]) << "row " << r << " column " << col << " current " << current;
  }
}

TEST_F(Cells, ShorterTextFieldGivesItsWidth) {
  // The kChave44 layout makes Chave_NFe 44 characters long, and the grid takes the column's
  // display width from the field.
  Open(Layout::kChave44, {Row(1, 1, 1, 735000, "k", "")});
  window::GridRows rows(c_.dsTOrigemBKP);
  EXPECT_EQ(rows.DisplayWidth(4), 44);
}

// One typed text for one column, the failure text it must raise, and what the cell shows
// afterwards.
struct TypedCase {
  int column;
  const char16_t* typed;
  const char* refused;  // "" when stored
  const char16_t* shown;  // the cell afterwards
};

TEST_F(Cells, TypedTextIsStoredOrRefusedByTheField) {
  // There is a single row, and its XmlNFe memo holds <x/>, so that cell shows (MEMO).
  Open(Layout::kStandard, {Row(1, 10, 100, int(px::DayNumber(2013, 3, 14)), "k", "<x/>")});
  window::GridRows rows(c_.dsTOrigemBKP, ShortDateFormat(u"dd/MM/yyyy"));
  // The cases run in order on the same row, so a refused text leaves the previous case's value.
  // -2147483648 leaves -2147483647, 2147483648 leaves the blank made by the empty text, and
  // 31/02/2014 leaves the blank date. Blanks around digits and a leading plus are accepted.
  const TypedCase cases[] = {
      {0, u" 42 ", "", u"42"},
      {0, u"-2147483647", "", u"-2147483647"},
      // The table's own range rule: the lowest value stands for a blank.
      {0, u"-2147483648", "-2147483648 is not a valid value for field 'Filial'. The allowed range is -2147483647 to 2147483647",
       u"-2147483647"},
      {0, u"+5", "", u"5"},
      {0, u"", "", u""},
      {0, u"2147483648", "'2147483648' is not a valid integer value", u""},
      {0, u"99999999999999999999", "'99999999999999999999' is not a valid integer value", u""},
      {1, u"12a", "'12a' is not a valid integer value", u"10"},
      {1, u"-", "'-' is not a valid integer value", u"10"},
      {1, u"1 2", "'1 2' is not a valid integer value", u"10"},
      {3, u"1/2/2014", "", u"01/02/2014"},
      {3, u"", "", u""},
      {3, u"31/02/2014", "'31/02/2014' is not a valid date", u""},
      {4, u"A\u00e7a\u00ed", "", u"A\u00e7a\u00ed"},
      {5, u"text", "TOrigemBKPXmlNFe: Field 'XmlNFe' cannot be modified", u"(MEMO)"},
  };
  // One edit spans every case and nothing is posted, so each case reads the record as the case
  // before left it.
  c_.TOrigemBKP.StartEdit();
  for (const TypedCase& c : cases) {
    // StoreCellText gets the grid's own date format, so typed dates read as dd/MM/yyyy, and 2026
    // as the reference year for two-digit years. Message yields the failure's text.
    const std::string got = testing_support::Message(
        [&] { window::StoreCellText(*c_.TOrigemBKP.Fields()[size_t(c.column)], c.typed, rows.dates(), 2026); });
    EXPECT_EQ(got, c.refused) << tables::Utf16ToUtf8(c.typed);
    EXPECT_EQ(rows.Text(0, c.column), c.shown) << tables::Utf16ToUtf8(c.typed);
  }
}

}  // namespace
