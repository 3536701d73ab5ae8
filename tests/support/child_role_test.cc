// Roles started in another process: their arguments arrive as the test gave them (blanks, quotes,
// backslashes, accents: temporary folders on Windows have them), their exit status and output
// come back, the channel carries bytes both ways and reads 0 once the role has ended, and a role
// that hangs is ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/child_role.h"

namespace {

// Prints each argument on a line of its own between brackets; exits with the number of them.
TEST_CHILD_ROLE(EchoArguments) {
  for (const std::string& a : args) std::printf("[%s]\n", a.c_str());
  std::fprintf(stderr, "to stderr\n");
  return int(args.size());
}

TEST(ChildRoles, ArgumentsArriveAsTheyAreAndTheOutputComesBack) {
  const std::vector<std::string> args = {
      "plain",       "two words",           "",       "\"quoted\"",     "a\\b\\",          "ends in \\",
      "\\\"",        "C:\\Program Files\\", "tab\tin", "Jo\xC3\xA3o S\xC3\xA1", "%PATH% & | < >", "--gtest_list_tests",
  };
  const testing_support::ChildResult r = testing_support::RunRole("EchoArguments", args);
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "to stderr\n");
  EXPECT_EQ(r.exit_code, int(args.size()));
  EXPECT_EQ(r.signal, 0);
}

// Answers each byte with the next one up until the test sends '.', then says 'z' and ends.
TEST_CHILD_ROLE(CountOn) {
  for (char c = test.Receive(); c != '.'; c = test.Receive()) {
    if (c == 0) return 1;  // the test is gone
    if (!test.Send(char(c + 1))) return 2;
  }
  test.Send('z');
  return 0;
}

TEST(ChildRoles, TheChannelCarriesBytesBothWaysAndReadsNothingOnceTheRoleHasEnded) {
  testing_support::RoleProcess role("CountOn", {});
  for (char c : {'a', 'k', 'x'}) {
    ASSERT_TRUE(role.channel().Send(c));
    EXPECT_EQ(role.channel().Receive(), char(c + 1));
  }
  ASSERT_TRUE(role.channel().Send('.'));
  EXPECT_EQ(role.channel().Receive(), 'z');
  EXPECT_EQ(role.channel().Receive(), 0) << "the role has ended";
  const testing_support::ChildResult r = role.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Sleeps far past any time limit without a word to the test.
TEST_CHILD_ROLE(Hang) {
  std::this_thread::sleep_for(std::chrono::hours(1));
  return 0;
}

TEST(ChildRoles, ARoleThatHangsIsEndedAfterItsTimeEvenWhileTheTestWaitsForIt) {
  testing_support::ChildLimits limits;
  limits.timeout_seconds = 1;
  testing_support::RoleProcess role("Hang", {}, limits);
  EXPECT_EQ(role.channel().Receive(), 0) << "the test's wait ends with the role";
  const testing_support::ChildResult r = role.Wait();
  EXPECT_TRUE(r.hung()) << r.exit_code << " " << r.signal;
}

TEST(ChildRoles, ARoleThisProgramDoesNotHaveIsAnError) {
  const testing_support::ChildResult r = testing_support::RunRole("NoSuchRole", {"x"});
  EXPECT_EQ(r.exit_code, 125);
  EXPECT_NE(r.err.find("no child role NoSuchRole"), std::string::npos) << r.err;
}

}  // namespace
