// The dry run predicts the run: on random backups and live tables (repeated and blank keys,
// empty and filled memos, live rows present or missing) it reports, row by row, what the run
// then does.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::NfeRow;

const int kDay = 735000;  // a day in 2013

struct Recorder : repair::RepairObserver {
  std::vector<repair::RowOutcome> rows;
  void OnRow(const repair::RowOutcome& r) override { rows.push_back(r); }
};

std::string KeyText(const repair::RowOutcome& r) {
  auto num = [](bool blank, int32_t v) { return blank ? std::string() : std::to_string(v); };
  return num(r.key_blank[0], r.filial) + "," + num(r.key_blank[1], r.num_nota) + "," +
         num(r.key_blank[2], r.cod_clifor) + "," + num(r.key_blank[3], int32_t(r.dt_entrada));
}

// One report line per backup row, as the command line's report has it.
std::string Line(const repair::RowOutcome& r) {
  std::string out = KeyText(r) + (r.inserted ? ",inserted" : ",matched");
  for (repair::MemoOutcome m : r.memos)
    out += m == repair::MemoOutcome::kWritten ? ",written" : m == repair::MemoOutcome::kKept ? ",kept" : ",empty";
  return out;
}

std::vector<std::string> Lines(const std::vector<repair::RowOutcome>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(Line(r));
  return out;
}

// A scenario: a few keys (some with blank fields), a backup drawing its rows from them (so
// keys repeat), and a live table holding some of them.
struct Scenario {
  std::vector<NfeRow> backup, live;
};

Scenario MakeScenario(uint32_t seed) {
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  std::vector<NfeRow> keys;
  const int nkeys = 1 + int(rng() % 4);
  for (int k = 0; k < nkeys; ++k) {
    NfeRow r;
    r.filial = 1 + int(rng() % 2);
    r.num_nota = 100 + k;
    r.cod_clifor = 7;
    r.day = kDay + int(rng() % 2);
    if (chance(20)) r.filial.reset();
    if (chance(15)) r.day.reset();
    if (chance(10)) r.num_nota.reset(), r.cod_clifor.reset();
    r.chave = "3513" + std::to_string(k);
    keys.push_back(r);
  }
  auto memo = [&](const std::string& tag) { return chance(50) ? std::string() : "<" + tag + "/>"; };
  Scenario s;
  const int nrows = 1 + int(rng() % 8);
  for (int i = 0; i < nrows; ++i) {
    NfeRow r = keys[rng() % keys.size()];
    r.xml_nfe = memo("b" + std::to_string(i) + "n");
    r.xml_aut = memo("b" + std::to_string(i) + "a");
    r.xml_canc = memo("b" + std::to_string(i) + "c");
    s.backup.push_back(r);
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    // Keys that differ only in blank fields stay apart: a live row is written once per key.
    bool twin = false;
    for (const NfeRow& l : s.live)
      twin = twin || (l.filial == keys[k].filial && l.num_nota == keys[k].num_nota &&
                      l.cod_clifor == keys[k].cod_clifor && l.day == keys[k].day);
    if (twin || !chance(50)) continue;
    NfeRow r = keys[k];
    r.xml_nfe = memo("l" + std::to_string(k) + "n");
    r.xml_aut = memo("l" + std::to_string(k) + "a");
    r.xml_canc = memo("l" + std::to_string(k) + "c");
    s.live.push_back(r);
  }
  return s;
}

TEST(DryRun, ReportsWhatTheRunThenDoes) {
  const uint32_t kSeeds[] = {1,   2,   3,   5,   8,   13,  21,  34,  55,  89,  144,  233,  377, 610,
                             987, 1597, 2584, 4181, 6765, 10946, 17711, 28657, 46368, 75025, 7,  11,
                             17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,
                             73,  79,  83,  97,  101, 103, 107, 109};
  int with_repeats = 0;
  for (uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Scenario s = MakeScenario(seed);
    testing_support::TempDir backup, base;
    // The backup copy needs no key, so it can hold one key several times.
    testing_support::WriteNfeTable(backup.path(), Layout::kUnkeyed, s.backup);
    testing_support::WriteNfeTable(base.path(), Layout::kStandard, s.live);
    Recorder dry, real;
    testing_support::RecordingProgress progress;
    testing_support::RecordingBox box;
    {
      tables::NfeComponents c;
      ASSERT_NO_THROW(repair::RepairDryRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO,
                                           progress, &dry));
    }
    {
      tables::NfeComponents c;
      ASSERT_NO_THROW(repair::RepairRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress,
                                        box, &real));
    }
    EXPECT_EQ(Lines(dry.rows), Lines(real.rows));
    std::set<std::string> keys;
    for (const auto& r : real.rows) keys.insert(KeyText(r));
    with_repeats += keys.size() < real.rows.size();
  }
  EXPECT_GE(with_repeats, 10) << "the scenarios repeat keys";
}

// What refuses the run's first write (the original engine's lock file in the base folder, a
// live table that cannot be written) stops the dry run with the same text, at the same row,
// instead of a promise of writes.
TEST(DryRun, StopsWhereTheRunWouldStop) {
  struct Case {
    const char* what;
    std::function<void(const std::string& base)> apply;
  } cases[] = {
      {"the original engine's lock file", [](const std::string& base) {
         testing_support::WriteFileBytes(base + "/PDOXUSRS.LCK", std::string(128, '\0'));
       }},
      {"a write-protected live table", [](const std::string& base) {
         std::string db = testing_support::ReadFileBytes(base + "/NFeBase_2013.DB");
         db[0x38] = 1;
         testing_support::WriteFileBytes(base + "/NFeBase_2013.DB", db);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testing_support::TempDir backup, base;
    testing_support::WriteNfeTable(backup.path(), Layout::kStandard,
                                   {testing_support::Row(1, 1, 1, kDay, "k", "<x/>"), testing_support::Row(1, 2, 1, kDay, "l", "<y/>")});
    testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});
    k.apply(base.path());
    std::string dry_error, run_error;
    int dry_at = 0, run_at = 0;
    {
      tables::NfeComponents c;
      testing_support::RecordingProgress progress;
      Recorder rows;
      try {
        repair::RepairDryRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, &rows);
      } catch (const std::exception& e) {
        dry_error = tables::ErrorBoxText(e);
      }
      dry_at = progress.Position();
    }
    {
      tables::NfeComponents c;
      testing_support::RecordingProgress progress;
      testing_support::RecordingBox box;
      try {
        repair::RepairRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
      } catch (const std::exception& e) {
        run_error = tables::ErrorBoxText(e);
      }
      run_at = progress.Position();
    }
    EXPECT_FALSE(run_error.empty());
    EXPECT_EQ(dry_error, run_error);
    EXPECT_EQ(dry_at, run_at);
  }
}

}  // namespace
