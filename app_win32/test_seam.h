// What the window does, line by line, for the tests that drive it: written to the file that the
// environment variable CORRIGEXML_TRACE names, nothing when it is not set. The outcome of what
// the tests do is read from the tables; this only tells them when to look.
#pragma once

#include <string>

namespace win32 {

void TraceLine(const std::string& line);

}  // namespace win32
