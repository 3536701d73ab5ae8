// The console on Windows: the wide command line and wide file names converted at this edge,
// UTF-8 output on a console (its code page restored at exit), binary mode on pipes and files,
// the password read from the console with echo turned off (SetConsoleMode), and stop requests
// taken by a console control handler that only notes them.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli/console.h"

namespace cli {

namespace {

std::string Utf8Of(const wchar_t* w, int n) {
  if (n <= 0) return std::string();
  const int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), len, nullptr, nullptr);
  return s;
}

std::wstring WideOf(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(len > 0 ? len : 0), L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), len);
  return w;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

UINT saved_output_cp = 0;

void RestoreConsoleCodePage() {
  if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
}

std::atomic<DWORD> stop_event{0};
std::atomic<bool> stop_seen{false};
const char* stop_notice = "";
HANDLE stop_done = nullptr;  // set by StopHandled

// Runs on a thread of its own. Ctrl+C and Ctrl+Break are only noted; for a closed console,
// logoff and shutdown the system ends the process when the handler returns (or a few seconds
// later), so the handler waits for the command to have stopped cleanly first.
BOOL WINAPI NoteStop(DWORD event) {
  DWORD none = 0;
  const bool first = !stop_seen.exchange(true);
  stop_event.compare_exchange_strong(none, event + 1);
  if (first && *stop_notice) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), stop_notice, DWORD(std::strlen(stop_notice)), &written, nullptr);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (stop_done) WaitForSingleObject(stop_done, 4500);
  }
  return TRUE;
}

}  // namespace

void InstallStopRequests(const char* notice) {
  stop_notice = notice;
  if (!stop_done) stop_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

const char* StopRequested() {
  switch (stop_event.load()) {
    case 0: return nullptr;
    case CTRL_C_EVENT + 1: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT + 1: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT + 1: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT + 1: return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT + 1: return "CTRL_SHUTDOWN_EVENT";
  }
  return "a console event";
}

void StopHandled() {
  if (stop_done) SetEvent(stop_done);
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return args;
  for (int i = 1; i < n; ++i) args.push_back(Utf8Of(wargv[i], int(wcslen(wargv[i]))));
  LocalFree(wargv);
  return args;
}

void PrepareStandardStreams() {
  const bool out_console = IsConsole(STD_OUTPUT_HANDLE), err_console = IsConsole(STD_ERROR_HANDLE);
  if (!out_console) _setmode(_fileno(stdout), _O_BINARY);
  if (!err_console) _setmode(_fileno(stderr), _O_BINARY);
  if ((out_console || err_console) && GetConsoleOutputCP() != CP_UTF8) {
    saved_output_cp = GetConsoleOutputCP();
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreConsoleCodePage);
    else saved_output_cp = 0;
  }
}

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

bool ReadLineWithoutEcho(const char* prompt, std::string* password) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return false;
  }
  auto say = [&](const std::wstring& text) {
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE) WriteConsoleW(out, text.data(), DWORD(text.size()), &written, nullptr);
  };
  say(WideOf(prompt));
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
  // In line mode the console hands over the typed line with its "\r\n"; it is read to the end,
  // so that nothing of it is left for the next prompt.
  std::wstring line;
  bool got = false, ended = false;
  wchar_t buf[128];
  DWORD read = 0;
  while (!ended && !stop_event.load() && ReadConsoleW(in, buf, DWORD(std::size(buf)), &read, nullptr) && read > 0) {
    got = true;
    for (DWORD i = 0; i < read; ++i) {
      if (buf[i] == L'\n') ended = true;
      if (!ended && buf[i] != L'\r') line += buf[i];
    }
  }
  SecureZeroMemory(buf, sizeof buf);
  SetConsoleMode(in, mode);
  say(L"\r\n");
  CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!got || stop_event.load()) return false;
  *password = Utf8Of(line.data(), int(line.size()));
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return true;
}

bool QuotesAreStray() { return true; }

bool StartedWithoutConsoleOfItsOwn() {
  // A program started from a command prompt shares its console with the prompt; one whose
  // output goes to files or pipes is watched by whatever started it. Wine started from a
  // terminal gives each program a console of its own on that terminal, which stays open after
  // it (Wine's ntdll exports wine_get_version).
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return false;
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_OUTPUT_HANDLE) &&
         IsConsole(STD_ERROR_HANDLE);
}

void WaitForKey() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

std::FILE* OpenForWriting(const std::string& path) { return _wfopen(WideOf(path).c_str(), L"wb"); }

}  // namespace cli
