// The repair run over real table files: failures with their messages, and the cases that matter.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "engine/format/record.h"
#include "engine/port/file.h"
#include "repair/repair_run.h"
#include "repair/xml_check.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::NfeRow;
using testing_support::Row;

// Tables store this day as a plain integer (px::Value::Int); the held-row test turns it into a
// field value by subtracting tables::kDateTimeEpochDay.
const int kDay = 735000;  // a day in 2013

// Each test gets fresh backup and base folders and one component set. Because the same components
// serve every Run call within a test, table state left by one run (open tables, a row held in edit
// or insert mode) carries into the next.
class RepairTest : public ::testing::Test {
 protected:
  // Runs the repair; returns "" or the text the error box would show.
  std::string Run(const std::string& year = "2013") {
    // Any std::exception is turned into the exact text the error box would show, so tests compare
    // messages as strings. An exception of another type escapes, and gtest fails the test.
    try {
      repair::RepairRun(backup.path(), base.path(), year, c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
    } catch (const std::exception& e) {
      return tables::ErrorBoxText(e);
    }
    return "";
  }
  // Tests compare these rows with backup rows sorted by Filial, Num_Nota, Cod_Clifor and
  // Dt_Entrada, so they rely on rows coming back in that key order.
  std::vector<NfeRow> Live() { return testing_support::ReadNfeTable(base.path()); }

  testing_support::TempDir backup, base;
  // Shared across Run calls within a test; tests read its tables' state (Active, AtEnd, State,
  // engine) after a run returns or throws.
  tables::NfeComponents c;
  // Records the maximum, the current position, how many repaints happened and the positions that
  // were painted.
  testing_support::RecordingProgress progress;
  // Records each message the run shows; errors are thrown rather than shown here.
  testing_support::RecordingBox box;
};

// Each case below builds its own folders and components, so tables left open by one case cannot
// affect the next.
TEST_F(RepairTest, FailuresStopTheRunWithTheirMessage) {
  struct Case {
    const char* what;
    Layout backup, live;
    std::string year;
    std::string message;  // the error box text; "{base}" stands for the base directory
    // Whether each table is still Active after the failure. A destination problem leaves the
    // source open; a source problem or a missing table leaves both closed.
    bool source_open, destination_open;
  } cases[] = {
      {"missing field", Layout::kStandard, Layout::kNoXmlAutUso, "2013", "TDestinoRAVELO: Field 'XmlAutUso' not found.", true, false},
      {"type mismatch", Layout::kFloatFilial, Layout::kStandard, "2013",
       "TOrigemBKP: Type mismatch for field 'Filial', expecting: Integer actual: Float.", false, false},
      {"no index", Layout::kStandard, Layout::kUnkeyed, "2013",
       "TDestinoRAVELO: No index for fields 'Filial;Num_Nota;Cod_Clifor;Dt_Entrada'", true, false},
      {"index in another order", Layout::kStandard, Layout::kWrongKeyOrder, "2013",
       "TDestinoRAVELO: No index for fields 'Filial;Num_Nota;Cod_Clifor;Dt_Entrada'", true, false},
      {"missing table", Layout::kStandard, Layout::kStandard, "2013 ",
       "Table does not exist.\nTable: {backup}/NFeBase_2013 .DB.", false, false},
  };
  for (const Case& k : cases) {
    testing_support::TempDir b, l;
    // One backup row, so the run does not stop early on an empty backup before reaching the check
    // under test.
    testing_support::WriteNfeTable(b.path(), k.backup, {Row(1, 1, 1, kDay, "k", "<x/>")});
    testing_support::WriteNfeTable(l.path(), k.live, {});
    tables::NfeComponents comps;
    testing_support::RecordingProgress p;
    testing_support::RecordingBox mb;
    std::string got;
    try {
      repair::RepairRun(b.path(), l.path(), k.year, comps.TOrigemBKP, comps.TDestinoRAVELO, p, mb);
    } catch (const std::exception& e) {
      got = tables::ErrorBoxText(e);
    }
    std::string want = k.message;
    // Only the first "{backup}" is replaced; 8 is the length of that placeholder.
    if (auto pos = want.find("{backup}"); pos != std::string::npos) want.replace(pos, 8, b.path());
    EXPECT_EQ(got, want) << k.what;
    EXPECT_EQ(comps.TOrigemBKP.Active(), k.source_open) << k.what;
    EXPECT_EQ(comps.TDestinoRAVELO.Active(), k.destination_open) << k.what;
    // A failure reaches the caller only through the exception; nothing appears in the message box.
    EXPECT_TRUE(mb.shown.empty()) << k.what;
  }
}

// The live layout both lacks XmlAutUso and, with key_fields set to 0, has no key. The expected
// message names the index, so the index check runs before the fields are looked up.
TEST_F(RepairTest, MissingIndexIsReportedBeforeAMissingField) {
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {});
  px::NewTableSpec spec = testing_support::NfeLayout(Layout::kNoXmlAutUso);
  spec.key_fields = 0;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(base.path(), "NFeBase_2013.DB", spec, &t).ok());
  EXPECT_EQ(Run(), "TDestinoRAVELO: No index for fields 'Filial;Num_Nota;Cod_Clifor;Dt_Entrada'");
}

TEST_F(RepairTest, MissingDirectoryIsTheEnginesError) {
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});
  // A path inside the backup temp folder that is never created.
  const std::string missing = backup.file("nowhere");
  std::string got;
  try {
    // Only tables::EDBEngineError is caught here. If the run threw another type, the exception
    // would escape and gtest would fail the test; `got` stays empty only when nothing is thrown.
    repair::RepairRun(missing, base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
  } catch (const tables::EDBEngineError& e) {
    got = tables::ErrorBoxText(e);
    EXPECT_EQ(e.error_code(), px::kInvalidDirectory);
  }
  EXPECT_EQ(got, "Invalid directory.\nDirectory: " + missing + ".");
}

// The backup folder and the base folder lead to one table file: the run says so at once, naming
// both paths, instead of waiting on its own table lock; nothing is written.
TEST_F(RepairTest, OneTableNamedAsBackupAndAsLiveIsRefusedAtOnce) {
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "k", "<x/>")});
  // Snapshot used after each case to show that the file's bytes did not change.
  const std::string db = testing_support::ReadFileBytes(base.file("NFeBase_2013.DB"));
  // A short wait for a lock, so that waiting on itself fails the test quickly.
  px::SetTableLockTimeoutForTesting(300);
  struct Case {
    const char* what;
    std::string backup;
  } cases[] = {
      {"the same text", base.path()},
      {"another spelling", base.path() + "/."},
      {"through the parent", base.path() + "/../" + std::filesystem::path(base.path()).filename().string()},
      {"a symbolic link to the folder", backup.file("link")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The link case is recognised by its path. The link is made inside the loop and points at the
    // base folder, so the backup spelling resolves to the live file.
    if (k.backup == backup.file("link")) {
      std::error_code ec;
      std::filesystem::create_directory_symlink(base.path(), k.backup, ec);
      if (ec) continue;  // Windows without the privilege to make links
    }
    std::string got;
    try {
      repair::RepairRun(k.backup, base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
    } catch (const std::exception& e) {
      got = tables::ErrorBoxText(e);
    }
    // The message joins the backup spelling exactly as it was given, not the resolved path, so
    // each case looks for its own text.
    EXPECT_NE(got.find("The backup copy and the live table are the same file: " +
                       px::JoinPath(k.backup, "NFeBase_2013.DB") + " and " + base.file("NFeBase_2013.DB")),
              std::string::npos)
        << got;
    EXPECT_TRUE(box.shown.empty());
    EXPECT_TRUE(testing_support::ReadFileBytes(base.file("NFeBase_2013.DB")) == db) << "the table was written";
  }
  // Set back after the loop, including when a case skipped itself with continue, so later tests
  // wait for locks normally.
  px::SetTableLockTimeoutForTesting(-1);
}

TEST_F(RepairTest, ReadOnlyLiveTableRefusesTheFirstWrite) {
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "k", "<x/>")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "k", "")});
  std::string db = testing_support::ReadFileBytes(base.file("NFeBase_2013.DB"));
  // The modified header is written back, so the expected bytes at the end are these bytes, not the
  // original file.
  db[0x38] = 1;  // write-protected
  testing_support::WriteFileBytes(base.file("NFeBase_2013.DB"), db);
  std::string error = Run();
  // A non-null engine shows that the destination was opened before the write was refused; its path
  // appears in the message.
  ASSERT_NE(c.TDestinoRAVELO.engine(), nullptr);
  EXPECT_EQ(error, "TDestinoRAVELO: Cannot modify a read-only dataset\nThe table is write-protected: " +
                       c.TDestinoRAVELO.engine()->path() + ".");
  // Position 1 means the first backup row was reached before the refused write stopped the run.
  EXPECT_EQ(progress.Position(), 1);
  EXPECT_EQ(testing_support::ReadFileBytes(base.file("NFeBase_2013.DB")), db);
}

// SetPosition(12) with a maximum of 10 is clamped to 10. Lowering the maximum to 4 then pulls the
// position down to 4. A negative maximum throws and leaves the maximum at 4.
TEST(Progress, RangeRules) {
  testing_support::RecordingProgress p;
  p.SetMax(10);
  p.SetPosition(12);
  EXPECT_EQ(p.Position(), 10) << "kept within the range";
  p.SetMax(4);
  EXPECT_EQ(p.Position(), 4);
  try {
    p.SetMax(-1);  // what a row count of -1 would ask
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(tables::ErrorBoxText(e), "TProgressBar property out of range.");
  }
  EXPECT_EQ(p.Max(), 4);
}

// With no backup rows, the range stays 0..0 and the completion message is still shown once.
TEST_F(RepairTest, EmptyBackupTouchesNothing) {
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "k", "old")});
  const std::string db = testing_support::ReadFileBytes(base.file("NFeBase_2013.DB"));
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(progress.Max(), 0);
  EXPECT_EQ(progress.Position(), 0);
  EXPECT_EQ(box.shown, std::vector<std::string>{"Procedimento concluido"});
  EXPECT_EQ(testing_support::ReadFileBytes(base.file("NFeBase_2013.DB")), db);
}

TEST_F(RepairTest, EmptyLiveTableGetsEveryRow) {
  // Num_Nota runs from 100 to 399, so every key is unique. XmlNFe lengths go from 200 to
  // 200+299*37 = 11263 bytes, covering short and multi-block memos. XmlCanc is set only where i%5
  // == 0.
  std::vector<NfeRow> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back(Row(1 + i % 3, 100 + i, i % 17, kDay + i % 40, "chave" + std::to_string(i),
                       std::string(size_t(200 + i * 37), char('a' + i % 26)), "aut" + std::to_string(i),
                       i % 5 ? "" : "canc"));
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, rows);
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});
  EXPECT_EQ(Run(), "");
  std::vector<NfeRow> live = Live();
  ASSERT_EQ(live.size(), rows.size());
  // Rows are sorted into the order Live() returns them in, so they can be compared index by index.
  std::sort(rows.begin(), rows.end(), [](const NfeRow& a, const NfeRow& b) {
    return std::tie(a.filial, a.num_nota, a.cod_clifor, a.day) < std::tie(b.filial, b.num_nota, b.cod_clifor, b.day);
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(live[i].num_nota, rows[i].num_nota);
    EXPECT_EQ(live[i].day, rows[i].day);
    EXPECT_EQ(live[i].chave, rows[i].chave);
    EXPECT_EQ(live[i].xml_nfe, rows[i].xml_nfe);
    EXPECT_EQ(live[i].xml_aut, rows[i].xml_aut);
    EXPECT_EQ(live[i].xml_canc, rows[i].xml_canc);
  }
  // There is one repaint per row. The first painted position is 1, not 0, so the position moves
  // before each paint.
  EXPECT_EQ(progress.Max(), 300);
  EXPECT_EQ(progress.Position(), 300);
  EXPECT_EQ(progress.repaints, 300);
  EXPECT_EQ(progress.painted.front(), 1);
  EXPECT_EQ(testing_support::CheckTableFamily(base.path(), "NFeBase_2013.DB"), "");
  // After the run both tables stay open: the source at its end, the destination browsing.
  EXPECT_TRUE(c.TOrigemBKP.Active());
  EXPECT_TRUE(c.TOrigemBKP.AtEnd());
  EXPECT_EQ(c.TDestinoRAVELO.State(), tables::TDataSetState::dsBrowse);
}

TEST_F(RepairTest, MatchedRowsGetTheBackupMemosAndKeepEverythingElse) {
  // Backup row 1 matches live1 on the four key fields but has a different Chave_NFe. Backup row 2
  // has an empty XmlNFe and a filled XmlAutUso.
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard,
                                 {Row(1, 1, 1, kDay, "backup-key", "<nfe>1</nfe>", "<aut>1</aut>", ""),
                                  Row(1, 2, 1, kDay, "k2", "", "<aut>2</aut>", "")});
  NfeRow live1 = Row(1, 1, 1, kDay, "live-key", "", "<old/>", "<live-canc/>");
  NfeRow live2 = Row(1, 2, 1, kDay, "k2", "<live-nfe/>", "", "");
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {live1, live2});
  EXPECT_EQ(Run(), "");
  std::vector<NfeRow> live = Live();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].chave, "live-key") << "the access key of a matched row is not touched";
  EXPECT_EQ(live[0].xml_nfe, "<nfe>1</nfe>");
  EXPECT_EQ(live[0].xml_aut, "<aut>1</aut>");
  EXPECT_EQ(live[0].xml_canc, "<live-canc/>") << "an empty backup memo keeps the live text";
  // An empty backup XmlNFe keeps the live text, while a filled backup memo replaces an empty live
  // one.
  EXPECT_EQ(live[1].xml_nfe, "<live-nfe/>");
  EXPECT_EQ(live[1].xml_aut, "<aut>2</aut>");
}

TEST_F(RepairTest, DuplicateBackupKeysInsertOnceAndEndWithTheLastMemos) {
  // The unkeyed layout lets three backup rows share one key. The first is inserted; the next two
  // are applied to that row as matches, so Chave_NFe stays "first" and the memos come from the
  // last row.
  testing_support::WriteNfeTable(backup.path(), Layout::kUnkeyed,
                                 {Row(1, 5, 1, kDay, "first", "<a/>"), Row(1, 5, 1, kDay, "second", "<b/>"),
                                  Row(1, 5, 1, kDay, "third", "<c/>", "<aut/>")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});
  EXPECT_EQ(Run(), "");
  std::vector<NfeRow> live = Live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].chave, "first");
  EXPECT_EQ(live[0].xml_nfe, "<c/>");
  EXPECT_EQ(live[0].xml_aut, "<aut/>");
}

TEST_F(RepairTest, SeveralLiveRowsOfOneKeyUnderALongerIndex) {
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(2, 9, 3, kDay, "x", "<new/>")});
  // The live layout's index is longer than the four key fields, so both live rows match the backup
  // key. "A" comes first in index order, which is why live[0] is "A".
  testing_support::WriteNfeTable(base.path(), Layout::kLongerKey,
                                 {Row(2, 9, 3, kDay, "B", "<b/>"), Row(2, 9, 3, kDay, "A", "<a/>")});
  EXPECT_EQ(Run(), "");
  std::vector<NfeRow> live = Live();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].chave, "A");
  EXPECT_EQ(live[0].xml_nfe, "<new/>") << "the first row in index order gets the memos";
  EXPECT_EQ(live[1].xml_nfe, "<b/>");
}

TEST_F(RepairTest, OtherLayoutsOpenAndKeepTheirValues) {
  struct Case { const char* what; Layout backup, live; size_t chave_size; } cases[] = {
      {"columns in another order and an extra column", Layout::kReordered, Layout::kReordered, 50},
      {"16-bit Filial", Layout::kShortFilial, Layout::kShortFilial, 50},
      {"44-byte Chave_NFe", Layout::kStandard, Layout::kChave44, 44},
      {"formatted memo and binary columns", Layout::kFormattedMemo, Layout::kFormattedMemo, 50},
  };
  const std::string chave(50, '7');
  // A 300000-byte memo, far larger than any memo block, to check that a large memo survives every
  // layout.
  const std::string big(300000, 'X');
  for (const auto& k : cases) {
    testing_support::TempDir b, l;
    NfeRow kept = Row(1, 1, 1, kDay, "live", "");
    kept.extra = "keep me";
    // The first row matches `kept` and replaces its memos. The second key (1,2,3) is absent from
    // the live table, so that row is inserted.
    testing_support::WriteNfeTable(b.path(), k.backup, {Row(1, 1, 1, kDay, "b", big, "<aut/>"), Row(1, 2, 3, kDay, chave, "<n2/>")});
    testing_support::WriteNfeTable(l.path(), k.live, {kept});
    tables::NfeComponents comps;
    testing_support::RecordingProgress p;
    testing_support::RecordingBox mb;
    ASSERT_NO_THROW(repair::RepairRun(b.path(), l.path(), "2013", comps.TOrigemBKP, comps.TDestinoRAVELO, p, mb)) << k.what;
    // The field sizes come from the live table's own layout, not from the backup's.
    EXPECT_EQ(comps.destino.Chave_NFe->Size(), int(k.chave_size)) << k.what;
    EXPECT_EQ(comps.destino.XmlNFe->Size(), 240) << k.what;
    std::vector<NfeRow> live = testing_support::ReadNfeTable(l.path());
    ASSERT_EQ(live.size(), 2u) << k.what;
    EXPECT_EQ(live[0].chave, "live") << k.what;
    EXPECT_EQ(live[0].xml_nfe, big) << k.what;
    EXPECT_EQ(live[0].xml_aut, "<aut/>") << k.what;
    // Only the reordered layout carries the extra column whose value must survive.
    if (k.live == Layout::kReordered) {
      EXPECT_EQ(live[0].extra, "keep me");
    }
    EXPECT_EQ(live[1].chave, chave.substr(0, k.chave_size)) << k.what;
    EXPECT_EQ(live[1].xml_nfe, "<n2/>") << k.what;
  }
}

TEST_F(RepairTest, SecondRunInsertsNothingAgain) {
  // With Num_Nota and Dt_Entrada blank, this row sorts first in the live table, which is why the
  // checks below read it at index 0.
  NfeRow blank_key = Row(1, 0, 1, kDay, "", "<blank/>");
  blank_key.num_nota.reset();
  blank_key.day.reset();
  // The 3000-byte XmlNFe and 700-byte XmlAutUso give the second run memos large enough to be
  // stored outside the smallest sizes.
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard,
                                 {blank_key, Row(1, 1, 1, kDay, "a", std::string(3000, 'a')), Row(1, 2, 1, kDay, "b", "<b/>", std::string(700, 'u'))});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 2, 1, kDay, "b", "")});
  EXPECT_EQ(Run(), "");
  ASSERT_EQ(Live().size(), 3u);
  EXPECT_FALSE(Live()[0].num_nota.has_value()) << "a blank key field stays blank";
  EXPECT_EQ(Live()[0].chave, "") << "a blank access key stays blank";
  // Memo file after the first run. The second run must leave it byte for byte the same.
  const std::string memo_file = testing_support::ReadFileBytes(base.file("NFeBase_2013.MB"));
  EXPECT_EQ(Run(), "");
  // Position 3 is the three backup rows again. Two messages means one completion message per run.
  EXPECT_EQ(progress.Position(), 3);
  EXPECT_EQ(box.shown.size(), 2u);
  EXPECT_EQ(testing_support::ReadFileBytes(base.file("NFeBase_2013.MB")), memo_file)
      << "memos that already hold the backup text are not stored again";
  std::vector<NfeRow> live = Live();
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0].xml_nfe, "<blank/>");
  EXPECT_EQ(testing_support::CheckTableFamily(base.path(), "NFeBase_2013.DB"), "");
}

TEST_F(RepairTest, HeldRowOfAStoppedRunIsWrittenOrDroppedAtTheNextStart) {
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "a", "<a/>")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "a", "")});
  ASSERT_EQ(Run(), "");
  // A row left in edit mode with a change is written when the next run closes the source.
  c.TDestinoRAVELO.StartEdit();
  c.destino.Chave_NFe->SetTextValue(u"held change");
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(Live()[0].chave, "held change");
  // A held row without changes is dropped.
  c.TDestinoRAVELO.StartEdit();
  // Edit mode without any field change.
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(c.TDestinoRAVELO.State(), tables::TDataSetState::dsBrowse);
  // A held row whose write fails stops the next run at its first step.
  c.TDestinoRAVELO.StartInsert();
  c.destino.Filial->SetIntegerValue(1);
  c.destino.Num_Nota->SetIntegerValue(1);
  c.destino.Cod_Clifor->SetIntegerValue(1);
  // The date field takes a TDateTime-style number of days, so the stored day number is shifted by
  // the epoch day.
  c.destino.Dt_Entrada->SetDateTimeValue(double(kDay - tables::kDateTimeEpochDay));
  const int before = progress.repaints;
  // rfind with position 0 tests that the message starts with this text.
  EXPECT_EQ(Run().rfind("Key violation.\nTable: ", 0), 0u);
  // No repaint means that no backup row was processed after the held write failed.
  EXPECT_EQ(progress.repaints, before);
  // The failed post leaves the row held in insert mode.
  EXPECT_EQ(c.TDestinoRAVELO.State(), tables::TDataSetState::dsInsert);
}

TEST_F(RepairTest, MemosCrossCodePagesThroughAnsiAndStayBytesWithinOne) {
  const std::string utf8 = "<xNome>S\xc3\xa3o Jos\xc3\xa9</xNome>";  // UTF-8 bytes, as NF-e XML often is
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(1, 1, 1, kDay, "a", utf8)});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});
  ASSERT_EQ(Run(), "");
  // Both tables use the standard layout's code page, so UTF-8 bytes pass through without
  // conversion.
  EXPECT_EQ(Live()[0].xml_nfe, utf8) << "same code page: bytes unchanged";

  // A backup in code page 850 and a live table in 1252: the text is converted.
  testing_support::TempDir b850, l1252;
  // Code page 850 needs its own sort name and order, the same pair every 850 table in these tests
  // uses.
  px::NewTableSpec spec = testing_support::NfeLayout(Layout::kStandard);
  spec.sort_name = "intl850";
  spec.sort_order = 0x54;
  spec.code_page = 850;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(b850.path(), "NFeBase_2013.DB", spec, &t).ok());
    px::RecordId id;
    ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Int(1), px::Value::Int(1), px::Value::Int(kDay),
                           px::Value::Bytes("S\xc6o"), px::Value::Bytes("a\xc6\x87\x82o"), px::Value::Null(), px::Value::Null()},
                          &id).ok());
  }
  testing_support::WriteNfeTable(l1252.path(), Layout::kStandard, {});
  tables::NfeComponents comps;
  ASSERT_NO_THROW(repair::RepairRun(b850.path(), l1252.path(), "2013", comps.TOrigemBKP, comps.TDestinoRAVELO, progress, box));
  std::vector<NfeRow> live = testing_support::ReadNfeTable(l1252.path());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].xml_nfe, "a\xe3\xe7\xe9o");  // "ação" in 1252 ... from "aãçéo" in 850
  // The access key goes through the same conversion as the memos.
  EXPECT_EQ(live[0].chave, "S\xe3o");
}

TEST_F(RepairTest, AccessKeyAndMemosAreCopiedAsBytesWithinOneCodePage) {
  struct Case {
    const char* what;
    uint16_t code_page;
    std::string bytes;
  } cases[] = {
      // The five bytes the ANSI code page leaves undefined (iconv has no mapping for them).
      {"ANSI", 1252, std::string("3513\x81\x8D\x8F\x90\x9D" "0001", 13)},
      // Box drawing of code page 850, which ANSI has no characters for.
      {"OEM", 850, std::string("3513\xB0\xB1\xDB\xC9" "0001", 12)},
  };
  // Within this loop `c` is the case and shadows the fixture's components; each case uses its own
  // `comps`. The fixture's progress and box are shared by both cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir b, l;
    px::NewTableSpec spec = testing_support::NfeLayout(Layout::kStandard);
    if (c.code_page == 850) {
      spec.sort_name = "intl850";
      spec.sort_order = 0x54;
    }
    spec.code_page = c.code_page;
    // Both tables get the same spec, so source and destination share a code page. Only the backup
    // receives the row. path() is compared by address, which works because it returns a reference
    // to the folder's stored path.
    for (const std::string* dir : {&b.path(), &l.path()}) {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Create(*dir, "NFeBase_2013.DB", spec, &t).ok());
      if (dir != &b.path()) continue;
      px::RecordId id;
      ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Int(1), px::Value::Int(1), px::Value::Int(kDay),
                             px::Value::Bytes(c.bytes), px::Value::Bytes("<x>" + c.bytes + "</x>"), px::Value::Null(),
                             px::Value::Null()},
                            &id).ok());
    }
    tables::NfeComponents comps;
    ASSERT_NO_THROW(repair::RepairRun(b.path(), l.path(), "2013", comps.TOrigemBKP, comps.TDestinoRAVELO, progress, box));
    std::vector<NfeRow> live = testing_support::ReadNfeTable(l.path());
    ASSERT_EQ(live.size(), 1u);
    // Both the key and the memo must arrive unchanged, including bytes that have no character in
    // the other code page.
    EXPECT_EQ(live[0].chave, c.bytes);
    EXPECT_EQ(live[0].xml_nfe, "<x>" + c.bytes + "</x>");
  }
}

TEST_F(RepairTest, DryRunWritesNothing) {
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard,
                                 {Row(1, 1, 1, kDay, "a", "<a/>"), Row(1, 2, 1, kDay, "b", "", "")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 2, 1, kDay, "b", "<keep/>")});
  const std::string db = testing_support::ReadFileBytes(base.file("NFeBase_2013.DB"));
  const std::string mbf = testing_support::ReadFileBytes(base.file("NFeBase_2013.MB"));
  // Collects one outcome per backup row, in the order the run reports them.
  struct Rec : repair::RepairObserver {
    std::vector<repair::RowOutcome> rows;
    void OnRow(const repair::RowOutcome& r) override { rows.push_back(r); }
  } rec;
  ASSERT_NO_THROW(repair::RepairDryRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, &rec));
  ASSERT_EQ(rec.rows.size(), 2u);
  // Key (1,1) is not in the live table, so its row counts as inserted and its XmlNFe as written.
  EXPECT_TRUE(rec.rows[0].inserted);
  EXPECT_EQ(rec.rows[0].memos[0], repair::MemoOutcome::kWritten);
  // Key (1,2) matches the live row. Its empty backup XmlNFe keeps the live "<keep/>", and its
  // second memo is reported as empty.
  EXPECT_FALSE(rec.rows[1].inserted);
  EXPECT_EQ(rec.rows[1].memos[0], repair::MemoOutcome::kKept);
  EXPECT_EQ(rec.rows[1].memos[1], repair::MemoOutcome::kEmpty);
  // A dry run gets an observer instead of a message box and must leave both the table and memo
  // files unchanged.
  EXPECT_EQ(testing_support::ReadFileBytes(base.file("NFeBase_2013.DB")), db);
  EXPECT_EQ(testing_support::ReadFileBytes(base.file("NFeBase_2013.MB")), mbf);
}

// What the faces show after "Procedimento concluido": the counts only when a row names another
// invoice, holds a malformed document or a bad key; rows that cannot be verified alone say nothing.
TEST(XmlFindingsTextTest, ShownOnlyWhenThereIsSomethingToReport) {
  using nfe::Problem;
  // Each case sets the number of rows per problem kind out of 10 rows in total and lists the lines
  // the text must contain.
  struct Case {
    const char* name;
    std::map<Problem, int64_t> rows_with;
    std::vector<std::string> lines;  // each in the text; none means no text at all
  } cases[] = {
      {"nothing found", {}, {}},
      {"unverifiable rows only", {{Problem::kUnverifiable, 7}}, {}},
      {"another invoice", {{Problem::kOtherInvoice, 2}}, {"Rows whose XML names another invoice: 2\n"}},
      {"malformed", {{Problem::kMalformed, 1}}, {"Rows with XML that is not well-formed: 1\n"}},
      {"bad key, with unverifiable rows",
       {{Problem::kBadKey, 3}, {Problem::kUnverifiable, 4}},
       {"Rows with a bad access key (check digit or layout): 3\n", "Rows whose XML cannot be verified (no access key): 4\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nfe::VerifyCounts counts;
    counts.rows = 10;
    // The counts are indexed by the numeric value of each Problem.
    for (const auto& [p, n] : c.rows_with) counts.rows_with[size_t(p)] = n;
    const std::string text = repair::XmlFindingsText(counts, "2012");
    // The text is empty exactly when no lines are expected. Unverifiable rows alone produce no
    // text, but next to a bad key they get a line of their own.
    EXPECT_EQ(text.empty(), c.lines.empty()) << text;
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << text;
    if (!text.empty()) {
      EXPECT_NE(text.find("copied it as it is"), std::string::npos) << text;
      // The year passed in ("2012") becomes the table name in the suggested command.
      EXPECT_NE(text.find("corrigexml-cli verify NFeBase_2012.DB"), std::string::npos) << text;
      EXPECT_EQ(text.find("Rows whose XML names another invoice: 0"), std::string::npos) << "no line for a kind without rows";
    }
  }
}

}  // namespace
