// Two and three corrigexml-cli runs at once on one live table, with disjoint and with
// overlapping backups: each run completes or stops with a clear message, the table stays
// sound, and once the stopped runs are run again its content equals that of the same runs one
// after the other. CORRIGE_STRESS_ROUNDS sets the rounds per shape (a few by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/support/cli_runs.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::CliResult;
using testing_support::Layout;
using testing_support::NfeRow;

const char* const kTable = "NFeBase_2013.DB";

// Where one run stops when another run works on the same rows: a row the other holds locked,
// a key the other inserted first, the table lock kept too long.
bool ClearStop(const CliResult& r) {
  const std::string line = r.FirstErrorLine();
  return r.exit_code == 1 &&
         (line == "Record locked by another user." || line == "Key violation." || line == "Table is busy.");
}

struct Shape {
  int runs;
  bool overlapping;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.runs << (s.overlapping ? " overlapping" : " disjoint"); }

struct Scenario {
  std::vector<NfeRow> live;
  std::vector<std::vector<NfeRow>> backups;
};

// A live table that lacks half of the documents and some memos of others; backups holding what
// it lacks (and some intact rows), each document in one backup or, overlapping, in several
// (with the same content, as copies of one table are).
Scenario MakeScenario(uint32_t seed, const Shape& shape) {
  std::mt19937 rng(seed);
  const std::vector<NfeRow> docs = testing_support::MakeDocuments(rng, 120, 3000);
  Scenario s;
  s.backups.resize(size_t(shape.runs));
  for (const NfeRow& d : docs) {
    const unsigned fate = rng() % 100;
    bool lacking = true;
    if (fate >= 50) {
      NfeRow l = d;
      if (fate < 70) l.xml_nfe.clear();
      if (fate % 4 == 0) l.xml_aut.clear();
      lacking = l.xml_nfe != d.xml_nfe || l.xml_aut != d.xml_aut;
      s.live.push_back(std::move(l));
    }
    if (!lacking && rng() % 100 >= 30) continue;
    if (!shape.overlapping) {
      s.backups[rng() % s.backups.size()].push_back(d);
      continue;
    }
    const unsigned mask = 1 + rng() % ((1u << shape.runs) - 1);
    for (int k = 0; k < shape.runs; ++k)
      if (mask & (1u << k)) s.backups[size_t(k)].push_back(d);
  }
  return s;
}

// The first line where two dumps differ.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t start = a.rfind('\n', i) == std::string::npos ? 0 : a.rfind('\n', i) + 1;
  return a.substr(start, std::min<size_t>(200, a.find('\n', start) - start)) + " / " +
         b.substr(start, std::min<size_t>(200, b.find('\n', start) - start));
}

class ConcurrentRuns : public ::testing::TestWithParam<Shape> {};

TEST_P(ConcurrentRuns, EachCompletesOrStopsClearlyAndTheTableEqualsTheRunsOneAfterTheOther) {
  const Shape shape = GetParam();
  const int rounds = testing_support::StressSize("CORRIGE_STRESS_ROUNDS", 3);
  int failed_rounds = 0, stops = 0;
  for (int round = 0; round < rounds; ++round) {
    const uint32_t seed = uint32_t(1000 * round + 10 * shape.runs + shape.overlapping);
    const Scenario s = MakeScenario(seed, shape);
    testing_support::TempDir root;
    const std::string live = root.file("live"), serial = root.file("serial"), logs = root.file("logs");
    std::vector<std::string> backups;
    for (const std::string& d : {live, serial, logs}) std::filesystem::create_directory(d);
    testing_support::WriteNfeTable(live, Layout::kStandard, s.live);
    testing_support::CopyFamily(live, "NFeBase_2013", serial);
    for (size_t k = 0; k < s.backups.size(); ++k) {
      backups.push_back(root.file("backup" + std::to_string(k)));
      std::filesystem::create_directory(backups.back());
      testing_support::WriteNfeTable(backups.back(), Layout::kStandard, s.backups[k]);
    }

    std::vector<std::string> problems;
    const std::vector<CliResult> results = testing_support::RunRepairsTogether(backups, live, logs);
    std::string outcome;
    std::vector<size_t> stopped;
    for (size_t k = 0; k < results.size(); ++k) {
      const CliResult& r = results[k];
      if (r.exit_code == 0 && r.out.find("Procedimento concluido") != std::string::npos) {
        outcome += " completed";
        continue;
      }
      if (!ClearStop(r)) {
        problems.push_back("run " + std::to_string(k) + " ended with exit " + std::to_string(r.exit_code) +
                           " signal " + std::to_string(r.signal) + ": " + r.Message());
        continue;
      }
      stopped.push_back(k);
      outcome += " stopped (" + r.FirstErrorLine() + ")";
    }
    std::string sound = testing_support::CheckTableFamily(live, kTable);
    if (!sound.empty()) problems.push_back("the live table after the runs at once: " + sound);
    // The operator runs the stopped ones again.
    stops += int(stopped.size());
    for (size_t k : stopped) {
      const CliResult again = testing_support::RunRepair(backups[k], live, logs);
      if (again.exit_code != 0) problems.push_back("run " + std::to_string(k) + " again: " + again.Message());
    }
    if (!stopped.empty() && sound.empty()) {
      sound = testing_support::CheckTableFamily(live, kTable);
      if (!sound.empty()) problems.push_back("the live table after the runs again: " + sound);
    }
    for (const std::string& b : backups) {
      const CliResult r = testing_support::RunRepair(b, serial, logs);
      if (r.exit_code != 0) problems.push_back("one after the other: " + r.Message());
    }
    const std::string got = testing_support::DumpFull(live, logs), want = testing_support::DumpFull(serial, logs);
    if (got != want) problems.push_back("content differs from the runs one after the other: " + FirstDifference(got, want));

    std::printf("[ round %d ]%s%s\n", round, outcome.c_str(), problems.empty() ? "" : " FAILED");
    if (problems.empty()) continue;
    ++failed_rounds;
    for (std::string p : problems) {
      std::replace(p.begin(), p.end(), '\n', ' ');  // one line each, for the stress script's counts
      ADD_FAILURE() << "round " << round << " (seed " << seed << "): " << p;
    }
  }
  std::printf("[ summary ] %d runs, %s backups: %d of %d rounds failed; %d runs stopped and were run again\n",
              shape.runs, shape.overlapping ? "overlapping" : "disjoint", failed_rounds, rounds, stops);
  EXPECT_EQ(failed_rounds, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConcurrentRuns,
                         ::testing::Values(Shape{2, false}, Shape{2, true}, Shape{3, false}, Shape{3, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::to_string(info.param.runs) + (info.param.overlapping ? "Overlapping" : "Disjoint");
                         });

}  // namespace
