// Runs one fuzz target's code as a plain test: over the inputs kept from fuzzing (each once
// made a target fail), over tables of our own, and over the sample tables when they are there.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/sample_inputs.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLargestSample = 1 << 20;

std::string Faults(const fuzzing::Result& r) {
  std::string out;
  for (const auto& f : r.faults) out += f + "\n";
  return out;
}

TEST(FUZZ_SUITE, KeptInputsRunWithoutFaults) {
  const fs::path dir = fs::path(REGRESSIONS_DIR) / FUZZ_TARGET;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "no inputs kept for " << FUZZ_TARGET;
  int inputs = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() == ".md") continue;
    ++inputs;
    const fuzzing::Result r = fuzzing::RunOne(fuzzing::ReadWholeFile(e.path()));
    EXPECT_TRUE(r.faults.empty()) << e.path() << ":\n" << Faults(r);
  }
  EXPECT_GT(inputs, 0) << dir;
}

TEST(FUZZ_SUITE, TablesOfOurOwnAreReadWhole) {
  const std::vector<std::string> seeds = fuzzing::SeedInputs(FUZZ_TARGET);
  ASSERT_FALSE(seeds.empty());
  for (size_t i = 0; i < seeds.size(); ++i) {
    const fuzzing::Result r = fuzzing::RunOne(seeds[i]);
    EXPECT_TRUE(r.faults.empty()) << "seed " << i << ":\n" << Faults(r);
    EXPECT_TRUE(r.accepted) << "seed " << i << " was not read whole";
  }
}

TEST(FUZZ_SUITE, SampleTablesRunWithoutFaults) {
  const std::vector<fuzzing::NamedInput> inputs = fuzzing::SampleInputs(FUZZ_TARGET, SAMPLES_DIR, kLargestSample);
  if (inputs.empty()) GTEST_SKIP() << "no sample inputs for " << FUZZ_TARGET << " in " << SAMPLES_DIR;
  for (const auto& in : inputs) {
    const fuzzing::Result r = fuzzing::RunOne(in.bytes);
    EXPECT_TRUE(r.faults.empty()) << in.name << ":\n" << Faults(r);
  }
}

}  // namespace
