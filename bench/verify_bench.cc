// corrigexml-cli verify against dump --full of the same NFe table: ROWS rows (80,000 by default,
// a large year) of demo documents, both commands run PAIRS times in turn with their output thrown
// away, after one run of each to bring the files into the page cache.
//
//   build/bench/verify_bench [ROWS] [--pairs N] [--xml-bytes N] [--keep]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "engine/table/table.h"
#include "tables/nfe.h"

namespace {

// Any setup error ends the benchmark with status 1 before anything is timed.
void Check(const px::Status& s) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
    std::exit(1);
  }
}

// Seconds the command took, or -1 when it exited other than with `want`.
double Timed(const std::string& command, int want) {
  const auto start = std::chrono::steady_clock::now();
  // The time includes starting the shell that runs the command.
  const int status = std::system(command.c_str());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // system returns -1 when no shell could be started, and WIFEXITED is false when the command was
  // killed by a signal; both, and any other exit code, give -1.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == want ? secs : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Works on a sorted copy: {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty
  // list gives 0.
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 80000, pairs = 3;
  size_t xml_bytes = 6000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pairs" && i + 1 < argc) pairs = std::atoi(argv[++i]);
    else if (a == "--xml-bytes" && i + 1 < argc) xml_bytes = size_t(std::atol(argv[++i]));
    else if (a == "--keep") keep = true;
    else rows = std::atoi(argv[i]);
  }
  // The folder is named by the row count, and a folder left by an earlier run with the same count
  // is cleared first.
  const std::string root = (std::filesystem::temp_directory_path() / ("verify_bench-" + std::to_string(rows))).string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  {
    // t lives only inside this block, so it is gone before the commands open the table.
    std::unique_ptr<px::Table> t;
    Check(px::Table::Create(root, "NFeBase_2013.DB", tables::NfeTableSpec(), &t));
    // A fixed seed gives the same documents on every run.
    std::mt19937 rng(80);
    for (int i = 0; i < rows; ++i) {
      // filial cycles through 1 to 4 and num_nota rises every four rows (i = 5 gives filial 2,
      // note 1001); the XML size is xml_bytes / 2 plus up to xml_bytes - 1, 3000 to 8999 with the
      // default 6000.
      demo::NfeDocument d = demo::MakeDocument(1 + i % 4, 1000 + i / 4, rng, xml_bytes / 2 + rng() % xml_bytes);
      px::Row row = {px::Value::Int(d.filial),     px::Value::Int(d.num_nota),      px::Value::Int(d.cod_clifor),
                     px::Value::Int(d.day_number), px::Value::Bytes(d.chave),       px::Value::Bytes(d.xml_nfe),
                     px::Value::Bytes(d.xml_aut_uso), d.xml_cancela.empty() ? px::Value::Null() : px::Value::Bytes(d.xml_cancela)};
      px::RecordId id;
      Check(t->Insert(row, &id));
    }
  }
  const std::string table = root + "/NFeBase_2013.DB";
  std::error_code ec;
  // The error_code form does not throw when the .MB file is missing.
  const auto mb = std::filesystem::file_size(root + "/NFeBase_2013.MB", ec);
  std::printf("table: %s, %d rows, .MB %.1f MiB\n", table.c_str(), rows, double(mb) / (1 << 20));
  // The table path is put in single quotes for the shell; output goes to /dev/null so that writing
  // it to a terminal is not timed.
  const std::string verify = std::string(CLI_PATH) + " verify '" + table + "' > /dev/null";
  const std::string dump = std::string(CLI_PATH) + " dump --full '" + table + "' > /dev/null";
  // These first runs bring the files into the page cache and also check that both commands exit 0.
  if (Timed(verify, 0) < 0 || Timed(dump, 0) < 0) {
    std::fprintf(stderr, "a command failed (verify must find the demo documents sound)\n");
    return 1;
  }
  std::vector<double> v, d;
  // verify and dump alternate within each pair, so both run under similar cache conditions.
  for (int p = 0; p < pairs; ++p) {
    v.push_back(Timed(verify, 0));
    d.push_back(Timed(dump, 0));
    std::printf("pair %d: verify %.3f s, dump --full %.3f s\n", p + 1, v.back(), d.back());
  }
  std::printf("median: verify %.3f s, dump --full %.3f s, verify / dump %.2f\n", Median(v), Median(d), Median(v) / Median(d));
  if (!keep) std::filesystem::remove_all(root);
  return 0;
}
