// Ctrl+C (SIGINT), SIGTERM and SIGHUP during `corrigexml-cli run`: the run ends after the row in
// hand with exit code 3 and says after which row; the live table is sound (not one write behind:
// its stamps are written), the rows up to that one hold what an uninterrupted run leaves and the
// rest what they held before; no guard file is left; a second run finishes the job as one
// uninterrupted run does.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <tuple>

#include "engine/port/write_guard.h"
#include "tests/support/cli_runs.h"
#include "tests/support/run_progress_posix.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::NfeRow;

const char* const kTable = "NFeBase_2013.DB";
const char* const kStem = "NFeBase_2013";
constexpr int kRows = 3000;
constexpr int kStoppedExit = 3;

using Key = std::tuple<int, int, int, int>;

Key KeyOf(const NfeRow& r) {
  return {r.filial.value_or(-1), r.num_nota.value_or(-1), r.cod_clifor.value_or(-1), r.day.value_or(-1)};
}

bool SameRow(const NfeRow& a, const NfeRow& b) {
  return a.chave == b.chave && a.xml_nfe == b.xml_nfe && a.xml_aut == b.xml_aut && a.xml_canc == b.xml_canc;
}

std::map<Key, NfeRow> ByKey(const std::vector<NfeRow>& rows) {
  std::map<Key, NfeRow> out;
  for (const NfeRow& r : rows) out[KeyOf(r)] = r;
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct StopCase {
  int signal;
  const char* name;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopRequests : public testing::TestWithParam<StopCase> {};

TEST_P(StopRequests, EndTheRunAfterAWholeRow) {
  testing_support::TempDir root;
  const std::string backup = root.file("backup"), initial = root.file("initial"), live = root.file("live"),
                    reference = root.file("reference"), logs = root.file("logs");
  for (const std::string& d : {backup, initial, live, reference, logs}) std::filesystem::create_directory(d);
  std::mt19937 rng(31);
  const std::vector<NfeRow> docs = testing_support::MakeDocuments(rng, kRows, 6000);
  std::vector<NfeRow> kept;
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i % 3 == 0) continue;
    NfeRow l = docs[i];
    if (i % 3 == 1) l.xml_nfe.clear();
    kept.push_back(l);
  }
  testing_support::WriteNfeTable(backup, testing_support::Layout::kStandard, docs);
  testing_support::WriteNfeTable(initial, testing_support::Layout::kStandard, kept);
  testing_support::CopyFamily(initial, kStem, live);
  testing_support::CopyFamily(initial, kStem, reference);
  ASSERT_EQ(testing_support::RunRepair(backup, reference, logs).exit_code, 0);
  const std::map<Key, NfeRow> before = ByKey(testing_support::ReadNfeTable(initial));
  const std::map<Key, NfeRow> after = ByKey(testing_support::ReadNfeTable(reference));
  const std::vector<NfeRow> backup_rows = testing_support::ReadNfeTable(backup);

  // The stop comes once the run has reported a tenth of the rows done. Its report comes through
  // a pipe that the test reads: the run cannot get far past the rows read, nor end before its
  // report is read whole, so the stop finds it under way however loaded the machine is.
  testing_support::ReportPipe report(root.file("report.csv"));
  std::vector<std::string> args = testing_support::RunArgs(backup, live);
  args.insert(args.end(), {"--report", report.path()});
  testing_support::CliProcess run(args, logs);
  const auto running = [&] { return run.Running(); };
  ASSERT_GE(report.ReadRows(kRows / 10, running), kRows / 10) << ReadAll(run.err_path());
  ASSERT_EQ(::kill(run.pid(), GetParam().signal), 0);
  const int reported = report.ReadToEnd(running);
  const testing_support::CliResult r = run.Wait();
  ASSERT_EQ(r.exit_code, kStoppedExit) << r.err;
  static const std::regex stopped(R"(Stopped by (\w+) after backup row (\d+) of (\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, stopped)) << r.err;
  EXPECT_EQ(m[1].str(), GetParam().name);
  const int done = std::stoi(m[2].str());
  EXPECT_GE(done, kRows / 10);
  EXPECT_LT(done, kRows);
  EXPECT_EQ(std::stoi(m[3].str()), kRows);
  EXPECT_EQ(reported, done) << "the report lists the rows written";
  EXPECT_NE(r.out.find("Live rows written: " + std::to_string(done)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Procedimento concluido"), std::string::npos);

  // Sound as it stands, not one write behind.
  EXPECT_EQ(testing_support::CheckTableFamily(live, kTable), "");
  EXPECT_FALSE(std::filesystem::exists(px::WriteGuard::PathFor(live + "/" + kTable)));
  const std::map<Key, NfeRow> now = ByKey(testing_support::ReadNfeTable(live));
  for (int i = 0; i < kRows; ++i) {
    const Key key = KeyOf(backup_rows[size_t(i)]);
    const auto n = now.find(key);
    if (i < done) {
      ASSERT_TRUE(n != now.end() && SameRow(n->second, after.at(key))) << "row " << i + 1 << " is not written";
    } else {
      const auto b = before.find(key);
      if (b == before.end())
        ASSERT_TRUE(n == now.end()) << "row " << i + 1 << " was inserted after the stop";
      else
        ASSERT_TRUE(n != now.end() && SameRow(n->second, b->second)) << "row " << i + 1 << " changed after the stop";
    }
  }
  const testing_support::CliResult again = testing_support::RunRepair(backup, live, logs);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(testing_support::TableContentLines(live, kTable), testing_support::TableContentLines(reference, kTable));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequests,
                         testing::Values(StopCase{SIGINT, "SIGINT"}, StopCase{SIGTERM, "SIGTERM"},
                                         StopCase{SIGHUP, "SIGHUP"}),
                         [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
