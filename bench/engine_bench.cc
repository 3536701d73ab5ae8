// Engine benchmarks: reading a large table with memos, keyed inserts at growing table sizes,
// memo writes, and peak memory while reading a large table.
//
//   engine_bench read [MB]        build a table of about MB megabytes of memos, then read it all
//   engine_bench insert [N]       N keyed inserts in random key order, time per 10,000
//   engine_bench memos [N]        N memos of 8 KB
//   engine_bench rss [MB]         peak resident memory of a process reading a table of MB megabytes
//   engine_bench blocks [N]       bytes and calls read for a walk of the chain and for blocks read
//                                 one operation each, on a table of N rows in 4 and 32 KiB blocks
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <algorithm>
#include <random>
#include <string>

#include "engine/table/table.h"
#include "tables/nfe.h"

namespace {

using Clock = std::chrono::steady_clock;
using px::FieldType;
using px::Value;

// Elapsed seconds from a to b, as a fraction.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

px::NewTableSpec NfeSpec() { return tables::NfeTableSpec(); }

// Any failed step ends the whole benchmark with status 1, printing the step's name and the
// engine's text; the work directory is left as it stands.
void Check(const px::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.text().c_str());
    std::exit(1);
  }
}

// A fresh empty directory under the system temp directory for each benchmark name, removed first
// so a run never starts on tables a previous one left.
std::string WorkDir(const char* name) {
  auto p = std::filesystem::temp_directory_path() / (std::string("corrige-bench-") + name);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

// Rows with a memo of `memo` bytes in XmlNFe and a short one in XmlAutUso, in key order.
void BuildTable(const std::string& dir, uint64_t rows, size_t memo) {
  std::unique_ptr<px::Table> t;
  Check(px::Table::Create(dir, "NFeBase_2013.DB", NfeSpec(), &t), "create");
  std::string xml(memo, 'x');
  for (uint64_t i = 0; i < rows; ++i) {
    px::RecordId id;
    // One byte changes per row (row 27 of a 10000-byte memo sets position 27 to 'b'), so
    // consecutive memos differ while all keep the same length.
    xml[i % memo] = char('a' + i % 26);
    Check(t->Insert({Value::Int(1), Value::Int(int64_t(i)), Value::Int(7), Value::Int(735000),
                     Value::Bytes("35130000000000000000550010000000011000000010"), Value::Bytes(xml),
                     Value::Bytes(std::string(900, 'y')), Value::Null()},
                    &id),
          "insert");
  }
}

// Scans every record of the table opened for reading and fetches its three memo fields, 5 to 7;
// returns the record count and sums the memo bytes into *bytes.
uint64_t ReadAll(const std::string& dir, uint64_t* bytes) {
  std::unique_ptr<px::Table> t;
  Check(px::Table::Open(dir, "NFeBase_2013.DB", px::OpenMode::kRead, &t), "open");
  uint64_t n = 0;
  *bytes = 0;
  std::string memo;
  Check(t->Scan([&](const std::string& raw) {
          ++n;
          for (int f = 5; f < 8; ++f) {
            // A failing memo read returns from the callback, which ends the scan with that status,
            // and Check then exits.
            PX_RETURN_IF_ERROR(t->ReadBlob(raw, f, &memo));
            *bytes += memo.size();
          }
          return px::Status::OK();
        }),
        "scan");
  return n;
}

int BenchRead(uint64_t mb) {
  const std::string dir = WorkDir("read");
  const size_t memo = 10000;
  // Rows sized so that memos total about MB megabytes: each row carries the memo plus the 900-byte
  // XmlAutUso, so 100 MB gives 100000000 / 10900 = 9174 rows.
  const uint64_t rows = mb * 1000000 / (memo + 900);
  BuildTable(dir, rows, memo);
  // The printed size is the memo file plus the table file, taken after the build and before the
  // timed read.
  auto size = std::filesystem::file_size(dir + "/NFeBase_2013.MB") + std::filesystem::file_size(dir + "/NFeBase_2013.DB");
  auto a = Clock::now();
  uint64_t bytes = 0;
  uint64_t n = ReadAll(dir, &bytes);
  auto b = Clock::now();
  std::printf("read: %llu records, %.1f MB of memos, files %.1f MB, %.3f s, %.0f MB/s\n",
              (unsigned long long)n, bytes / 1e6, size / 1e6, Seconds(a, b), bytes / 1e6 / Seconds(a, b));
  std::filesystem::remove_all(dir);
  return 0;
}

int BenchInsert(uint64_t total) {
  const std::string dir = WorkDir("insert");
  std::unique_ptr<px::Table> t;
  Check(px::Table::Create(dir, "NFeBase_2013.DB", NfeSpec(), &t), "create");
  // Keys 0..total-1, each once, shuffled with a fixed seed, so every run inserts in the same
  // random order and no key repeats.
  std::vector<uint32_t> keys(total);
  for (uint64_t i = 0; i < total; ++i) keys[i] = uint32_t(i);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  auto start = Clock::now();
  auto batch = start;
  for (uint64_t i = 0; i < total; ++i) {
    px::RecordId id;
    Check(t->Insert({Value::Int(1), Value::Int(keys[i]), Value::Int(7), Value::Int(735000),
                     Value::Bytes("35130000000000000000550010000000011000000010"), Value::Null(),
                     Value::Null(), Value::Null()},
                    &id),
          "insert");
    // After every 10000th insert, prints the batch's mean in microseconds: its seconds over 10000,
    // times a million.
    if ((i + 1) % 10000 == 0) {
      auto now = Clock::now();
      std::printf("insert: rows %6llu  %.2f us per insert in the last 10,000\n",
                  (unsigned long long)(i + 1), Seconds(batch, now) / 10000 * 1e6);
      batch = now;
    }
  }
  // The primary index's level count after all inserts shows how deep the tree grew.
  std::printf("insert: %llu inserts in %.2f s, index levels %d\n", (unsigned long long)total,
              Seconds(start, Clock::now()), t->primary_index()->header().index_levels);
  std::filesystem::remove_all(dir);
  return 0;
}

int BenchMemos(uint64_t total) {
  const std::string dir = WorkDir("memos");
  std::unique_ptr<px::Table> t;
  Check(px::Table::Create(dir, "NFeBase_2013.DB", NfeSpec(), &t), "create");
  std::string xml(8192, 'm');
  auto a = Clock::now();
  for (uint64_t i = 0; i < total; ++i) {
    px::RecordId id;
    // As in BuildTable, one byte changes per memo so neighbours differ; only XmlNFe is filled.
    xml[i % 8192] = char('a' + i % 26);
    Check(t->Insert({Value::Int(1), Value::Int(int64_t(i)), Value::Int(7), Value::Int(735000),
                     Value::Null(), Value::Bytes(xml), Value::Null(), Value::Null()},
                    &id),
          "insert");
  }
  auto b = Clock::now();
  std::printf("memos: %llu memos of 8 KB in %.2f s, %.1f us each, %.0f MB/s\n", (unsigned long long)total,
              Seconds(a, b), Seconds(a, b) / double(total) * 1e6, total * 8192 / 1e6 / Seconds(a, b));
  std::filesystem::remove_all(dir);
  return 0;
}

int BenchRss(uint64_t mb) {
  const std::string dir = WorkDir("rss");
  const size_t memo = 20000;
  // Memos of 20000 bytes: 1000 MB gives 1000000000 / 20900 = 47846 rows.
  const uint64_t rows = mb * 1000000 / (memo + 900);
  BuildTable(dir, rows, memo);
  auto size = std::filesystem::file_size(dir + "/NFeBase_2013.MB") + std::filesystem::file_size(dir + "/NFeBase_2013.DB");
  // The read runs in a forked child, whose own getrusage gives the peak; the parent waits and
  // returns the child's exit status.
  pid_t pid = fork();
  if (pid == 0) {
    uint64_t bytes = 0;
    uint64_t n = ReadAll(dir, &bytes);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("rss: read %llu records, %.0f MB of memos from files of %.0f MB; peak RSS %.1f MB\n",
                (unsigned long long)n, bytes / 1e6, size / 1e6, ru.ru_maxrss / 1024.0);
    std::fflush(stdout);
    // _exit skips the exit handlers and stream flushes the child shares with its parent, so stdout
    // is flushed by hand just before.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  // A child that did not exit normally counts as a failure, status 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Bytes the process has read through system calls so far.
uint64_t BytesReadSoFar() {
  // rchar in /proc/self/io counts the bytes returned by read calls, whether from the cache or not;
  // 0 when the line is not found.
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

int BenchBlocks(uint64_t rows) {
  // The same rows are built and measured twice, in 4 KiB and in 32 KiB blocks, each time in a
  // fresh directory.
  for (uint8_t kib : {uint8_t(4), uint8_t(32)}) {
    const std::string dir = WorkDir("blocks");
    {
      px::NewTableSpec spec = NfeSpec();
      spec.block_kib = kib;
      std::unique_ptr<px::Table> t;
      Check(px::Table::Create(dir, "NFeBase_2013.DB", spec, &t), "create");
      // All inserts run inside one hold, which EndHold ends before the table is closed.
      Check(t->BeginHold(true), "hold");
      for (uint64_t i = 0; i < rows; ++i) {
        px::RecordId id;
        Check(t->Insert({Value::Int(1), Value::Int(int64_t(i)), Value::Int(7), Value::Int(735000),
                         Value::Bytes("35130000000000000000550010000000011000000010"), Value::Null(), Value::Null(),
                         Value::Null()},
                        &id),
              "insert");
      }
      Check(t->EndHold(), "end hold");
    }
    std::unique_ptr<px::Table> t;
    Check(px::Table::Open(dir, "NFeBase_2013.DB", px::OpenMode::kRead, &t), "open");
    const uint16_t blocks = t->header().file_blocks;
    std::printf("blocks: %u KiB blocks, %u blocks, .DB of %.1f MB\n", unsigned(kib), unsigned(blocks),
                std::filesystem::file_size(dir + "/NFeBase_2013.DB") / 1e6);
    // Prints, across fn, the change in bytes the process read, the change in the engine's read
    // counter and the elapsed time.
    auto measure = [&](const char* what, const std::function<void()>& fn) {
      const uint64_t bytes = BytesReadSoFar(), calls = px::GetIoCounters().reads;
      auto a = Clock::now();
      fn();
      auto b = Clock::now();
      std::printf("  %-40s %10llu bytes in %6llu reads, %.2f ms\n", what,
                  (unsigned long long)(BytesReadSoFar() - bytes), (unsigned long long)(px::GetIoCounters().reads - calls),
                  Seconds(a, b) * 1e3);
    };
    measure("chain walk (block headers)", [&] {
      std::vector<px::LeafInfo> leaves;
      uint64_t records = 0;
      Check(t->WalkChain(&leaves, &records), "walk");
    });
    // Each block is read by its number, from 1 to the header's file_blocks, one call at a time.
    measure("ReadBlock 1..N, one operation each", [&] {
      px::DataBlock b;
      for (uint16_t n = 1; n <= blocks; ++n) Check(t->ReadBlock(n, &b), "read block");
    });
    measure("ReadBlockLinks 1..N, one operation each", [&] {
      uint16_t next = 0, prev = 0;
      for (uint16_t n = 1; n <= blocks; ++n) Check(t->ReadBlockLinks(n, &next, &prev), "read links");
    });
    // A full scan whose callback does nothing, for the cost of reading the records alone.
    measure("Scan", [&] { Check(t->Scan([](const std::string&) { return px::Status::OK(); }), "scan"); });
    // The table is closed before its directory is removed.
    t.reset();
    std::filesystem::remove_all(dir);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  // A missing or unparsable size gives 0, which each benchmark replaces with its default: 100 MB,
  // 100000 inserts, 50000 memos, 1000 MB and 100000 rows.
  uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (what == "read") return BenchRead(n ? n : 100);
  if (what == "insert") return BenchInsert(n ? n : 100000);
  if (what == "memos") return BenchMemos(n ? n : 50000);
  if (what == "rss") return BenchRss(n ? n : 1000);
  if (what == "blocks") return BenchBlocks(n ? n : 100000);
  std::fprintf(stderr, "usage: engine_bench read|insert|memos|rss|blocks [size]\n");
  return 1;
}
