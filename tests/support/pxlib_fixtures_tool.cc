// The Linux side of the Windows suites' pxlib tables (the Windows build has no pxlib):
//   pxlib_fixtures write DIR   writes every table the tests read with pxlib into DIR/<name>/
//   pxlib_fixtures check DIR   reads every table the Windows tests left in DIR through pxlib
//                              and compares its records with what our engine read there
//   pxlib_fixtures read TABLE.DB prints the table's records as pxlib reads them, one a line
//                              (blobs as "-"), for the scripts that check tables written under Wine
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/pxlib_fixtures.h"
#include "tests/support/pxlib_writer.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    std::vector<std::string> lines;
    const std::string error = testing_support::ReadWithPxlib(argv[2], &lines);
    if (!error.empty()) {
      std::fprintf(stderr, "pxlib_fixtures read: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check DIR | read TABLE.DB\n", argv[0]);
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
