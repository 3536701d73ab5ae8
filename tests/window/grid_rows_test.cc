// The grid's rows over the backup copy, driven as a face drives them: what each key and move
// does to the table (edit, insert, append on Down, delete after the confirmation, Esc, writing
// before a run or a close), read back from the table's files; the indicator's marks; the rows a
// face is told of, kept in step with RowCount(); rows read only as they are shown.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/record.h"
#include "engine/table/table.h"
#include "tables/nfe.h"
#include "tables/session.h"
#include "tables/text.h"
#include "tests/support/messages.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"
#include "window/grid_rows.h"
#include "window/window_actions.h"

namespace {

using testing_support::Layout;
using testing_support::NfeRow;
using testing_support::Row;
using window::GridRows;
using window::RowMark;

// A face's item view in miniature: it counts rows only from what it is told.
class CountingView : public window::GridRowsListener {
 public:
  // The view keeps its own row count and reads RowCount only at the end of a reset. bad_order is
  // set when notices nest or give a range outside the rows it has counted.
  explicit CountingView(const GridRows& rows) : rows_(rows) {}
  int64_t rows = 0;
  int64_t current = -1;
  bool bad_order = false;
  // open_ marks a Begin that has no End yet; a second Begin before that End is a bad order.
  void BeginReset() override { open_ = true; }
  void EndReset() override {
    rows = rows_.RowCount();
    open_ = false;
  }
  // Inserted rows may start anywhere from 0 to the counted rows, so first == rows is an append.
  void BeginInsertRows(int64_t first, int64_t last) override {
    if (open_ || first < 0 || first > rows || last < first) bad_order = true;
    pending_ = last - first + 1;
    open_ = true;
  }
  void EndInsertRows() override {
    rows += pending_;
    open_ = false;
  }
  // Removed rows must lie within the counted rows.
  void BeginRemoveRows(int64_t first, int64_t last) override {
    if (open_ || first < 0 || last >= rows || last < first) bad_order = true;
    // pending_ holds the signed change, so the matching End call applies it.
    pending_ = -(last - first + 1);
    open_ = true;
  }
  void EndRemoveRows() override {
    rows += pending_;
    open_ = false;
  }
  // Only the row is kept; the second argument is not checked.
  void CurrentRowMoved(int64_t row, bool) override { current = row; }

 private:
  const GridRows& rows_;
  bool open_ = false;
  int64_t pending_ = 0;
};

// Answers the delete confirmation with a fixed reply and counts how often it was asked.
class Answer : public window::DeleteConfirmation {
 public:
  explicit Answer(bool ok) : ok_(ok) {}
  bool ConfirmDelete() override {
    ++asked;
    return ok_;
  }
  int asked = 0;

 private:
  bool ok_;
};

// Dates are stored as day numbers.
int Day(int y, int m, int d) { return int(px::DayNumber(y, m, d)); }

std::vector<NfeRow> FiveRows() {
  std::vector<NfeRow> rows;
  // The five rows differ only in Num_Nota, 10 to 50. Key order is therefore 10, 20, 30, 40, 50,
  // and row index i holds Num_Nota 10*(i+1).
  for (int n = 1; n <= 5; ++n) rows.push_back(Row(1, n * 10, 100, Day(2013, 3, 1), "K" + std::to_string(n), "<x/>"));
  return rows;
}

// The stored rows' Num_Nota values, in key order.
std::vector<int> Notas(const std::string& dir) {
  std::vector<int> out;
  // A blank Num_Nota reads as -1.
  for (const NfeRow& r : testing_support::ReadNfeTable(dir)) out.push_back(r.num_nota.value_or(-1));
  return out;
}

// One key or move, named in the failure messages.
struct Step {
  const char* what;
  std::function<void(GridRows&)> act;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> stored;  // Num_Nota of the stored rows afterwards
  int64_t current;          // CurrentRow() afterwards
  RowMark mark;             // its mark
  // An empty string is found in any failure text. So when this stays empty, the check after the
  // steps must separately require that no failure occurred.
  const char* refused = ""; // the failure of the last step
};

// Types into the grid's current row, as a face does for the cell in focus.
void Type(GridRows& g, int column, const std::u16string& text) { g.StoreText(g.CurrentRow(), column, text); }

// Types a whole key into the current row: Filial 1, this Num_Nota, Cod_Clifor 100, 1 March 2013.
void TypeKey(GridRows& g, const std::u16string& nota) {
  // Filial, Num_Nota, Cod_Clifor and date together make a full key, so the new row can be written.
  Type(g, 0, u"1");
  Type(g, 1, nota);
  Type(g, 2, u"100");
  Type(g, 3, u"01/03/2013");
}

TEST(GridRows, KeysAndMovesAsTheTableStoresThem) {
  // Trace of the Insert-and-Down case: the shown rows are 10, 20, new, 30, 40, 50. The new row
  // with Num_Nota 5 is written and sorts first, giving 5, 10, 20, 30, 40, 50, with 30 still at
  // index 3. Setting row 20 to 30 duplicates row 30's key, so that write fails with Key violation.
  const std::vector<SequenceCase> cases = {
      {"an edit is written when another row becomes current",
       {{"type", [](GridRows& g) { Type(g, 1, u"15"); }}, {"down", [](GridRows& g) { g.MoveTo(1); }}},
       {15, 20, 30, 40, 50}, 1, RowMark::kCurrent},
      {"an edit waits while the row stays current",
       {{"type", [](GridRows& g) { Type(g, 4, u"novo"); }}},
       {10, 20, 30, 40, 50}, 0, RowMark::kEditing},
      {"an edit of the key moves the row to its place and the highlight with it",
       {{"to 1", [](GridRows& g) { g.MoveTo(1); }}, {"type", [](GridRows& g) { Type(g, 1, u"45"); }},
        {"click row 0", [](GridRows& g) { g.MoveTo(0); }}},
       {10, 30, 40, 45, 50}, 0, RowMark::kCurrent},
      {"Esc gives the edit up",
       {{"type", [](GridRows& g) { Type(g, 1, u"15"); }}, {"esc", [](GridRows& g) { g.Cancel(); }},
        {"down", [](GridRows& g) { g.MoveTo(1); }}},
       {10, 20, 30, 40, 50}, 1, RowMark::kCurrent},
      {"Insert, filled, Down: written, and the row that was shown below it becomes current",
       {{"to 2", [](GridRows& g) { g.MoveTo(2); }}, {"insert", [](GridRows& g) { g.Insert(2); }},
        {"type", [](GridRows& g) { TypeKey(g, u"5"); }}, {"down", [](GridRows& g) { g.MoveTo(3); }}},
       {5, 10, 20, 30, 40, 50}, 3, RowMark::kCurrent},
      {"Insert, filled, click on a row: that row becomes current",
       {{"insert", [](GridRows& g) { g.Insert(0); }}, {"type", [](GridRows& g) { TypeKey(g, u"35"); }},
        {"click the row of 40", [](GridRows& g) { g.MoveTo(4); }}},
       {10, 20, 30, 35, 40, 50}, 4, RowMark::kCurrent},
      {"Insert left untouched is dropped when another row becomes current",
       {{"insert", [](GridRows& g) { g.Insert(1); }}, {"down", [](GridRows& g) { g.MoveTo(2); }}},
       {10, 20, 30, 40, 50}, 1, RowMark::kCurrent},
      {"Down past the last row appends one row, and not a second while it is untouched",
       {{"to 4", [](GridRows& g) { g.MoveTo(4); }}, {"down", [](GridRows& g) { g.AppendOnDown(); }},
        {"down", [](GridRows& g) { g.AppendOnDown(); }}},
       {10, 20, 30, 40, 50}, 5, RowMark::kInserting},
      {"an appended row filled and left is written",
       {{"to 4", [](GridRows& g) { g.MoveTo(4); }}, {"down", [](GridRows& g) { g.AppendOnDown(); }},
        {"type", [](GridRows& g) { TypeKey(g, u"60"); }}, {"up", [](GridRows& g) { g.MoveTo(4); }}},
       {10, 20, 30, 40, 50, 60}, 4, RowMark::kCurrent},
      {"an appended row left untouched is dropped",
       {{"to 4", [](GridRows& g) { g.MoveTo(4); }}, {"down", [](GridRows& g) { g.AppendOnDown(); }},
        {"up", [](GridRows& g) { g.MoveTo(4); }}},
       {10, 20, 30, 40, 50}, 4, RowMark::kCurrent},
      {"the focus leaving the grid drops an untouched new row",
       {{"insert", [](GridRows& g) { g.Insert(0); }}, {"leave", [](GridRows& g) { g.LeaveGrid(); }}},
       {10, 20, 30, 40, 50}, 0, RowMark::kCurrent},
      {"Ctrl+Delete with Cancel keeps the row",
       {{"to 2", [](GridRows& g) { g.MoveTo(2); }},
        {"delete", [](GridRows& g) { Answer a(false); EXPECT_FALSE(g.Delete(a)); EXPECT_EQ(a.asked, 1); }}},
       {10, 20, 30, 40, 50}, 2, RowMark::kCurrent},
      {"Ctrl+Delete with OK deletes it; the next row takes its place",
       {{"to 2", [](GridRows& g) { g.MoveTo(2); }},
        {"delete", [](GridRows& g) { Answer a(true); EXPECT_TRUE(g.Delete(a)); }}},
       {10, 20, 40, 50}, 2, RowMark::kCurrent},
      {"Ctrl+Delete on the last row: the one before becomes current",
       {{"to 4", [](GridRows& g) { g.MoveTo(4); }}, {"delete", [](GridRows& g) { Answer a(true); g.Delete(a); }}},
       {10, 20, 30, 40}, 3, RowMark::kCurrent},
      {"Ctrl+Delete on a new row drops it",
       {{"insert", [](GridRows& g) { g.Insert(1); }}, {"type", [](GridRows& g) { Type(g, 1, u"12"); }},
        {"delete", [](GridRows& g) { Answer a(true); g.Delete(a); }}},
       {10, 20, 30, 40, 50}, 0, RowMark::kCurrent},
      {"before a run or a close the pending edit is written",
       {{"type", [](GridRows& g) { Type(g, 4, u"escrita"); }}, {"write", [](GridRows& g) { g.WritePending(); }}},
       {10, 20, 30, 40, 50}, 0, RowMark::kCurrent},
      {"before a run an untouched new row is dropped",
       {{"insert", [](GridRows& g) { g.Insert(3); }}, {"write", [](GridRows& g) { g.WritePending(); }}},
       {10, 20, 30, 40, 50}, 0, RowMark::kCurrent},
      {"a row that cannot be written stays pending and current",
       {{"to 1", [](GridRows& g) { g.MoveTo(1); }}, {"type", [](GridRows& g) { Type(g, 1, u"30"); }},
        {"down", [](GridRows& g) { g.MoveTo(2); }}},
       {10, 20, 30, 40, 50}, 1, RowMark::kEditing, "Key violation."},
      {"a typed text the field refuses leaves the value as it was",
       {{"type", [](GridRows& g) { Type(g, 1, u"dez"); }}},
       {10, 20, 30, 40, 50}, 0, RowMark::kEditing, "'dez' is not a valid integer value"},
  };
  // Every case starts from a fresh copy of the five rows and a new component, so no state passes
  // between cases.
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    testing_support::WriteNfeTable(dir.path(), Layout::kStandard, FiveRows());
    tables::NfeComponents comp;
    // The grid and its listener are set up before the table opens, so the opening reaches the view
    // as a notice. The view starts at 0 rows and current row -1.
    GridRows rows(comp.dsTOrigemBKP);
    CountingView view(rows);
    rows.SetListener(&view);
    comp.TOrigemBKP.SetDatabaseName(dir.path());
    comp.TOrigemBKP.OpenTable();
    std::string failure;
    for (const Step& s : c.steps) {
      // Message runs the step and gives its failure's text, empty when the step succeeds.
      failure = testing_support::Message([&] { s.act(rows); });
      // Only the last step may fail; a failure in any earlier step ends the case.
      if (&s != &c.steps.back()) {
        ASSERT_EQ(failure, "") << s.what;
      }
      // After every step, the view's own count and current row must match the grid, which shows
      // that each change was announced in order.
      EXPECT_EQ(view.rows, rows.RowCount()) << "told rows after " << s.what;
      EXPECT_EQ(view.current, rows.CurrentRow()) << "told current row after " << s.what;
      EXPECT_FALSE(view.bad_order) << s.what;
    }
    EXPECT_NE(failure.find(c.refused), std::string::npos) << failure;
    if (*c.refused == 0) {
      EXPECT_EQ(failure, "");
    }
    EXPECT_EQ(rows.CurrentRow(), c.current);
    // Only the current row carries a mark; every other row must be RowMark::kNone.
    EXPECT_EQ(rows.MarkOf(rows.CurrentRow()), c.mark);
    for (int64_t r = 0; r < rows.RowCount(); ++r)
      if (r != rows.CurrentRow()) {
        EXPECT_EQ(rows.MarkOf(r), RowMark::kNone) << r;
      }
    // The current row shows what the table component stands on.
    if (comp.TOrigemBKP.State() == tables::TDataSetState::dsBrowse && rows.CurrentRow() >= 0) {
      EXPECT_EQ(rows.Text(rows.CurrentRow(), 1), comp.origem.Num_Nota->DisplayText());
    }
    // Read before CancelRow, which gives up any pending edit so the close writes nothing the steps
    // left unwritten. The file then holds only what the steps wrote.
    const bool pending = rows.HasPendingRow();
    comp.TOrigemBKP.CancelRow();
    comp.TOrigemBKP.CloseTable();
    EXPECT_EQ(Notas(dir.path()), c.stored) << (pending ? "(a row still pending)" : "");
  }
}

// No table is opened. Each key does nothing, Delete refuses without asking, and CurrentRow is -1.
TEST(GridRows, ClosedTableHasNoRowsAndKeysDoNothing) {
  tables::NfeComponents comp;
  GridRows rows(comp.dsTOrigemBKP);
  Answer ok(true);
  rows.Insert();
  rows.AppendOnDown();
  EXPECT_FALSE(rows.Delete(ok));
  EXPECT_EQ(ok.asked, 0);
  EXPECT_FALSE(rows.Cancel());
  rows.MoveTo(0);
  rows.WritePending();
  EXPECT_EQ(rows.RowCount(), 0);
  EXPECT_EQ(rows.CurrentRow(), -1);
  EXPECT_EQ(rows.MarkOf(0), RowMark::kNone);
}

// The run closes the backup copy before opening it again: an edit made in the grid must be in
// the file before that.
TEST(WindowActions, RodarWritesThePendingRowFirstOrDoesNotRun) {
  testing_support::TempDir backup, base;
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, FiveRows());
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});
  tables::NfeComponents comp;
  GridRows rows(comp.dsTOrigemBKP);
  comp.TOrigemBKP.SetDatabaseName(backup.path());
  comp.TOrigemBKP.OpenTable();
  testing_support::RecordingProgress progress;
  testing_support::RecordingBox box;
  // A row that cannot be stored: the failure, and no run.
  rows.MoveTo(1);
  // Setting row 20 to 30 duplicates row 30's key, so the run's write must fail.
  Type(rows, 1, u"30");
  // find returning 0 means the failure text starts with Key violation.
  EXPECT_EQ(testing_support::Message([&] {
              window::RunRepairFromWindow({backup.path(), base.path(), "2013"}, comp, rows, progress, box);
            }).find("Key violation"),
            0u);
  EXPECT_TRUE(box.shown.empty()) << "the run did not start";
  EXPECT_EQ(rows.MarkOf(1), RowMark::kEditing) << "the row stays for the operator to correct";
  // The row is still in edit, so typing 25 replaces the 30 and the key is unique again.
  Type(rows, 1, u"25");
  // The run writes the pending row first. Both the backup and the base then hold 25 where 20 was.
  window::RunRepairFromWindow({backup.path(), base.path(), "2013"}, comp, rows, progress, box);
  // The fixture's access keys are not real ones: the closing message, then the XML counts.
  ASSERT_EQ(box.shown.size(), 2u);
  EXPECT_EQ(box.shown[0], "Procedimento concluido");
  EXPECT_NE(box.shown[1].find("bad access key"), std::string::npos);
  EXPECT_EQ(Notas(backup.path()), (std::vector<int>{10, 25, 30, 40, 50}));
  EXPECT_EQ(Notas(base.path()), (std::vector<int>{10, 25, 30, 40, 50})) << "the run saw the written row";
}

// A protected backup: the run checks its XML as it reads it, with the password the operator gave
// the run, and nothing asks for one once "Procedimento concluido" stands.
TEST(WindowActions, TheXmlCheckOfAProtectedBackupAsksNoPasswordAgain) {
  testing_support::TempDir backup, base;
  // Both tables get the same password. Only the backup gets a row; the base stays empty.
  for (const std::string& dir : {backup.path(), base.path()}) {
    px::NewTableSpec spec = testing_support::NfeLayout(Layout::kStandard);
    spec.password = "segredo";
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir, tables::NfeTableFileName("2013"), spec, &t).ok());
    if (dir != backup.path()) continue;
    px::RecordId id;
    ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Int(10), px::Value::Int(100), px::Value::Int(Day(2013, 3, 1)),
                           px::Value::Bytes("K1"), px::Value::Bytes("<x/>"), px::Value::Null(), px::Value::Null()},
                          &id)
                    .ok());
  }
  testing_support::RecordingProgress progress;
  testing_support::RecordingBox box;
  std::vector<size_t> asked_at;  // how many boxes stood when the prompt came
  const px::PasswordProvider before = tables::PasswordProvider();
  // The provider answers wrong on attempt 0 and right after, and gives up from attempt 2. Each
  // prompt records how many boxes had been shown.
  tables::SetPasswordProvider([&](int attempt, bool, std::string* password) {
    asked_at.push_back(box.shown.size());
    *password = attempt == 0 ? "errada" : "segredo";
    return attempt < 2;
  });
  {
    tables::NfeComponents comp;
    GridRows rows(comp.dsTOrigemBKP);
    window::RunRepairFromWindow({backup.path(), base.path(), "2013"}, comp, rows, progress, box);
  }
  // Put back before the assertions, so a failing ASSERT does not leave this provider in place for
  // later tests.
  tables::SetPasswordProvider(before);
  ASSERT_GE(box.shown.size(), 2u);
  EXPECT_EQ(box.shown[0], "Procedimento concluido");
  // The fixture's access key is not a real one: the check did read the row.
  EXPECT_NE(box.shown[1].find("bad access key"), std::string::npos) << box.shown[1];
  ASSERT_FALSE(asked_at.empty());
  // Every prompt must come before the first box, so none comes after the closing message.
  for (size_t at : asked_at) EXPECT_EQ(at, 0u) << "a prompt after the closing message";
}

TEST(WindowActions, ClosingWritesThePendingRowAndReportsOneThatCannotBeStored) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard, FiveRows());
  std::vector<std::string> shown;
  // Keeps the failure text the close reports, as the window would show it.
  auto show = [&shown](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  };
  {
    tables::NfeComponents comp;
    GridRows rows(comp.dsTOrigemBKP);
    comp.TOrigemBKP.SetDatabaseName(dir.path());
    comp.TOrigemBKP.OpenTable();
    // Row 0 is current once the table opens, so this edits the Chave_NFe of the row with Num_Nota
    // 10.
    Type(rows, 4, u"fechada");
    window::WritePendingBeforeClose(rows, show);
    EXPECT_TRUE(shown.empty());
  }
  EXPECT_EQ(testing_support::ReadNfeTable(dir.path())[0].chave, "fechada");
  {
    tables::NfeComponents comp;
    GridRows rows(comp.dsTOrigemBKP);
    comp.TOrigemBKP.SetDatabaseName(dir.path());
    comp.TOrigemBKP.OpenTable();
    // Num_Nota 20 on the row of 10 duplicates the key of the second row.
    Type(rows, 1, u"20");
    window::WritePendingBeforeClose(rows, show);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Key violation"), std::string::npos) << shown[0];
    EXPECT_FALSE(rows.HasPendingRow()) << "given up, so that the close writes nothing of it";
  }
  // The failed edit was given up, so the file still holds the five rows unchanged.
  EXPECT_EQ(Notas(dir.path()), (std::vector<int>{10, 20, 30, 40, 50}));
}

TEST(GridRows, RowsAreReadOnlyAsTheyAreShown) {
  testing_support::TempDir dir;
  std::vector<NfeRow> many;
  // There are 8000 rows with Num_Nota 0 to 7999. Odd rows hold XML and even rows none, so row 7999
  // shows (MEMO) and row 7998 shows (Memo).
  for (int n = 0; n < 8000; ++n) many.push_back(Row(1, n, 7, Day(2013, 1, 1), "", n % 2 ? "<x/>" : ""));
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard, many);
  tables::NfeComponents comp;
  GridRows rows(comp.dsTOrigemBKP);
  comp.TOrigemBKP.SetDatabaseName(dir.path());
  comp.TOrigemBKP.OpenTable();
  ASSERT_EQ(rows.RowCount(), 8000);
  // The file header's block count is the measure for the reads below.
  const int64_t blocks = int64_t(comp.TOrigemBKP.engine()->header().file_blocks);
  for (int r = 0; r < 30; ++r) EXPECT_EQ(rows.Text(r, 1), tables::Utf8ToUtf16(std::to_string(r)));
  // Showing the first 30 rows may read at most one percent of the file's blocks.
  EXPECT_LE(rows.BlocksRead() * 100, blocks) << "the first screen reads the first blocks only";
  EXPECT_EQ(rows.Text(7999, 5), u"(MEMO)");
  EXPECT_EQ(rows.Text(7998, 5), u"(Memo)");
  // Reaching the end may read each block once, with 64 reads of slack.
  EXPECT_LE(rows.BlocksRead(), blocks + 64) << "each block once on the way to the end";
  // This first pass loads the blocks of the last 100 rows; the second pass over them must read
  // none.
  for (int r = 7900; r < 8000; ++r) rows.Text(r, 1);
  const int64_t before = rows.BlocksRead();
  for (int r = 7900; r < 8000; ++r) EXPECT_EQ(rows.Text(r, 1), tables::Utf8ToUtf16(std::to_string(r)));
  EXPECT_EQ(rows.BlocksRead(), before) << "recent blocks are kept";
}

}  // namespace
