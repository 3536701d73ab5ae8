// Two and three corrigexml-cli runs at once on one live table, with disjoint backups, with
// overlapping ones that agree and with overlapping ones that disagree: every run completes, the
// table stays sound, and its content equals that of the same runs one after the other (where the
// backups disagree, each row as one order of the runs leaves it). CORRIGE_STRESS_ROUNDS sets
// the rounds per shape (a few by default; scripts/concurrency-campaign runs many).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "tests/support/cli_runs.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::CliResult;
using testing_support::Layout;
using testing_support::NfeRow;

const char* const kTable = "NFeBase_2013.DB";

enum class Backups {
  kDisjoint,     // each document in one backup
  kOverlapping,  // documents in several backups, with the same content (copies of one table)
  kDisagreeing,  // documents in several backups, with other texts in each
};

struct Shape {
  int runs;
  Backups backups;
};

const char* BackupsName(Backups b) {
  return b == Backups::kDisjoint ? "disjoint" : b == Backups::kOverlapping ? "overlapping" : "disagreeing";
}

void PrintTo(const Shape& s, std::ostream* os) { *os << s.runs << " " << BackupsName(s.backups); }

struct Scenario {
  std::vector<NfeRow> live;
  std::vector<std::vector<NfeRow>> backups;
};

// A live table that lacks half of the documents and some memos of others; backups holding what
// it lacks (and some intact rows), each document in one backup or in several.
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
    if (shape.backups == Backups::kDisjoint) {
      s.backups[rng() % s.backups.size()].push_back(d);
      continue;
    }
    const unsigned mask = 1 + rng() % ((1u << shape.runs) - 1);
    for (int k = 0; k < shape.runs; ++k) {
      if (!(mask & (1u << k))) continue;
      NfeRow b = d;
      if (shape.backups == Backups::kDisagreeing) {
        // Another authorisation text in each backup, an access key of its own, and now and then
        // an empty one (which never erases the live text).
        b.chave = d.chave.substr(0, 40) + "-" + std::to_string(k);
        b.xml_aut = rng() % 5 == 0 ? "" : "<protNFe backup=\"" + std::to_string(k) + "\">" + d.xml_aut + "</protNFe>";
      }
      s.backups[size_t(k)].push_back(std::move(b));
    }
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

using Key = std::tuple<int, int, int, int>;

Key KeyOf(const NfeRow& r) {
  return {r.filial.value_or(-1), r.num_nota.value_or(-1), r.cod_clifor.value_or(-1), r.day.value_or(-1)};
}

std::string Text(const NfeRow& r) { return r.chave + "|" + r.xml_nfe + "|" + r.xml_aut + "|" + r.xml_canc; }

// Runs at once over backups that disagree end, row by row, as one of the orders of the runs one
// after the other leaves that row: the row of the run that wrote it last. `orders` holds the
// table each order leaves.
std::string NotAnOrder(const std::vector<NfeRow>& got, const std::vector<std::vector<NfeRow>>& orders) {
  std::map<Key, std::set<std::string>> allowed;
  std::set<Key> keys;
  for (const auto& order : orders)
    for (const NfeRow& r : order) allowed[KeyOf(r)].insert(Text(r));
  for (const NfeRow& r : orders.front()) keys.insert(KeyOf(r));
  std::set<Key> seen;
  for (const NfeRow& r : got) {
    if (!seen.insert(KeyOf(r)).second) return "a key appears twice: " + r.chave;
    if (!keys.count(KeyOf(r))) return "a row no order of the runs leaves: " + r.chave;
    if (!allowed[KeyOf(r)].count(Text(r))) return "a row as no order of the runs leaves it: " + r.chave;
  }
  if (seen.size() != keys.size()) return std::to_string(keys.size() - seen.size()) + " rows missing";
  return "";
}

class ConcurrentRuns : public ::testing::TestWithParam<Shape> {};

TEST_P(ConcurrentRuns, EveryRunCompletesAndTheTableEqualsTheRunsOneAfterTheOther) {
  const Shape shape = GetParam();
  const int rounds = testing_support::StressSize("CORRIGE_STRESS_ROUNDS", 3);
  int failed_rounds = 0, failed_runs = 0;
  for (int round = 0; round < rounds; ++round) {
    const uint32_t seed = uint32_t(1000 * round + 10 * shape.runs + int(shape.backups));
    const Scenario s = MakeScenario(seed, shape);
    testing_support::TempDir root;
    const std::string live = root.file("live"), initial = root.file("initial"), logs = root.file("logs");
    std::vector<std::string> backups;
    for (const std::string& d : {live, initial, logs}) std::filesystem::create_directory(d);
    testing_support::WriteNfeTable(initial, Layout::kStandard, s.live);
    testing_support::CopyFamily(initial, "NFeBase_2013", live);
    for (size_t k = 0; k < s.backups.size(); ++k) {
      backups.push_back(root.file("backup" + std::to_string(k)));
      std::filesystem::create_directory(backups.back());
      testing_support::WriteNfeTable(backups.back(), Layout::kStandard, s.backups[k]);
    }

    std::vector<std::string> problems;
    const std::vector<CliResult> results = testing_support::RunRepairsTogether(backups, live, logs);
    for (size_t k = 0; k < results.size(); ++k) {
      const CliResult& r = results[k];
      if (r.exit_code == 0 && r.out.find("Procedimento concluido") != std::string::npos) continue;
      ++failed_runs;
      problems.push_back("run " + std::to_string(k) + " ended with exit " + std::to_string(r.exit_code) + " signal " +
                         std::to_string(r.signal) + ": " + r.Message());
    }
    const std::string sound = testing_support::CheckTableFamily(live, kTable);
    if (!sound.empty()) problems.push_back("the live table after the runs at once: " + sound);

    // The runs one after the other: in the order given, and where the backups disagree in
    // every order.
    std::vector<size_t> order(backups.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::vector<std::vector<NfeRow>> serial_tables;
    std::string serial_dump;
    do {
      const std::string serial = root.file("serial" + std::to_string(serial_tables.size()));
      std::filesystem::create_directory(serial);
      testing_support::CopyFamily(initial, "NFeBase_2013", serial);
      for (size_t k : order) {
        const CliResult r = testing_support::RunRepair(backups[k], serial, logs);
        if (r.exit_code != 0) problems.push_back("one after the other: " + r.Message());
      }
      if (serial_tables.empty()) serial_dump = testing_support::DumpFull(serial, logs);
      serial_tables.push_back(testing_support::ReadNfeTable(serial));
    } while (shape.backups == Backups::kDisagreeing && std::next_permutation(order.begin(), order.end()));
    if (shape.backups == Backups::kDisagreeing) {
      const std::string wrong = NotAnOrder(testing_support::ReadNfeTable(live), serial_tables);
      if (!wrong.empty()) problems.push_back("content is not that of the runs one after the other: " + wrong);
    } else {
      const std::string got = testing_support::DumpFull(live, logs);
      if (got != serial_dump)
        problems.push_back("content differs from the runs one after the other: " + FirstDifference(got, serial_dump));
    }

    std::printf("[ round %d ]%s\n", round, problems.empty() ? " passed" : " FAILED");
    if (problems.empty()) continue;
    ++failed_rounds;
    for (std::string p : problems) {
      std::replace(p.begin(), p.end(), '\n', ' ');  // one line each, for the campaign script's counts
      ADD_FAILURE() << "round " << round << " (seed " << seed << "): " << p;
    }
  }
  std::printf("[ summary ] %d runs, %s backups: %d of %d rounds failed; %d of %d runs failed\n", shape.runs,
              BackupsName(shape.backups), failed_rounds, rounds, failed_runs, rounds * shape.runs);
  EXPECT_EQ(failed_rounds, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConcurrentRuns,
                         ::testing::Values(Shape{2, Backups::kDisjoint}, Shape{2, Backups::kOverlapping},
                                           Shape{2, Backups::kDisagreeing}, Shape{3, Backups::kDisjoint},
                                           Shape{3, Backups::kOverlapping}, Shape{3, Backups::kDisagreeing}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           std::string name = BackupsName(info.param.backups);
                           name[0] = char(name[0] - 'a' + 'A');
                           return std::to_string(info.param.runs) + name;
                         });

}  // namespace
