// A write that fails part-way through a repair run (an I/O error at the n-th write): the run
// stops with the error, the live table object refuses every further write until it is opened
// again, the files hold nothing half-written that a record points to, and a later run finishes
// the job with the result of a run that never failed.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/port/file.h"
#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Row;

const std::string kTable = "NFeBase_2013.DB";

// 60 backup rows with memos of every size class (inline, sub-allocated, blocks of their own);
// the live table lacks a third of them and holds no memos.
void MakeTables(const std::string& backup, const std::string& base) {
  std::vector<testing_support::NfeRow> b, l;
  for (int i = 0; i < 60; ++i) {
    const size_t len = std::vector<size_t>{30, 700, 1900, 5000, 12000}[size_t(i) % 5];
    b.push_back(Row(1, i, 5, 735000 + i, "3513" + std::to_string(i), std::string(len, char('a' + i % 26)),
                    "<aut n=\"" + std::to_string(i) + "\"/>", i % 7 ? "" : std::string(3000, 'c')));
    if (i % 3) l.push_back(Row(1, i, 5, 735000 + i, "live" + std::to_string(i), ""));
  }
  testing_support::WriteNfeTable(backup, testing_support::Layout::kStandard, b);
  testing_support::WriteNfeTable(base, testing_support::Layout::kStandard, l);
}

// Runs the repair on `c`; "" or the error box text.
std::string RunRepair(tables::NfeComponents& c, const std::string& backup, const std::string& base) {
  testing_support::RecordingProgress progress;
  testing_support::RecordingBox box;
  try {
    repair::RepairRun(backup, base, "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
  } catch (const std::exception& e) {
    return tables::ErrorBoxText(e);
  }
  return "";
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return tables::ErrorBoxText(e);
  }
  return "";
}

// Where the run gives the table lock up between rows decides whether a failed write leaves a
// row held (a failure inside a row's write) or none (a failure in the stamps written as the lock
// is given up): both, whatever the machine's speed.
struct HoldCase {
  const char* name;
  int slice_ms;
};
const HoldCase kHoldCases[] = {
    {"the lock held for the whole run", 1 << 30},
    {"the lock given up after every row", 0},
};

TEST(InjectedWriteError, StopsTheRunAndDisablesTheTableUntilItIsReopened) {
  testing_support::TempDir backup, fixture;
  MakeTables(backup.path(), fixture.path());
  for (const HoldCase& hold : kHoldCases) {
    SCOPED_TRACE(hold.name);
    px::SetHoldSliceForTesting(hold.slice_ms);
    testing_support::TempDir reference;
    testing_support::CopyFamily(fixture.path(), "NFeBase_2013", reference.path());
    uint64_t run_writes = 0;
    {
      tables::NfeComponents c;
      const uint64_t before = px::GetIoCounters().writes;
      ASSERT_EQ(RunRepair(c, backup.path(), reference.path()), "");
      run_writes = px::GetIoCounters().writes - before;
    }
    const std::vector<std::string> expected = testing_support::TableContentLines(reference.path(), kTable);
    ASSERT_EQ(expected.size(), 60u);
    ASSERT_GT(run_writes, 200u);

    // Stop points spread over the whole run, the first writes among them.
    std::vector<long> stops{0, 1, 2, 3};
    for (int k = 1; k < 24; ++k) stops.push_back(long(run_writes * uint64_t(k) / 24));
    std::printf("%s: the run makes %llu writes; it is stopped at %zu of them.\n", hold.name,
                (unsigned long long)run_writes, stops.size());
    int held = 0;
    for (long stop : stops) {
      SCOPED_TRACE("stop at write " + std::to_string(stop));
      testing_support::TempDir base;
      testing_support::CopyFamily(fixture.path(), "NFeBase_2013", base.path());
      tables::NfeComponents c;
      px::SetWriteBudgetForTesting(stop);
      const std::string failure = RunRepair(c, backup.path(), base.path());
      px::SetWriteBudgetForTesting(-1);
      EXPECT_EQ(failure.rfind("Write failure.\nFile: " + base.path() + "/NFeBase_2013.", 0), 0u) << failure;

      // The same table object refuses to write again, though the files would take it now: the
      // held row, and (through the run's first step, which writes a held row) a whole new run.
      // A failure in the stamps written as the lock is given up between rows leaves no row held:
      // a new run then opens the table again, which takes writes again.
      ASSERT_TRUE(c.TDestinoRAVELO.Active());
      const std::string disabled = "Access to table disabled because of previous error.";
      if (c.TDestinoRAVELO.State() != tables::TDataSetState::dsBrowse) {
        ++held;
        EXPECT_EQ(Message([&] { c.TDestinoRAVELO.PostRow(); }).rfind(disabled, 0), 0u);
        const std::string refused = RunRepair(c, backup.path(), base.path());
        EXPECT_EQ(refused.rfind(disabled, 0), 0u) << refused;
      } else {
        const std::string edit = Message([&] {
          c.TDestinoRAVELO.StartEdit();
          c.destino.Chave_NFe->SetTextValue(u"x");
          c.TDestinoRAVELO.PostRow();
        });
        EXPECT_EQ(edit.rfind(disabled, 0), 0u) << edit;
        c.TDestinoRAVELO.CancelRow();
        EXPECT_EQ(RunRepair(c, backup.path(), base.path()), "");
      }

      // Nothing half-written is pointed to: every record and memo reads, the structure is sound.
      EXPECT_EQ(testing_support::CheckTableFamily(base.path(), kTable, /*after_stop=*/true), "");
      const std::vector<std::string> now = testing_support::TableContentLines(base.path(), kTable);
      ASSERT_FALSE(now.empty());
      EXPECT_EQ(now[0].rfind("error:", 0), std::string::npos) << now[0];

      // Closing drops the held row; opened again, the table takes the run to its end.
      c.TDestinoRAVELO.CloseTable();
      ASSERT_EQ(RunRepair(c, backup.path(), base.path()), "");
      c.TDestinoRAVELO.CloseTable();
      EXPECT_EQ(testing_support::TableContentLines(base.path(), kTable), expected);
      EXPECT_EQ(testing_support::CheckTableFamily(base.path(), kTable, /*after_stop=*/true), "");
    }
    // Both kinds of failure are met: most stops fall inside a row's write; given up after every
    // row, the lock's stamps take some of them.
    EXPECT_GT(held, 0);
    if (hold.slice_ms == 0) {
      EXPECT_LT(held, int(stops.size()));
    }
  }
  px::SetHoldSliceForTesting(-1);
}

}  // namespace
