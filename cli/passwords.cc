#include "cli/passwords.h"

#include <algorithm>
#include <cstdio>

#include "cli/console.h"
#include "engine/file.h"

namespace cli {

px::PasswordProvider MakePasswordProvider(const std::string& password_file) {
  if (!password_file.empty()) {
    return [password_file](int attempt, bool, std::string* password) {
      if (attempt > 0) return false;
      // Through the engine's file layer, which takes the name as UTF-8 on every system.
      px::File in;
      if (!in.Open(password_file, false).ok()) return false;
      std::string line;
      char chunk[512];
      size_t got = 0;
      // The first line only: read up to its end.
      while (line.find('\n') == std::string::npos) {
        if (!in.ReadAt(line.size(), chunk, sizeof chunk, &got).ok()) return false;
        if (got == 0) break;
        line.append(chunk, got);
      }
      line.resize(std::min(line.size(), line.find('\n')));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      *password = std::move(line);
      return true;
    };
  }
  return [](int attempt, bool wrong, std::string* password) {
    return attempt < 3 && ReadLineWithoutEcho(wrong ? "Wrong password. Enter password: " : "Enter password: ", password);
  };
}

}  // namespace cli
