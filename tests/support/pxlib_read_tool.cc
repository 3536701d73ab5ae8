// pxlib_read TABLE.DB [TABLE.PX]: reads every record of a table through pxlib (with the .PX,
// loaded and checked, when given) and prints how many it read, or what pxlib refused. Exits 0
// when every record the header counts was read, 1 otherwise. The kill campaign's oracle
// (scripts/kill-campaign).
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/pxlib_writer.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pxlib_read TABLE.DB [TABLE.PX]\n");
    return 1;
  }
  std::vector<std::string> lines;
  const std::string error = testing_support::ReadWithPxlib(argv[1], &lines, argc == 3 ? argv[2] : "");
  if (!error.empty()) {
    std::printf("pxlib: %s\n", error.c_str());
    return 1;
  }
  std::printf("records read: %zu\n", lines.size());
  return 0;
}
