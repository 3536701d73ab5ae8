// The Linux side of the Windows suites' pxlib tables (the Windows build has no pxlib):
//   pxlib_fixtures write DIR   writes every table the tests read with pxlib into DIR/<name>/
//   pxlib_fixtures check DIR   reads every table the Windows tests left in DIR through pxlib
//                              and compares its records with what our engine read there
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/pxlib_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check DIR\n", argv[0]);
    return 2;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  const std::string error =
      write ? testing_support::WritePxlibFixtures(argv[2]) : testing_support::CheckPxlibReadBacks(argv[2]);
  if (!error.empty()) {
    std::fprintf(stderr, "pxlib_fixtures %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (write) std::printf("pxlib_fixtures: %zu tables written in %s\n", testing_support::AllPxlibFixtures().size(), argv[2]);
  return 0;
}
