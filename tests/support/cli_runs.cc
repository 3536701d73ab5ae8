#include "tests/support/cli_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

std::atomic<int> next_log{0};

}  // namespace

std::string CliResult::Message() const {
  // Progress off a terminal is "N/M rows (P%)", one line each tenth of the way.
  static const std::regex progress(R"(\d+/\d+ rows \(\d+%\))");
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    if (!std::regex_match(line, progress)) out += (out.empty() ? "" : "\n") + line;
    start = end + 1;
  }
  return out;
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& log_dir, int gate_fd) {
  const std::string stem = log_dir + "/cli" + std::to_string(next_log++);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  std::vector<std::string> argv_s = {CLI_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child: output to the log files; wait at the gate (one byte per child opens it), then
    // become the command.
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    char c;
    if (gate_fd >= 0 && read(gate_fd, &c, 1) != 1) _exit(127);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

CliProcess::CliProcess(CliProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), status_(o.status_), out_path_(o.out_path_), err_path_(o.err_path_) {
  o.pid_ = -1;
}

CliProcess::~CliProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool CliProcess::Running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool CliProcess::Kill() {
  if (!Running()) return false;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  reaped_ = true;
  // It may have ended on its own between the look and the signal.
  return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

CliResult CliProcess::Wait() {
  if (!reaped_) {
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  CliResult r;
  if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
  r.out = ReadFileBytes(out_path_);
  r.err = ReadFileBytes(err_path_);
  return r;
}

std::vector<std::string> RunArgs(const std::string& backup, const std::string& base) {
  return {"run", "--backup", backup, "--base", base};
}

CliResult RunRepair(const std::string& backup, const std::string& base, const std::string& log_dir) {
  return CliProcess(RunArgs(backup, base), log_dir).Wait();
}

std::vector<CliResult> RunRepairsTogether(const std::vector<std::string>& backups, const std::string& base,
                                          const std::string& log_dir) {
  int gate[2];
  if (pipe(gate) != 0) throw std::runtime_error("pipe failed");
  std::vector<CliProcess> runs;
  for (const auto& b : backups) {
    runs.emplace_back(RunArgs(b, base), log_dir, gate[0]);
  }
  // Every child now goes on at once.
  const std::string bytes(runs.size(), 'g');
  if (write(gate[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error("gate failed");
  close(gate[0]);
  close(gate[1]);
  std::vector<CliResult> out;
  for (auto& r : runs) out.push_back(r.Wait());
  return out;
}

std::string DumpFull(const std::string& dir, const std::string& log_dir) {
  CliResult r = CliProcess({"dump", "--full", dir + "/NFeBase_2013.DB"}, log_dir).Wait();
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
    return lo + (hi > lo ? rng() % (hi - lo + 1) : 0);
  };
  std::vector<NfeRow> docs;
  for (int i = 0; i < count; ++i) {
    std::string chave = "3513" + std::to_string(10000000 + i);
    chave.resize(44, '0');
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
  return n > 0 ? n : fallback;
}

}  // namespace testing_support
