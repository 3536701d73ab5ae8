// The parts of a child process of the tests that every kind of child shares on Windows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// CreateProcessW of `argv` (argv[0] the program) with stdout and stderr into the files `out` and
// `err`, stdin from NUL, no console; inheritable handles are inherited. Throws when it cannot.
PROCESS_INFORMATION StartProcess(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                                 bool suspended);

// Waits at most `timeout_ms` (INFINITE: no limit); a child still running then is ended as hung
// (`signal` 14, as SIGALRM ends one on POSIX), else `exit_code` is its exit code.
void FinishProcess(HANDLE process, DWORD timeout_ms, int* exit_code, int* signal);

}  // namespace testing_support
