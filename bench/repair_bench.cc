// The repair run over a backup of N rows with about 25 KB of XML each, half of them missing from
// the live table, against copying the backup's .MB with cp on the same machine: pairs of the two
// (the live table laid anew before each pair, a sync before each of them), each pair printed and
// the median ratio; the system calls per backup row and the run's peak memory. Each pair also
// times the run's own calls made again alone (recorded in a run before the pairs, replayed on
// the live table laid anew): what those calls cost the kernel by themselves, against which the
// run shows the cost of its own work. The timed runs are made by repair_run_child, a program of
// their own beside this one. With --window, the same run is then made headless and through the
// main window ("Rodar" on Qt's offscreen platform), twice each in turn from the same live table,
// and the ratio of the best times given.
//
//   repair_bench [ROWS] [--block-kib K] [--pairs N] [--dry-run] [--live-code-page CP]
//                [--keep] [--copies N] [--window]
//     ROWS: backup rows (20000); --block-kib: the tables' block size (4, as the NFe table's
//     level-7 tables usually have; 16 as larger ones); --pairs: run/cp pairs (5); --dry-run:
//     the dry run instead of the run; --live-code-page: the live table in another code page than
//     the backup's 1252 (every memo then passes the conversion); --keep: leave the tables in the
//     temp folder, with --copies N further copies of the live table (base.1 ...) for timing the
//     command-line tool from outside.
#include <spawn.h>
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
#include <vector>
#include <algorithm>

#include "bench/call_replay.h"
#include "bench/window_run.h"
#include "demo/demo_data.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "repair/repair_run.h"
#include "repair/xml_check.h"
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

struct Options {
  int rows = 20000;
  int block_kib = 4;
  int pairs = 5;
  int copies = 0;
  uint16_t live_code_page = 1252;
  bool dry_run = false, keep = false, window = false;
};

void Build(const std::string& root, const Options& o) {
  const int rows = o.rows;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/backup");
  std::filesystem::create_directories(root + "/base");
  px::NewTableSpec spec = tables::NfeTableSpec(), live = spec;
  spec.block_kib = uint8_t(o.block_kib);
  live.block_kib = uint8_t(o.block_kib);
  live.code_page = o.live_code_page;
  if (o.live_code_page == 850) {
    // The language driver of code page 850 (the table's code page follows its driver).
    live.sort_name = "intl850";
    live.sort_order = 0x54;
  }
  std::unique_ptr<px::Table> b, l;
  Check(px::Table::Create(root + "/backup", "NFeBase_2013.DB", spec, &b));
  Check(px::Table::Create(root + "/base", "NFeBase_2013.DB", live, &l));
  std::mt19937 rng(7);
  for (int i = 0; i < rows; ++i) {
    demo::NfeDocument d = demo::MakeDocument(1, 100000 + i, rng, 24000);
    px::RecordId id;
    Check(b->Insert(RowOf(d, true), &id));
    if (i % 2) Check(l->Insert(RowOf(d, i % 4 == 1), &id));
  }
}

// Runs f in a forked child process (each run starts from the state the tables are in now, not
// from what an earlier run left in this process) and returns the seconds it reports; -1 when it
// fails.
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

// Copies the live table laid aside before the first run back into base/.
void RestoreBase(const std::string& root, const std::string& from) {
  std::filesystem::remove_all(root + "/base");
  std::filesystem::copy(root + "/" + from, root + "/base", std::filesystem::copy_options::recursive);
}

struct RunFigures {
  double secs = -1;
  px::IoCounters io;
  double peak_mb = 0, user = 0, sys = 0;
};

// The run (or the dry run) in a process of its own, started from repair_run_child beside this
// program (a small program without the window's libraries, as the command-line tool is): its
// time, the calls it made, its peak memory and CPU time.
RunFigures TimedRun(const std::string& root, const Options& o, const std::string& record_to = "") {
  RunFigures f;
  int fds[2];
  if (::pipe(fds) != 0) return f;
  std::fflush(stdout);
  const std::string fd = std::to_string(fds[1]);
  const std::string program = (std::filesystem::canonical("/proc/self/exe").parent_path() / "repair_run_child").string();
  const char* args[] = {"repair_run_child", root.c_str(), o.dry_run ? "1" : "0", record_to.c_str(), fd.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const auto a = Clock::now();
  pid_t pid = 0;
  // Spawned, not forked: the child's peak memory is its own, not this process's pages as well.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return f;
  }
  uint64_t peak_kb = 0;
  const bool got = ::read(fds[0], &f.io, sizeof f.io) == sizeof f.io &&
                   ::read(fds[0], &peak_kb, sizeof peak_kb) == sizeof peak_kb;
  ::close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  const double secs = std::chrono::duration<double>(Clock::now() - a).count();
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;
  f.secs = secs;
  f.peak_mb = double(peak_kb) / 1024.0;
  f.user = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
  f.sys = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return f;
}

// The recorded calls made again, in a child process: their time, or -1.
double TimedReplay(const std::string& calls) {
  return InChild([&] {
    const auto a = Clock::now();
    std::string error;
    if (!bench::ReplayCalls(calls, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return -1.0;
    }
    return std::chrono::duration<double>(Clock::now() - a).count();
  });
}

double TimedCopy(const std::string& root) {
  std::filesystem::remove(root + "/copy.MB");
  const std::string cp = "cp " + root + "/backup/NFeBase_2013.MB " + root + "/copy.MB";
  const auto a = Clock::now();
  if (std::system(cp.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int lo, int hi, int* out) {
      if (i + 1 >= argc) return false;
      *out = std::atoi(argv[++i]);
      return *out >= lo && *out <= hi;
    };
    int cp = 0;
    if (a == "--keep") o->keep = true;
    else if (a == "--window") o->window = true;
    else if (a == "--dry-run") o->dry_run = true;
    else if (a == "--block-kib") { if (!value(1, 32, &o->block_kib)) return false; }
    else if (a == "--pairs") { if (!value(1, 100, &o->pairs)) return false; }
    else if (a == "--copies") { if (!value(0, 100, &o->copies)) return false; }
    else if (a == "--live-code-page") { if (!value(1, 65535, &cp)) return false; o->live_code_page = uint16_t(cp); }
    else if (!a.empty() && a[0] != '-') o->rows = std::atoi(argv[i]);
    else return false;
  }
  return o->rows > 0;
}

double HeadlessRun(const std::string& root) {
  tables::NfeComponents c;
  repair::BoundedProgress progress("TProgressBar");
  NoBox box;
  // With the XML check of every row, as the command line and the window run it.
  repair::XmlTally xml;
  const auto a = Clock::now();
  repair::RepairRun(root + "/backup", root + "/base", "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box, &xml);
  return std::chrono::duration<double>(Clock::now() - a).count();
}

int CompareWithWindow(const std::string& root) {
  double best_headless = 1e300, best_window = 1e300;
  for (int round = 1; round <= 2; ++round) {
    RestoreBase(root, "base.pristine");
    ::sync();
    const double headless = InChild([&] { return HeadlessRun(root); });
    RestoreBase(root, "base.pristine");
    ::sync();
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
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: repair_bench [ROWS] [--block-kib K] [--pairs N] [--dry-run] [--live-code-page CP] "
                         "[--keep] [--copies N] [--window]\n");
    return 2;
  }
  const std::string root = (std::filesystem::temp_directory_path() / "corrige-repair-bench").string();
  Build(root, o);
  const auto mb_size = std::filesystem::file_size(root + "/backup/NFeBase_2013.MB");
  std::filesystem::copy(root + "/base", root + "/base.before", std::filesystem::copy_options::recursive);
  // The backup read once, so that the copy and the run both read it from memory.
  if (TimedCopy(root) < 0) return 1;
  std::printf("repair%s: %d backup rows, %d KiB blocks, backup .MB %.1f MB, live code page %u\n",
              o.dry_run ? " (dry run)" : "", o.rows, o.block_kib, mb_size / 1e6, unsigned(o.live_code_page));
  const std::string calls = root + "/calls.txt";
  RestoreBase(root, "base.before");
  if (TimedRun(root, o, calls).secs < 0) return 1;
  std::vector<double> ratios, runs, cps, replays, replay_ratios;
  RunFigures last;
  for (int pair = 1; pair <= o.pairs; ++pair) {
    RestoreBase(root, "base.before");
    ::sync();
    const double cp_secs = TimedCopy(root);
    ::sync();
    const RunFigures f = TimedRun(root, o);
    ::sync();
    RestoreBase(root, "base.before");
    ::sync();
    const double replay = TimedReplay(calls);
    ::sync();
    if (cp_secs < 0 || f.secs < 0 || replay < 0) return 1;
    std::printf("pair %d: cp %.3f s, run %.3f s, run/cp %.2f (run CPU %.2f s user + %.2f s system); "
                "its calls alone %.3f s (%.2f of cp)\n",
                pair, cp_secs, f.secs, f.secs / cp_secs, f.user, f.sys, replay, replay / cp_secs);
    ratios.push_back(f.secs / cp_secs);
    runs.push_back(f.secs);
    cps.push_back(cp_secs);
    replays.push_back(replay);
    replay_ratios.push_back(replay / cp_secs);
    last = f;
  }
  const double n = o.rows;
  const px::IoCounters& io = last.io;
  std::printf("median of %d pairs: cp %.3f s, run %.3f s, run/cp %.2f; the run's calls alone %.3f s, %.2f of cp\n",
              o.pairs, Median(cps), Median(runs), Median(ratios), Median(replays), Median(replay_ratios));
  std::printf("per backup row: %.2f reads, %.2f writes (%.2f of them kernel copies), %.2f lock calls; %.2f in all\n",
              io.reads / n, io.writes / n, io.kernel_copies / n, io.locks / n, (io.reads + io.writes + io.locks) / n);
  std::printf("peak memory of the run: %.1f MB\n", last.peak_mb);
  int status = 0;
  if (o.window) {
    std::filesystem::copy(root + "/base.before", root + "/base.pristine", std::filesystem::copy_options::recursive);
    status = CompareWithWindow(root);
  }
  if (o.keep) {
    RestoreBase(root, "base.before");
    for (int k = 1; k <= o.copies; ++k)
      std::filesystem::copy(root + "/base.before", root + "/base." + std::to_string(k), std::filesystem::copy_options::recursive);
    ::sync();
    std::printf("tables kept in %s (base.before: the live table before the run", root.c_str());
    if (o.copies) std::printf("; base.1 to base.%d: copies of it", o.copies);
    std::printf(")\n");
  } else {
    std::filesystem::remove_all(root);
  }
  return status;
}
