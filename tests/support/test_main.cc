// main() of every test program: a child role when the command line names one (the program
// started again by a test), else the tests. Neither syncs to disk (SetSyncsSkippedForTesting):
// the suites stop processes and never cut the power, so the syncs change nothing they can see.
// The programs they start (the command-line tool) sync as they always do.
#include <gtest/gtest.h>

#include "engine/port/file.h"
#include "tests/support/child_role.h"

int main(int argc, char** argv) {
  px::SetSyncsSkippedForTesting(true);
  int exit_code = 0;
  if (testing_support::RunRoleIfAsked(argc, argv, &exit_code)) return exit_code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
