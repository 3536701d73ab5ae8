/*
 * Reads the command line into StartOptions one argument at a time and keeps going past every
 * problem. Only the first problem's text is kept in error, and a repeated option overwrites its
 * earlier value.
 */
#include "window/start_options.h"

namespace window {

std::string StartOptionsUsage() {
  return "Usage: corrigexml [--backup DIR] [--base DIR] [--year YEAR]\n"
         "Repairs the XML memos of the NFe table from a backup copy.\n\n"
         "  --backup DIR   Backup directory.\n"
         "  --base DIR     Base directory.\n"
         "  --year YEAR    Table year.\n"
         "  -h, --help     Shows this help.";
}

StartOptions ParseStartOptions(const std::vector<std::string>& arguments) {
  StartOptions out;
  auto fail = [&out](std::string text) {
    if (out.error.empty()) out.error = std::move(text);
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "-h" || a == "--help") {
      out.help = true;
      continue;
    }
    if (a.size() < 2 || a[0] != '-') {
      fail("Unexpected argument '" + a + "' (ignored).");
      continue;
    }
    std::string name = a, value;
    bool has_value = false;
    const size_t eq = a.find('=');
    // Only long options split at "=": "--year=13" gives the name --year and the value 13, while
    // "-x=1" stays one unknown name.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    std::optional<std::string>* slot = nullptr;
    if (name == "--backup") slot = &out.backup;
    else if (name == "--base") slot = &out.base;
    else if (name == "--year") slot = &out.year;
    if (!slot) {
      fail("Unknown option '" + name + "' (ignored).");
      continue;
    }
    if (!has_value) {
      // An option given as the last argument has no value; otherwise the next argument is taken
      // even if it starts with "-", so "--base --year" sets base to "--year".
      if (i + 1 >= arguments.size()) {
        fail("Missing value for option '" + name + "'.");
        continue;
      }
      value = arguments[++i];
    }
    *slot = value;
  }
  return out;
}

}  // namespace window
