/*
 * Builds on CliProcess: the failure text of a run without its progress lines, the arguments of a
 * repair run, runs and dumps started and waited for at once, random NF-e rows whose memo sizes are
 * spread over three ranges, and test sizes read from the environment.
 */
#include "tests/support/cli_runs.h"

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace testing_support {

std::string CliResult::Message() const {
  // Progress off a terminal is "N/M rows (P%)", one line each tenth of the way.
  static const std::regex progress(R"(\d+/\d+ rows \(\d+%\))");
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    // Only whole lines that match the progress pattern are dropped and the rest are joined with
    // single newlines, so an err of "3/10 rows (30%)" then "no table", each ending in a newline,
    // gives just "no table".
    if (!std::regex_match(line, progress)) out += (out.empty() ? "" : "\n") + line;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> RunArgs(const std::string& backup, const std::string& base) {
  return {"run", "--backup", backup, "--base", base};
}

CliResult RunRepair(const std::string& backup, const std::string& base, const std::string& log_dir) {
  return CliProcess(RunArgs(backup, base), log_dir).Wait();
}

std::string DumpFull(const std::string& dir, const std::string& log_dir) {
  CliResult r = CliProcess({"dump", "--full", dir + "/NFeBase_2013.DB"}, log_dir).Wait();
  // A run ended by a signal has exit_code -1, so it is reported as a failure here too.
  if (r.exit_code != 0) return "dump failed: " + r.err;
  return r.out;
}

std::vector<NfeRow> MakeDocuments(std::mt19937& rng, int count, size_t max_memo) {
  // Text of a given length: XML-like, with the accented letters of code page 1252.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789 <>/=\"\xe3\xe7\xe9\xea\xf3\xf5\xc1\xc7";
  auto text = [&](const std::string& tag, size_t n) {
    std::string s = "<" + tag + ">";
    while (s.size() + tag.size() + 3 < n) s += kLetters[rng() % (sizeof kLetters - 1)];
    s += "</" + tag + ">";
    s.resize(n, ' ');
    return s;
  };
  // Sizes spread over the orders of magnitude: most memos small, some large.
  auto size = [&]() -> size_t {
    const unsigned c = rng() % 100;
    size_t lo = 200, hi = std::min<size_t>(8000, max_memo);
    if (c >= 60) lo = std::min<size_t>(8000, max_memo), hi = std::min<size_t>(200000, max_memo);
    if (c >= 90) lo = std::min<size_t>(200000, max_memo), hi = max_memo;
    // Sixty draws in a hundred fall in the small range, thirty in the middle one and ten in the
    // top one; when a range collapses (hi not above lo) its lower bound is returned.
    return lo + (hi > lo ? rng() % (hi - lo + 1) : 0);
  };
  std::vector<NfeRow> docs;
  for (int i = 0; i < count; ++i) {
    std::string chave = "3513" + std::to_string(10000000 + i);
    chave.resize(44, '0');
    // Filial alternates 1, 2 and Num_Nota goes up every second row, so rows 0 and 1 share number
    // 1000 on the two branches; the key's twelve digits, padded with zeros to 44, differ for each
    // i.
    NfeRow r = Row(1 + i % 2, 1000 + i / 2, 500 + int(rng() % 50), 735000 + int(rng() % 300), chave, "");
    r.xml_nfe = text("NFe", i < 2 ? max_memo : size());
    if (rng() % 10 < 9) r.xml_aut = text("protNFe", size());
    if (rng() % 10 < 2) r.xml_canc = text("procEventoNFe", size());
    docs.push_back(std::move(r));
  }
  return docs;
}

int StressSize(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  // A value that atoi cannot read gives 0, so it falls back like an unset or negative one.
  return n > 0 ? n : fallback;
}

}  // namespace testing_support
