#include "cli/passwords.h"

#include <algorithm>
#include <cstdio>

#include "cli/console.h"
#include "engine/port/file.h"
#include "tables/password_text.h"

namespace cli {

px::PasswordProvider MakePasswordProvider(const std::string& password_file) {
  if (!password_file.empty()) {
    return [password_file](int attempt, bool, std::string* password) {
      if (attempt > 0) return false;
      // Through the engine's file layer, which takes the name as UTF-8 on every system.
      px::File in;
      if (!in.Open(password_file, false).ok()) return false;
      // The whole file (a password file is a line): in UTF-16 its line end is two bytes.
      std::string bytes;
      char chunk[512];
      size_t got = 0;
      while (bytes.size() < 65536) {
        if (!in.ReadAt(bytes.size(), chunk, sizeof chunk, &got).ok()) return false;
        if (got == 0) break;
        bytes.append(chunk, got);
      }
      std::string line = tables::PasswordBytes(tables::PasswordFileText(bytes));
      *password = std::move(line);
      return true;
    };
  }
  return [](int attempt, bool wrong, std::string* password) {
    std::string typed;  // UTF-8, as the console layer hands it over
    if (attempt >= 3 || !ReadLineWithoutEcho(wrong ? "Wrong password. Enter password: " : "Enter password: ", &typed))
      return false;
    *password = tables::PasswordBytes(typed);
    return true;
  };
}

}  // namespace cli
