// Table components: value rules of the field objects, states and their errors, the link range.
#include <gtest/gtest.h>

#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/messages.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::Row;

using testing_support::Message;

// A one-row table whose every field is blank: the reads show what a blank returns, then a single
// edit shows how each field changes a value on the way into the table.
TEST(Fields, ValueRules) {
  testing_support::TempDir dir;
  testing_support::NfeRow blank;
  testing_support::WriteNfeTable(dir.path(), Layout::kChave44, {blank});
  tables::NfeComponents c;
  c.TOrigemBKP.SetDatabaseName(dir.path());
  c.TOrigemBKP.OpenTable();
  const auto& f = c.origem;
  EXPECT_EQ(f.Filial->IntegerValue(), 0) << "a blank integer reads as 0";
  EXPECT_TRUE(f.Filial->IsNull());
  EXPECT_EQ(f.Dt_Entrada->DateTimeValue(), 0.0) << "a blank date reads as 30 December 1899";
  EXPECT_EQ(f.Chave_NFe->TextValue(), u"");
  EXPECT_EQ(f.Chave_NFe->Size(), 44);
  EXPECT_EQ(f.XmlNFe->Size(), 240);
  EXPECT_EQ(f.XmlNFe->DisplayText(), u"(Memo)");
  EXPECT_EQ(f.Filial->DisplayText(), u"");

  // Setters need edit or insert mode (ErrorsOutsideTheirMode shows the error otherwise), so the
  // edit opens before any value is set.
  c.TOrigemBKP.StartEdit();
  f.Filial->SetIntegerValue(0);
  f.Dt_Entrada->SetDateTimeValue(41275.75);  // 1 January 2013, 18:00
  // 65 characters into a 44-byte column: "Açaí " counts 5 bytes, one per character, so 39 nines
  // fit and 21 are dropped.
  f.Chave_NFe->SetTextValue(u"Açaí " + std::u16string(60, u'9'));
  c.TOrigemBKP.PostRow();
  EXPECT_FALSE(f.Filial->IsNull()) << "writing 0 stores 0, not a blank";
  EXPECT_EQ(f.Dt_Entrada->DateTimeValue(), 41275.0) << "the day only";
  EXPECT_EQ(f.Dt_Entrada->DisplayText(), u"01/01/2013");
  EXPECT_EQ(f.Chave_NFe->TextValue(), u"Açaí " + std::u16string(39, u'9')) << "cut to 44 bytes";
  // The engine's own column type for this field is a date, which agrees with the time of day being
  // dropped above.
  EXPECT_EQ(c.TOrigemBKP.engine()->fields()[3].type, px::FieldType::kDate);
}

// The same field declarations over a layout whose Filial column is a short integer, so the range
// check and the code-page conversion both act on write.
TEST(Fields, ShortColumnRangeAndAnsiText) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kShortFilial, {Row(1, 1, 1, 735000, "k", "")});
  tables::TTable t("T");
  auto f = tables::DeclareNfeFields(t);
  t.SetDatabaseName(dir.path());
  t.SetTableName("NFeBase_2013.DB");
  t.OpenTable();
  t.StartEdit();
  // The refused value leaves the edit open, so the next set and the post still go through.
  EXPECT_EQ(Message([&] { f.Filial->SetIntegerValue(40000); }),
            "40000 is not a valid value for field 'Filial'. The allowed range is -32767 to 32767");
  f.Filial->SetIntegerValue(-5);
  // A character outside the ANSI code page becomes '?' on its way into the table.
  f.Chave_NFe->SetTextValue(u"\u4e2d1");
  t.PostRow();
  EXPECT_EQ(f.Filial->IntegerValue(), -5);
  EXPECT_EQ(f.Chave_NFe->TextValue(), u"?1");
}

TEST(States, ErrorsOutsideTheirMode) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "k", "<a/>")});
  tables::NfeComponents c;
  c.TOrigemBKP.SetDatabaseName(dir.path());
  c.TOrigemBKP.OpenTable();
  // The table is open but in browse mode, so posting, copying a memo or setting a field each raise
  // the same mode error.
  EXPECT_EQ(Message([&] { c.TOrigemBKP.PostRow(); }), "TOrigemBKP: Dataset not in edit or insert mode");
  EXPECT_EQ(Message([&] { c.origem.XmlNFe->CopyMemo(*c.origem.XmlAutUso); }),
            "TOrigemBKP: Dataset not in edit or insert mode");
  EXPECT_EQ(Message([&] { c.origem.Filial->SetIntegerValue(3); }), "TOrigemBKP: Dataset not in edit or insert mode");
  c.TOrigemBKP.CloseTable();
  // The table is closed first, so the next open takes the read-only setting; its error then adds
  // the engine's path.
  c.TOrigemBKP.SetReadOnly(true);
  c.TOrigemBKP.OpenTable();
  // The component's text, then why and which file.
  const std::string read_only = "TOrigemBKP: Cannot modify a read-only dataset\nThe table was opened read only (ReadOnly is set): " +
                                c.TOrigemBKP.engine()->path();
  EXPECT_EQ(Message([&] { c.TOrigemBKP.StartEdit(); }), read_only);
  EXPECT_EQ(Message([&] { c.TOrigemBKP.StartInsert(); }), read_only);
  // Closing drops a pending row unwritten; closing a closed table does nothing.
  c.TOrigemBKP.CloseTable();
  c.TOrigemBKP.SetReadOnly(false);
  c.TOrigemBKP.OpenTable();
  c.TOrigemBKP.StartEdit();
  c.origem.Chave_NFe->SetTextValue(u"changed");
  c.TOrigemBKP.CloseTable();
  c.TOrigemBKP.CloseTable();
  // ReadNfeTable reads the file itself, so the unchanged "k" shows the two closes dropped the
  // pending "changed".
  EXPECT_EQ(testing_support::ReadNfeTable(dir.path())[0].chave, "k");
}

TEST(States, KeyViolationIsTheEnginesError) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "k", "")});
  tables::NfeComponents c;
  c.TDestinoRAVELO.SetDatabaseName(dir.path());
  // Without a master the view is the whole table, so the insert meets the existing row's key.
  c.TDestinoRAVELO.SetMasterSource(nullptr);
  c.TDestinoRAVELO.OpenTable();
  c.TDestinoRAVELO.StartInsert();
  c.destino.Filial->SetIntegerValue(1);
  c.destino.Num_Nota->SetIntegerValue(1);
  c.destino.Cod_Clifor->SetIntegerValue(1);
  // Subtracting the epoch day turns the engine day 735000 into the component's date-time value,
  // making the new key equal to the written row's key.
  c.destino.Dt_Entrada->SetDateTimeValue(735000 - tables::kDateTimeEpochDay);
  try {
    c.TDestinoRAVELO.PostRow();
    FAIL() << "no key violation";
  } catch (const tables::EDBEngineError& e) {
    EXPECT_EQ(e.error_code(), px::kKeyViolation);
    EXPECT_EQ(std::string(e.what()), "Key violation.\nTable: " + dir.file("NFeBase_2013.DB"));
  }
  // The failed post keeps the insert open with its values, for the caller to fix or cancel.
  EXPECT_EQ(c.TDestinoRAVELO.State(), tables::TDataSetState::dsInsert) << "the row stays held";
}

// The backup rows carry the keys 1,2,3 then 9,9,9 then 1,2,3 again; the live rows A and B match
// the first key, and C differs only in its third value.
TEST(LinkRange, FollowsTheSourceRow) {
  testing_support::TempDir b, l;
  testing_support::WriteNfeTable(b.path(), Layout::kUnkeyed,
                                 {Row(1, 2, 3, 735000, "", ""), Row(9, 9, 9, 735000, "", ""), Row(1, 2, 3, 735000, "", "")});
  testing_support::WriteNfeTable(l.path(), Layout::kLongerKey,
                                 {Row(1, 2, 3, 735000, "A", ""), Row(1, 2, 3, 735000, "B", ""), Row(1, 2, 4, 735000, "C", "")});
  tables::NfeComponents c;
  c.TOrigemBKP.SetDatabaseName(b.path());
  c.TDestinoRAVELO.SetDatabaseName(l.path());
  c.TOrigemBKP.OpenTable();
  c.TDestinoRAVELO.OpenTable();
  EXPECT_EQ(c.TOrigemBKP.ViewRowCount(), 3);
  EXPECT_EQ(c.TDestinoRAVELO.ViewRowCount(), 2);
  EXPECT_EQ(c.destino.Chave_NFe->TextValue(), u"A");
  c.TDestinoRAVELO.GoToNextRow();
  EXPECT_EQ(c.destino.Chave_NFe->TextValue(), u"B");
  c.TDestinoRAVELO.GoToNextRow();
  EXPECT_TRUE(c.TDestinoRAVELO.AtEnd()) << "C lies outside the range";
  c.TOrigemBKP.GoToNextRow();
  // The key 9,9,9 matches no live row, so the range is empty and the cursor stands at its end.
  EXPECT_EQ(c.TDestinoRAVELO.ViewRowCount(), 0);
  EXPECT_TRUE(c.TDestinoRAVELO.AtEnd());
  c.TOrigemBKP.GoToNextRow();
  EXPECT_EQ(c.destino.Chave_NFe->TextValue(), u"A") << "a new key: the range's first row";
  c.TDestinoRAVELO.GoToNextRow();
  // Closing the source lifts the range.
  c.TOrigemBKP.CloseTable();
  EXPECT_EQ(c.TDestinoRAVELO.ViewRowCount(), 3);
  // An insert on a linked table starts with the range's key.
  c.TOrigemBKP.OpenTable();
  // After the reopen the source stands on its first row, so one step reaches 9,9,9 and an empty
  // range.
  c.TOrigemBKP.GoToNextRow();
  c.TDestinoRAVELO.StartEdit();  // empty range: an insert
  EXPECT_EQ(c.TDestinoRAVELO.State(), tables::TDataSetState::dsInsert);
  EXPECT_EQ(c.destino.Filial->IntegerValue(), 9);
  EXPECT_EQ(c.destino.Cod_Clifor->IntegerValue(), 9);
}

TEST(ErrorBox, Period) {
  // By these cases a period follows a letter, digit, '?' or ':', and is left off after '.', ')',
  // '!', a newline, a trailing space or an empty text.
  struct Case { const char* in; const char* out; } cases[] = {
      {"abc", "abc."}, {"abc1", "abc1."}, {"abc?", "abc?."}, {"abc:", "abc:."}, {"abc.", "abc."},
      {"abc)", "abc)"}, {"abc\n", "abc\n"}, {"", ""}, {"abc!", "abc!"}, {"a b ", "a b "},
  };
  for (const auto& k : cases) EXPECT_EQ(tables::AppendPeriod(k.in), k.out) << k.in;
  try {
    try {
      throw std::runtime_error("outer");
    } catch (...) {
      // Thrown inside the handler, so the new "inner" error carries "outer" as its nested
      // exception.
      std::throw_with_nested(std::runtime_error("inner"));
    }
  } catch (const std::exception& e) {
    // The caught object's own text is "inner", so the box text comes from the nested "outer", with
    // a period added.
    EXPECT_EQ(tables::ErrorBoxText(e), "outer.");
  }
}

}  // namespace
