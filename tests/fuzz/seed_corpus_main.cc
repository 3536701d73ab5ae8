// Writes the seed corpus of every fuzz target: OUT/<target>/ gets the inputs made from tables of
// our own and, when a samples folder is given, from its tables.
// Usage: fuzz_seed_corpus OUT [SAMPLES_DIR] [MAX_BYTES]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/sample_inputs.h"

namespace {

void Write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string FileNameOf(std::string name) {
  for (char& c : name)
    if (c == '/' || c == ' ') c = '_';
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [SAMPLES_DIR] [MAX_BYTES]\n", argv[0]);
    return 1;
  }
  const std::filesystem::path out = argv[1];
  const std::string samples = argc > 2 ? argv[2] : "";
  const size_t max_bytes = argc > 3 ? size_t(std::strtoull(argv[3], nullptr, 10)) : size_t(1) << 18;
  for (const char* target : {"table_family", "check", "header", "primary_index", "memo_layout"}) {
    const std::filesystem::path dir = out / target;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const std::string& seed : fuzzing::SeedInputs(target)) {
      if (seed.size() > max_bytes) continue;
      Write(dir / ("own-" + std::to_string(n++)), seed);
    }
    int m = 0;
    if (!samples.empty())
      for (const auto& in : fuzzing::SampleInputs(target, samples, max_bytes)) {
        Write(dir / ("sample-" + FileNameOf(in.name)), in.bytes);
        ++m;
      }
    std::printf("%s: %d own, %d from samples\n", target, n, m);
  }
  return 0;
}
