// What the fuzz targets share: an input split into the files of a table family, a scratch
// directory to write them into, and the result every target returns (faults found beyond a
// clean error). The same target code runs under libFuzzer and, built as a plain test, replays
// the inputs kept under tests/fuzz/regressions/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/status.h"

namespace fuzzing {

// Parts of one input are separated by this marker: the data file first, then the memo file,
// then the primary index. A part that is absent or empty leaves its file out.
inline constexpr std::string_view kPartMarker = "#PXPART#";

std::vector<std::string_view> SplitParts(std::string_view input);
std::string JoinParts(const std::vector<std::string>& parts);

// The bytes of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// A directory of this process's own, emptied before each input (in /dev/shm when there is one).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  // Removes every file, then writes `parts` as stem.DB, stem.MB, stem.PX (in that order; an
  // empty part writes no file).
  void WriteFamily(const std::string& stem, const std::vector<std::string_view>& parts) const;
  void WriteFile(const std::string& name, std::string_view bytes) const;
  void Clear() const;

 private:
  std::string path_;
};

// What a target saw: faults are broken promises (a crash is one the sanitizers report
// themselves); `accepted` tells that the input was read whole without an error.
struct Result {
  std::vector<std::string> faults;
  bool accepted = false;
  // An error must carry a code and say what went wrong.
  void ExpectCleanError(const px::Status& s, const char* step);
  void Fault(std::string what) { faults.push_back(std::move(what)); }
};

// Every target defines this; LLVMFuzzerTestOneInput calls it and stops on a fault.
Result RunOne(std::string_view input);

// Test tables made by our engine for seeding and for the replay test, as inputs of a target:
// "table_family", "check", "header", "primary_index" or "memo_layout".
std::vector<std::string> SeedInputs(const std::string& target);

}  // namespace fuzzing

// The libFuzzer entry point of a target built from RunOne.
#define FUZZ_TARGET_ENTRY                                                          \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {        \
    ::fuzzing::Result r =                                                          \
        ::fuzzing::RunOne(std::string_view(reinterpret_cast<const char*>(data), size)); \
    ::fuzzing::ReportFaults(r);                                                    \
    return 0;                                                                      \
  }

namespace fuzzing {
// Prints the faults and aborts when there are any (libFuzzer then keeps the input).
void ReportFaults(const Result& r);
}  // namespace fuzzing
