// The repair run (or the dry run) over ROOT/backup and ROOT/base, as repair_bench times it: a
// program of its own, without the window's libraries (as the command-line tool is), so that its
// time and peak memory are the run's. It writes the calls it made (px::IoCounters) to descriptor
// FD followed by its peak memory in KiB (u64), and with a file name the calls one by one (for the benchmark's replay).
//
//   repair_run_child ROOT DRY_RUN(0|1) CALLS_FILE|"" FD
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/call_replay.h"
#include "engine/port/file.h"
#include "repair/repair_run.h"
#include "repair/xml_check.h"
#include "tables/nfe.h"

namespace {

struct NoBox : repair::MessageBox {
  void Show(const std::string&) override {}
};

int Run(const std::string& root, bool dry_run, const std::string& record_to, int fd) {
  tables::NfeComponents c;
  repair::BoundedProgress progress("TProgressBar");
  NoBox box;
  // With the XML check of every row, as the command line and the window run it.
  repair::XmlTally xml;
  const px::IoCounters before = px::GetIoCounters();
  std::vector<px::IoCall> calls;
  if (!record_to.empty()) px::SetIoRecorderForTesting(&calls);
  try {
    if (dry_run)
      repair::RepairDryRun(root + "/backup", root + "/base", "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, &xml);
    else
      repair::RepairRun(root + "/backup", root + "/base", "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box, &xml);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  px::SetIoRecorderForTesting(nullptr);
  if (!record_to.empty() && !bench::SaveCalls(record_to, calls)) return 1;
  px::IoCounters io = px::GetIoCounters();
  io.reads -= before.reads;
  io.writes -= before.writes;
  io.locks -= before.locks;
  io.kernel_copies -= before.kernel_copies;
  // The peak resident memory of this process (its own address space: the one of a parent that
  // started it does not count here, as it may in the figures the parent gets from wait4).
  uint64_t peak_kb = 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::strtoull(line.c_str() + 6, nullptr, 10);
  return ::write(fd, &io, sizeof io) == ssize_t(sizeof io) && ::write(fd, &peak_kb, sizeof peak_kb) == ssize_t(sizeof peak_kb)
             ? 0
             : 1;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: repair_run_child ROOT DRY_RUN CALLS_FILE FD\n");
    return 2;
  }
  return Run(argv[1], std::string(argv[2]) == "1", argv[3], std::atoi(argv[4]));
}
