// Inputs of the fuzz targets made from the real tables of a samples folder (each .DB with its
// .MB and .PX found beside it, letter case ignored).
#pragma once

#include <string>
#include <vector>

namespace fuzzing {

struct NamedInput {
  std::string name;  // the sample's path below the folder
  std::string bytes;
};

// Inputs for `target` ("table_family", "check", "header", "memo_layout"); none when the folder is absent.
// Files larger than `max_bytes` are left out (the fuzzers take inputs up to that size).
std::vector<NamedInput> SampleInputs(const std::string& target, const std::string& samples_dir,
                                     size_t max_bytes);

}  // namespace fuzzing
