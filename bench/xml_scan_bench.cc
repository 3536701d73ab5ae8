// The XML check of the run alone, without the tables: the documents of N demo rows (about 25 KB
// of XML each, as repair_bench stores them) checked as the run checks each backup row, over
// several rounds, and the scan of the documents by itself; the best round of each in MB/s.
//
//   xml_scan_bench [ROWS] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "nfe/row_check.h"
#include "nfe/xml_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double Best(int rounds, const std::function<void()>& f) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto a = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - a).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 2000, rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (!a.empty() && a[0] != '-') rows = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "usage: xml_scan_bench [ROWS] [--rounds N]\n");
      return 2;
    }
  }
  std::mt19937 rng(7);
  std::vector<demo::NfeDocument> docs;
  size_t bytes = 0;
  for (int i = 0; i < rows; ++i) {
    docs.push_back(demo::MakeDocument(1, 100000 + i, rng, 24000));
    bytes += docs.back().xml_nfe.size() + docs.back().xml_aut_uso.size() + docs.back().xml_cancela.size();
  }
  size_t findings = 0, keys = 0;
  const double check = Best(rounds, [&] {
    for (const demo::NfeDocument& d : docs) {
      nfe::RowFacts f;
      f.num_nota = d.num_nota;
      f.chave = d.chave;
      f.memos[0] = d.xml_nfe;
      f.memos[1] = d.xml_aut_uso;
      f.memos[2] = d.xml_cancela;
      findings += nfe::CheckRow(f).findings.size();
    }
  });
  const double scan = Best(rounds, [&] {
    for (const demo::NfeDocument& d : docs)
      for (const std::string* m : {&d.xml_nfe, &d.xml_aut_uso, &d.xml_cancela})
        if (!m->empty()) keys += nfe::ScanDocument(*m).keys.size();
  });
  std::printf("%d rows, %.1f MB of XML; best of %d rounds: row check %.3f s (%.0f MB/s, %.2f us a row), "
              "scan alone %.3f s (%.0f MB/s); %zu findings, %zu keys\n",
              rows, bytes / 1e6, rounds, check, bytes / 1e6 / check, check / rows * 1e6, scan, bytes / 1e6 / scan,
              findings, keys);
  return 0;
}
