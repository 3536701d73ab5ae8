// The console of a POSIX system: arguments and names are bytes already, the terminal is
// /dev/tty, stop requests are signals caught by a handler that only notes them.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/console.h"

namespace cli {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t stop_signal = 0;
bool stop_handlers = false;
const char* stop_notice = "";
size_t stop_notice_length = 0;

void NoteStop(int sig) {
  if (stop_signal == 0 && stop_notice_length > 0) (void)!::write(2, stop_notice, stop_notice_length);
  if (stop_signal == 0) stop_signal = sig;
}

// SA_RESTART keeps the calls a signal meets going (a write to the terminal is not lost to
// EINTR); the password prompt asks for its read to be interrupted instead.
void SetStopHandlers(bool restart) {
  struct sigaction sa = {};
  sa.sa_handler = NoteStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = restart ? SA_RESTART : 0;
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallStopRequests(const char* notice) {
  stop_notice = notice;
  stop_notice_length = std::strlen(notice);
  stop_handlers = true;
  SetStopHandlers(true);
}

const char* StopRequested() {
  switch (stop_signal) {
    case 0: return nullptr;
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "a signal";
}

void StopHandled() {}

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
  if (stop_handlers) SetStopHandlers(false);
  while (stop_signal == 0) {
    const ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r != 1) break;
    got = true;
    if (c == '\n' || c == '\r') break;
    line += c;
  }
  if (stop_handlers) SetStopHandlers(true);
  if (stop_signal != 0) got = false;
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
