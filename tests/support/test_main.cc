// main() of every test program: a child role when the command line names one (the program
// started again by a test), else the tests.
#include <gtest/gtest.h>

#include "tests/support/child_role.h"

int main(int argc, char** argv) {
  int exit_code = 0;
  if (testing_support::RunRoleIfAsked(argc, argv, &exit_code)) return exit_code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
