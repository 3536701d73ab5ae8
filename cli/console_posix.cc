// The console of a POSIX system: arguments and names are bytes already, the terminal is
// /dev/tty.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console.h"

namespace cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void PrepareStandardStreams() {}

bool StderrIsTerminal() { return ::isatty(fileno(stderr)) != 0; }

bool ReadLineWithoutEcho(const char* prompt, std::string* password) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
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

bool QuotesAreStray() { return false; }

bool StartedWithoutConsoleOfItsOwn() { return false; }

void WaitForKey() {}

std::FILE* OpenForWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

}  // namespace cli
