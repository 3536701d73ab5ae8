// One repair run over 5,000 backup rows with memos, killed (SIGKILL) at 20 moments spread over
// its length and started again after each kill. After every kill the live table opens, the
// table check finds no fault (what an interrupted write leaves is allowed), every row the run
// had finished holds the backup's key fields, access key and memos, and no more than the one row
// the run was writing is between its old and its new state. The run that is finally let finish
// leaves the table an uninterrupted run makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <tuple>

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
constexpr int kRows = 5000;
constexpr int kKills = 20;
// Memos of 200 to 8,000 bytes: sub-allocated ones and ones in blocks of their own.
constexpr size_t kMaxMemo = 8000;

using Key = std::tuple<int, int, int, int>;

Key KeyOf(const NfeRow& r) {
  return {r.filial.value_or(-1), r.num_nota.value_or(-1), r.cod_clifor.value_or(-1), r.day.value_or(-1)};
}

bool SameRow(const NfeRow& a, const NfeRow& b) {
  return KeyOf(a) == KeyOf(b) && a.chave == b.chave && a.xml_nfe == b.xml_nfe && a.xml_aut == b.xml_aut &&
         a.xml_canc == b.xml_canc;
}

std::map<Key, NfeRow> ByKey(const std::vector<NfeRow>& rows) {
  std::map<Key, NfeRow> out;
  for (const NfeRow& r : rows) out[KeyOf(r)] = r;
  return out;
}

// The highest "N/M rows" progress line in a run's error output: the run had started row N, so
// rows 1 to N-1 were done.
int LastProgress(const std::string& err) {
  static const std::regex progress(R"((\d+)/\d+ rows \(\d+%\))");
  int last = 0;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), progress); it != std::sregex_iterator(); ++it)
    last = std::max(last, std::stoi((*it)[1].str()));
  return last;
}

// A live table without a third of the documents, with lost and older texts in others.
void MakeTables(const std::string& backup, const std::string& live, std::vector<NfeRow>* docs) {
  std::mt19937 rng(20261216);
  *docs = testing_support::MakeDocuments(rng, kRows, kMaxMemo);
  std::vector<NfeRow> kept;
  for (const NfeRow& d : *docs) {
    const unsigned fate = rng() % 100;
    if (fate < 33) continue;
    NfeRow l = d;
    if (fate < 60) l.xml_nfe.clear();
    if (fate >= 60 && fate < 80) l.xml_nfe = "<NFe>older</NFe>";
    if (fate % 3 == 0) l.xml_aut.clear();
    kept.push_back(std::move(l));
  }
  testing_support::WriteNfeTable(backup, Layout::kStandard, *docs);
  testing_support::WriteNfeTable(live, Layout::kStandard, kept);
}

// What is wrong with the live table after a kill; `done` rows of the backup (in its order) were
// finished by some run, as its progress lines tell. Each row is as the uninterrupted run leaves
// it or as it was before any run, and the rows the runs changed are the first ones: below the
// last row in its new state every row is in its new state, but for the one row a run was
// writing when it was killed. *reached receives the number of rows up to that last one.
std::vector<std::string> CheckAfterKill(const std::string& live, const std::vector<NfeRow>& backup,
                                        const std::map<Key, NfeRow>& initial, const std::map<Key, NfeRow>& reference,
                                        int done, int* reached) {
  std::vector<std::string> problems;
  const std::string sound = testing_support::CheckTableFamily(live, kTable, true);
  if (!sound.empty()) problems.push_back("the table check: " + sound);
  std::vector<NfeRow> rows;
  try {
    rows = testing_support::ReadNfeTable(live);
  } catch (const std::exception& e) {
    problems.push_back(std::string("the table does not read: ") + e.what());
    return problems;
  }
  const std::map<Key, NfeRow> now = ByKey(rows);
  if (now.size() != rows.size()) problems.push_back("a key appears twice");
  for (const auto& [key, row] : now)
    if (!reference.count(key)) problems.push_back("a row the backup does not have: " + row.chave);
  // Per backup row: 'n' new state, 'o' old state (rows the run leaves as they were are 'n'),
  // 'h' neither.
  std::string state;
  size_t last_changed = 0;  // one past the last row that the runs changed
  for (const NfeRow& b : backup) {
    const Key key = KeyOf(b);
    const auto n = now.find(key);
    const auto before = initial.find(key);
    const bool unchanged = before != initial.end() && SameRow(before->second, reference.at(key));
    const bool new_state = n != now.end() && SameRow(n->second, reference.at(key));
    const bool old_state = before == initial.end() ? n == now.end() : n != now.end() && SameRow(n->second, before->second);
    state += unchanged || new_state ? 'n' : old_state ? 'o' : 'h';
    if (!unchanged && new_state) last_changed = state.size();
  }
  *reached = int(last_changed);
  const size_t finished = std::min(state.size(), size_t(std::max(done, 0)));
  const size_t first_old = state.find_first_not_of('n');
  if (first_old < finished)
    problems.push_back("the runs had finished " + std::to_string(done) + " rows, but row " +
                       std::to_string(first_old + 1) + " is not in its new state");
  const std::string below = state.substr(0, last_changed);
  const size_t not_new = size_t(std::count(below.begin(), below.end(), 'o') + std::count(below.begin(), below.end(), 'h'));
  const size_t half = size_t(std::count(state.begin(), state.end(), 'h'));
  if (not_new > 1 || half > 1)
    problems.push_back(std::to_string(not_new) + " rows below row " + std::to_string(last_changed) +
                       " are not in their new state, " + std::to_string(half) + " half written");
  return problems;
}

TEST(InterruptedRun, TwentyKillsOverOneRunLoseNothingAndTheLastRunFinishesIt) {
  testing_support::TempDir root;
  const std::string backup = root.file("backup"), initial = root.file("initial"), live = root.file("live"),
                    reference = root.file("reference"), logs = root.file("logs");
  for (const std::string& d : {backup, initial, live, reference, logs}) std::filesystem::create_directory(d);
  std::vector<NfeRow> docs;
  MakeTables(backup, initial, &docs);
  testing_support::CopyFamily(initial, kStem, live);
  testing_support::CopyFamily(initial, kStem, reference);
  const std::vector<NfeRow> backup_rows = testing_support::ReadNfeTable(backup);
  ASSERT_EQ(backup_rows.size(), size_t(kRows));
  const std::map<Key, NfeRow> initial_rows = ByKey(testing_support::ReadNfeTable(initial));
  {
    const CliResult whole = testing_support::RunRepair(backup, reference, logs);
    ASSERT_EQ(whole.exit_code, 0) << whole.Message();
  }
  const std::map<Key, NfeRow> reference_rows = ByKey(testing_support::ReadNfeTable(reference));

  // Kill k comes once the run has reported (k + 0.5) / 20 of the backup rows done. The report
  // comes through a pipe that the test reads, a buffer of lines at a time: the run gets at most
  // the pipe and a buffer past the rows read, and cannot end before its report is read whole, so
  // every kill finds it running, somewhere in the rows after the last line read, whatever the
  // machine's speed and load. Every run starts again from the first backup row and goes past the
  // rows done before.
  int done = 0;
  std::vector<int> reached;
  for (int kills = 1; kills <= kKills; ++kills) {
    const int target = kRows * (2 * kills - 1) / (2 * kKills);
    testing_support::ReportPipe report(root.file("report-" + std::to_string(kills)));
    std::vector<std::string> args = testing_support::RunArgs(backup, live);
    args.insert(args.end(), {"--report", report.path()});
    testing_support::CliProcess run(args, logs);
    const auto running = [&] { return run.Running(); };
    report.ReadRows(target, running);
    const bool killed = run.Kill();
    const CliResult r = run.Wait();
    ASSERT_TRUE(killed) << "run " << kills << " ended before its kill, its report unread: " << r.Message();
    // The lines still in the pipe are rows the run had finished too.
    done = std::max({done, report.ReadToEnd(running), LastProgress(r.err) - 1});
    int got = 0;
    for (const std::string& p : CheckAfterKill(live, backup_rows, initial_rows, reference_rows, done, &got))
      ADD_FAILURE() << "after kill " << kills << " (" << done << " rows finished): " << p;
    if (HasFailure()) break;
    reached.push_back(got);
  }
  std::string spread;
  for (int n : reached) spread += " " + std::to_string(n);
  std::printf("[ kills ] %zu kills; rows reached at each:%s\n", reached.size(), spread.c_str());
  ASSERT_FALSE(HasFailure());

  const CliResult last = testing_support::RunRepair(backup, live, logs);
  ASSERT_EQ(last.exit_code, 0) << last.Message();
  EXPECT_EQ(testing_support::CheckTableFamily(live, kTable, true), "");
  EXPECT_EQ(testing_support::DumpFull(live, logs), testing_support::DumpFull(reference, logs));
}

}  // namespace
