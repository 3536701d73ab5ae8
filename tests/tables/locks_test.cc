// Record locks between processes and tables, and the original engine's lock files.
#include <gtest/gtest.h>

#include <memory>

#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/child_role.h"
#include "tests/support/messages.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::Row;

using testing_support::Message;

struct Live {
  explicit Live(const std::string& dir) {
    fields = tables::DeclareNfeFields(table);
    table.SetDatabaseName(dir);
    table.SetTableName("NFeBase_2013.DB");
    table.OpenTable();
  }
  tables::TTable table{"TDestinoRAVELO"};
  tables::NfeFields fields;
};

// The other user (args: the folder): edits row 1 and says 'L'; at 'g' posts it and says 'D'; ends
// at the next byte.
TEST_CHILD_ROLE(EditRowOne) {
  try {
    Live live(args.at(0));
    live.table.StartEdit();  // row 1
    live.fields.Chave_NFe->SetTextValue(u"child");
    test.Send('L');
    test.Receive();
    live.table.PostRow();
    test.Send('D');
    test.Receive();
  } catch (...) {
    return 1;
  }
  return 0;
}

TEST(RecordLocks, AnotherProcessWaitsForTheRow) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard,
                                 {Row(1, 1, 1, 735000, "a", ""), Row(1, 2, 1, 735000, "b", "")});
  testing_support::RoleProcess child("EditRowOne", {dir.path()});
  ASSERT_EQ(child.channel().Receive(), 'L');
  Live live(dir.path());
  EXPECT_EQ(Message([&] { live.table.StartEdit(); }),
            "Record locked by another user.\nTable: " + dir.file("NFeBase_2013.DB"));
  EXPECT_EQ(live.table.State(), tables::TDataSetState::dsBrowse);
  live.table.GoToNextRow();
  EXPECT_EQ(Message([&] { live.table.StartEdit(); }), "") << "another row is free";
  live.table.CancelRow();
  live.table.GoToFirstRow();
  // Opening and closing the file once more here does not drop the child's lock.
  { Live other(dir.path()); }
  EXPECT_NE(Message([&] { live.table.StartEdit(); }), "");
  ASSERT_TRUE(child.channel().Send('g'));
  ASSERT_EQ(child.channel().Receive(), 'D');
  EXPECT_EQ(Message([&] { live.table.StartEdit(); }), "") << "written and released";
  EXPECT_EQ(live.fields.Chave_NFe->TextValue(), u"child") << "the edit re-reads the row";
  live.table.CancelRow();
  ASSERT_TRUE(child.channel().Send('x'));
  const testing_support::ChildResult r = child.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(RecordLocks, ALockedLiveRowStopsTheRun) {
  testing_support::TempDir backup, base;
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", "<a/>"), Row(1, 2, 1, 735000, "b", "<b/>")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", ""), Row(1, 2, 1, 735000, "b", "")});
  Live holder(base.path());
  holder.table.GoToNextRow();
  holder.table.StartEdit();  // holds row 2
  tables::NfeComponents c;
  testing_support::RecordingProgress progress;
  testing_support::RecordingBox box;
  std::string got;
  try {
    repair::RepairRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
  } catch (const std::exception& e) {
    got = tables::ErrorBoxText(e);
  }
  EXPECT_EQ(got, "Record locked by another user.\nTable: " + base.file("NFeBase_2013.DB") + ".");
  EXPECT_EQ(progress.Position(), 2) << "the run stops at the locked row";
  EXPECT_EQ(testing_support::ReadNfeTable(base.path())[0].xml_nfe, "<a/>") << "rows before it stay written";
}

// The run's order on the live table: opened (its link range read), then the lock stretch, then
// the count, the insert and the edit of the first backup row. Another run inserts that row's key
// between the open and the stretch: the count, the insert and the edit under the stretch see the
// row it inserted, which is edited, never inserted a second time ("Key violation.").
TEST(LockStretch, ARangeFoundEmptyBeforeTheStretchSeesTheRowInsertedMeanwhile) {
  testing_support::TempDir backup, base;
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", "<a/>")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 2, 1, 735000, "b", "")});
  tables::NfeComponents c;
  c.TOrigemBKP.SetDatabaseName(backup.path());
  c.TOrigemBKP.SetTableName("NFeBase_2013.DB");
  c.TOrigemBKP.OpenTable();
  c.TDestinoRAVELO.SetDatabaseName(base.path());
  c.TDestinoRAVELO.SetTableName("NFeBase_2013.DB");
  c.TDestinoRAVELO.OpenTable();
  ASSERT_EQ(c.TDestinoRAVELO.ViewRowCount(), 0);
  {
    Live other(base.path());
    other.table.StartInsert();
    other.fields.Filial->SetIntegerValue(c.origem.Filial->IntegerValue());
    other.fields.Num_Nota->SetIntegerValue(c.origem.Num_Nota->IntegerValue());
    other.fields.Cod_Clifor->SetIntegerValue(c.origem.Cod_Clifor->IntegerValue());
    other.fields.Dt_Entrada->SetDateTimeValue(c.origem.Dt_Entrada->DateTimeValue());
    other.fields.Chave_NFe->SetTextValue(u"other");
    other.table.PostRow();
  }
  c.TOrigemBKP.BeginLockStretch(false);
  c.TDestinoRAVELO.BeginLockStretch(true);
  EXPECT_EQ(c.TDestinoRAVELO.ViewRowCount(), 1);
  EXPECT_EQ(Message([&] {
              c.TDestinoRAVELO.StartEdit();
              EXPECT_EQ(c.TDestinoRAVELO.State(), tables::TDataSetState::dsEdit) << "the row is there to edit";
              c.destino.XmlNFe->CopyMemo(*c.origem.XmlNFe);
              c.TDestinoRAVELO.PostRow();
            }),
            "");
  c.TDestinoRAVELO.EndLockStretch();
  c.TOrigemBKP.EndLockStretch();
  c.TDestinoRAVELO.CloseTable();
  const std::vector<testing_support::NfeRow> rows = testing_support::ReadNfeTable(base.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].chave, "other") << "the row the other run inserted, edited";
  EXPECT_EQ(rows[0].xml_nfe, "<a/>");
}

// A write stretch that found no record lock of another when it took the table lock edits
// without taking the record's byte; an edit still open when the stretch ends takes it then, so
// another table object is refused the row until the edit ends.
TEST(LockStretch, AnEditOpenAtTheStretchsEndHoldsItsRecord) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard,
                                 {Row(1, 1, 1, 735000, "a", ""), Row(1, 2, 1, 735000, "b", "")});
  Live live(dir.path());
  live.table.BeginLockStretch(true);
  live.table.StartEdit();  // row 1
  live.table.EndLockStretch();
  Live other(dir.path());
  EXPECT_EQ(Message([&] { other.table.StartEdit(); }),
            "Record locked by another user.\nTable: " + dir.file("NFeBase_2013.DB"));
  other.table.GoToNextRow();
  EXPECT_EQ(Message([&] { other.table.StartEdit(); }), "") << "another row is free";
  other.table.CancelRow();
  other.table.GoToFirstRow();
  live.table.CancelRow();
  EXPECT_EQ(Message([&] { other.table.StartEdit(); }), "") << "released with the edit";
  other.table.CancelRow();
}

TEST(EngineLockFiles, ReadsGoOnWritesAreRefused) {
  struct Case { const char* file; const char* first_line; } cases[] = {
      {"PDOXUSRS.LCK", "Directory is busy."}, {"paradox.lck", "Directory is busy."}, {"NFEBASE_2013.LCK", "Table is busy."}};
  for (const auto& k : cases) {
    testing_support::TempDir dir;
    testing_support::WriteNfeTable(dir.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", "<x/>")});
    testing_support::WriteFileBytes(dir.file(k.file), "engine");
    const std::string db = testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB"));
    Live live(dir.path());
    EXPECT_EQ(live.fields.Chave_NFe->TextValue(), u"a");
    EXPECT_EQ(live.fields.XmlNFe->Bytes(), "<x/>");
    std::string m = Message([&] { live.table.StartEdit(); });
    EXPECT_EQ(m.substr(0, m.find('\n')), k.first_line) << m;
    EXPECT_NE(m.find(k.file), std::string::npos) << m;
    EXPECT_NE(m.find("the business application must be closed on every computer first"), std::string::npos) << m;
    EXPECT_NE(Message([&] { live.table.StartInsert(); live.table.PostRow(); }), "");
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB")), db);
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file(k.file)), "engine") << "never touched";
  }
}

}  // namespace
