// corrigexml [--backup DIR] [--base DIR] [--year YEAR] [--help]: texts that replace the
// design's texts of the three edits at start-up ("--year=13" as well as "--year 13"). Nothing
// read here keeps the window from opening: an unknown option, a missing value or a stray
// argument (as "Open with" passes a file) is reported in `error`, which the face shows in the
// error box once the window is up; the options read before it still apply.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace window {

struct StartOptions {
  std::optional<std::string> backup, base, year;  // UTF-8
  bool help = false;
  std::string error;  // "" when every argument was read
};

// The arguments after the program's name, UTF-8.
StartOptions ParseStartOptions(const std::vector<std::string>& arguments);

// The help text ("Usage: corrigexml [--backup DIR] ...").
std::string StartOptionsUsage();

}  // namespace window
