// The parts of a child process of the tests that every kind of child shares on POSIX systems.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/child_process.h"

namespace testing_support {

// In the child after fork: the limits, then stdout and stderr into the files `out` and `err`
// (kept as they are when `out` is empty). The limits and the alarm are kept across exec.
void EnterChild(const ChildLimits& limits, const std::string& out, const std::string& err);

// Waits for the child `pid` and reads its output files.
ChildResult WaitForChild(pid_t pid, const std::string& out, const std::string& err);

}  // namespace testing_support
