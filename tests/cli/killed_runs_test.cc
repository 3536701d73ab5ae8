// corrigexml-cli runs killed (SIGKILL) at random points while they write memos of up to 1 MB,
// each followed by another run: after the chain ends with a run that completes, the live table
// is sound and equals the table one uninterrupted run makes. CORRIGE_STRESS_KILLS sets how
// many runs are interrupted in all (a few by default).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/cli_runs.h"
#include "tests/support/run_progress_posix.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::CliResult;
using testing_support::Layout;
using testing_support::NfeRow;

const char* const kTable = "NFeBase_2013.DB";
const char* const kStem = "NFeBase_2013";
constexpr size_t kMaxMemo = 1 << 20;
// Interrupted runs in one chain before the run that is let finish.
constexpr int kKillsPerChain = 5;

// A live table that lacks a third of the documents, has lost memos of others and holds older
// texts in some (so runs free memos as well as allocate them); the backup holds them all.
void MakeTables(uint32_t seed, const std::string& backup, const std::string& live) {
  std::mt19937 rng(seed);
  const std::vector<NfeRow> docs = testing_support::MakeDocuments(rng, 40, kMaxMemo);
  std::vector<NfeRow> kept;
  for (const NfeRow& d : docs) {
    const unsigned fate = rng() % 100;
    if (fate < 33) continue;
    NfeRow l = d;
    if (fate < 60) l.xml_nfe.clear();
    if (fate >= 60 && fate < 80) l.xml_nfe = "<NFe>older</NFe>";
    if (fate % 3 == 0) l.xml_aut.clear();
    kept.push_back(std::move(l));
  }
  testing_support::WriteNfeTable(backup, Layout::kStandard, docs);
  testing_support::WriteNfeTable(live, Layout::kStandard, kept);
}

TEST(KilledRuns, AfterKillsAndAFinalRunTheTableEqualsAnUninterruptedRun) {
  const int target = testing_support::StressSize("CORRIGE_STRESS_KILLS", 3);
  unsigned long long own_calls = 0;
  if (!testing_support::WriteCallsOf(getpid(), &own_calls))
    GTEST_SKIP() << "the system does not count a process's write calls (/proc/<pid>/io)";
  int kills = 0, chains = 0, failed_chains = 0, finished_before_kill = 0;
  while (kills < target) {
    const uint32_t seed = uint32_t(7919 * (chains + 1));
    std::mt19937 rng(seed);
    testing_support::TempDir root;
    const std::string backup = root.file("backup"), initial = root.file("initial"), live = root.file("live"),
                      reference = root.file("reference"), logs = root.file("logs");
    for (const std::string& d : {backup, initial, live, reference, logs}) std::filesystem::create_directory(d);
    MakeTables(seed, backup, initial);
    testing_support::CopyFamily(initial, kStem, live);
    testing_support::CopyFamily(initial, kStem, reference);

    std::vector<std::string> problems;
    // The uninterrupted run, its write calls counted to choose the points of the kills.
    unsigned long long full_calls = 0;
    {
      testing_support::CliProcess run(testing_support::RunArgs(backup, reference), logs);
      testing_support::WaitUntilEnded(run.pid());
      testing_support::WriteCallsOf(run.pid(), &full_calls);
      const CliResult whole = run.Wait();
      if (whole.exit_code != 0) problems.push_back("the uninterrupted run: " + whole.Message());
    }

    std::string outcome;
    for (int k = 0; k < kKillsPerChain && kills < target; ++k) {
      // The kill comes once the run has made as many write calls as the uninterrupted run had
      // made at a point drawn at random: a point in its work, whatever the machine's load. The
      // pause only paces the looks.
      const unsigned long long at = rng() % std::max(1ull, full_calls);
      testing_support::CliProcess run(testing_support::RunArgs(backup, live), logs);
      unsigned long long calls = 0;
      while (run.Running() && testing_support::WriteCallsOf(run.pid(), &calls) && calls < at)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (!run.Kill()) {
        // It finished first: the chain ends here.
        const CliResult r = run.Wait();
        ++finished_before_kill;
        if (r.exit_code != 0) problems.push_back("a run after a kill: " + r.Message());
        outcome += " finished";
        break;
      }
      ++kills;
      outcome += " killed";
      // A kill may leave a torn allocation at the end of the memo file, which the next writer
      // reclaims; every record and every memo a record reaches must read all the same.
      const std::string left = testing_support::DumpFull(live, logs);
      if (left.rfind("dump failed", 0) == 0) problems.push_back("after kill " + std::to_string(k + 1) + ": " + left);
    }
    const CliResult last = testing_support::RunRepair(backup, live, logs);
    if (last.exit_code != 0) problems.push_back("the final run: " + last.Message());
    const std::string sound = testing_support::CheckTableFamily(live, kTable, true);
    if (!sound.empty()) problems.push_back("the final table: " + sound);
    if (testing_support::DumpFull(live, logs) != testing_support::DumpFull(reference, logs))
      problems.push_back("the final table differs from the uninterrupted run's");

    std::printf("[ chain %d ]%s, then a final run%s\n", chains, outcome.c_str(), problems.empty() ? "" : " FAILED");
    ++chains;
    if (problems.empty()) continue;
    ++failed_chains;
    for (std::string p : problems) {
      std::replace(p.begin(), p.end(), '\n', ' ');  // one line each, for the stress script's counts
      ADD_FAILURE() << "chain " << chains - 1 << " (seed " << seed << "): " << p;
    }
  }
  std::printf("[ summary ] %d kills in %d chains (%d runs finished before their kill): %d chains failed\n", kills,
              chains, finished_before_kill, failed_chains);
  EXPECT_EQ(failed_chains, 0);
}

}  // namespace
