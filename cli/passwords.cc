#include "cli/passwords.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace cli {

bool TakePasswordOption(std::vector<std::string>* args, std::string* password_file) {
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != "--password-file") continue;
    if (i + 1 >= args->size()) {
      std::fprintf(stderr, "--password-file needs a file\n");
      return false;
    }
    *password_file = (*args)[i + 1];
    args->erase(args->begin() + long(i), args->begin() + long(i) + 2);
    return true;
  }
  return true;
}

namespace {

// Reads one line from the terminal with echo off.
bool AskTerminal(bool wrong, std::string* password) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const char* prompt = wrong ? "Wrong password. Enter password: " : "Enter password: ";
  (void)!::write(fd, prompt, std::char_traits<char>::length(prompt));
  struct termios old_mode, quiet;
  bool restore = ::tcgetattr(fd, &old_mode) == 0;
  if (restore) {
    quiet = old_mode;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c;
  bool got = false;
  while (::read(fd, &c, 1) == 1) {
    got = true;
    if (c == '\n' || c == '\r') break;
    line += c;
  }
  if (restore) ::tcsetattr(fd, TCSAFLUSH, &old_mode);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  if (!got) return false;
  *password = std::move(line);
  return true;
}

}  // namespace

px::PasswordProvider MakePasswordProvider(const std::string& password_file) {
  if (!password_file.empty()) {
    return [password_file](int attempt, bool, std::string* password) {
      if (attempt > 0) return false;
      std::ifstream in(password_file, std::ios::binary);
      if (!in) return false;
      std::string line;
      std::getline(in, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      *password = std::move(line);
      return true;
    };
  }
  return [](int attempt, bool wrong, std::string* password) {
    return attempt < 3 && AskTerminal(wrong, password);
  };
}

}  // namespace cli
