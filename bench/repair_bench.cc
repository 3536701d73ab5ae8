// The repair run over a backup of N rows with about 25 KB of XML each, half of them missing from
// the live table, against copying the backup's .MB with cp on the same machine. With --window,
// the same run is then made headless and through the main window ("Rodar" on Qt's offscreen
// platform), twice each in turn from the same live table, and the ratio of the best times given.
//
//   repair_bench [ROWS] [--keep] [--window]
//     (default 20000 rows; --keep leaves the tables in the temp folder)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "bench/window_run.h"
#include "cli/demo_data.h"
#include "engine/file.h"
#include "engine/table.h"
#include "repair/repair_run.h"
#include "tables/nfe.h"

namespace {

using Clock = std::chrono::steady_clock;

void Check(const px::Status& s) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
    std::exit(1);
  }
}

struct NoBox : repair::MessageBox {
  void Show(const std::string&) override {}
};

px::Row RowOf(const demo::NfeDocument& d, bool memos) {
  auto m = [&](const std::string& s) { return memos && !s.empty() ? px::Value::Bytes(s) : px::Value::Null(); };
  return {px::Value::Int(d.filial), px::Value::Int(d.num_nota), px::Value::Int(d.cod_clifor), px::Value::Int(d.day_number),
          px::Value::Bytes(d.chave), m(d.xml_nfe), m(d.xml_aut_uso), m(d.xml_cancela)};
}

void Build(const std::string& root, int rows) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/backup");
  std::filesystem::create_directories(root + "/base");
  std::unique_ptr<px::Table> b, l;
  Check(px::Table::Create(root + "/backup", "NFeBase_2013.DB", tables::NfeTableSpec(), &b));
  Check(px::Table::Create(root + "/base", "NFeBase_2013.DB", tables::NfeTableSpec(), &l));
  std::mt19937 rng(7);
  for (int i = 0; i < rows; ++i) {
    demo::NfeDocument d = demo::MakeDocument(1, 100000 + i, rng, 24000);
    px::RecordId id;
    Check(b->Insert(RowOf(d, true), &id));
    if (i % 2) Check(l->Insert(RowOf(d, i % 4 == 1), &id));
  }
}

// Runs f in a child process (each run starts from a fresh process, as the tools do) and returns
// the seconds it reports; -1 when it fails.
double InChild(const std::function<double()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    double secs = -1;
    try {
      secs = f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    (void)!::write(fds[1], &secs, sizeof secs);
    _exit(secs < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  double secs = -1;
  if (::read(fds[0], &secs, sizeof secs) != sizeof secs) secs = -1;
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return secs;
}

double HeadlessRun(const std::string& root) {
  tables::NfeComponents c;
  repair::BoundedProgress progress("TProgressBar");
  NoBox box;
  const auto a = Clock::now();
  repair::RepairRun(root + "/backup", root + "/base", "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
  return std::chrono::duration<double>(Clock::now() - a).count();
}

void RestoreBase(const std::string& root) {
  std::filesystem::remove_all(root + "/base");
  std::filesystem::copy(root + "/base.pristine", root + "/base", std::filesystem::copy_options::recursive);
  ::sync();
}

int CompareWithWindow(const std::string& root) {
  double best_headless = 1e300, best_window = 1e300;
  for (int round = 1; round <= 2; ++round) {
    RestoreBase(root);
    const double headless = InChild([&] { return HeadlessRun(root); });
    RestoreBase(root);
    const double window = InChild([&] {
      int p = 0;
      double painting = 0;
      const double secs = RepairThroughWindow(root + "/backup", root + "/base", &p, &painting);
      std::printf("window: the bar and the grid painted %d times, in %.3f s\n", p, painting);
      std::fflush(stdout);
      return secs;
    });
    if (headless < 0 || window < 0) return 1;
    std::printf("round %d: headless %.3f s, window %.3f s\n", round, headless, window);
    best_headless = std::min(best_headless, headless);
    best_window = std::min(best_window, window);
  }
  std::printf("window/headless %.3f (best of two: %.3f s / %.3f s)\n", best_window / best_headless, best_window,
              best_headless);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 20000;
  bool keep = false, window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep")
      keep = true;
    else if (a == "--window")
      window = true;
    else
      rows = std::atoi(argv[i]);
  }
  const std::string root = (std::filesystem::temp_directory_path() / "corrige-repair-bench").string();
  Build(root, rows);
  const auto mb_size = std::filesystem::file_size(root + "/backup/NFeBase_2013.MB");

  if (keep) std::filesystem::copy(root + "/base", root + "/base.before");
  if (window) std::filesystem::copy(root + "/base", root + "/base.pristine");
  // Both start alike: the tables written out (no write-back of the build competes), the backup
  // read once so that both read it from memory.
  ::sync();
  const std::string cp = "cp " + root + "/backup/NFeBase_2013.MB " + root + "/copy.MB";
  if (std::system(cp.c_str()) != 0) return 1;
  std::filesystem::remove(root + "/copy.MB");
  ::sync();
  auto a = Clock::now();
  if (std::system(cp.c_str()) != 0) return 1;
  const double cp_secs = std::chrono::duration<double>(Clock::now() - a).count();
  ::sync();

  a = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    tables::NfeComponents c;
    repair::BoundedProgress progress("TProgressBar");
    NoBox box;
    const px::IoCounters before = px::GetIoCounters();
    try {
      repair::RepairRun(root + "/backup", root + "/base", "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(1);
    }
    const px::IoCounters& after = px::GetIoCounters();
    std::printf("repair: per backup row %.2f reads, %.2f writes, %.2f lock calls (%.2f in all)\n",
                double(after.reads - before.reads) / rows, double(after.writes - before.writes) / rows,
                double(after.locks - before.locks) / rows,
                double(after.reads + after.writes + after.locks - before.reads - before.writes - before.locks) / rows);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("repair: peak RSS %.1f MB, CPU %.2f s user + %.2f s system\n", ru.ru_maxrss / 1024.0,
                ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double run_secs = std::chrono::duration<double>(Clock::now() - a).count();
  std::printf("repair: %d backup rows, backup .MB %.1f MB; cp %.3f s; run %.3f s; run/cp %.2f\n", rows,
              mb_size / 1e6, cp_secs, run_secs, run_secs / cp_secs);
  if (window && WIFEXITED(status) && WEXITSTATUS(status) == 0 && CompareWithWindow(root) != 0) status = 1 << 8;
  if (keep)
    std::printf("tables kept in %s (base.before: the live table before the run)\n", root.c_str());
  else
    std::filesystem::remove_all(root);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
