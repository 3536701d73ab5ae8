#include "app_win32/test_seam.h"

#include "app_win32/win32_api.h"

namespace win32 {

namespace {

HANDLE TraceFile() {
  static HANDLE file = [] {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"CORRIGEXML_TRACE", path, DWORD(std::size(path)));
    if (n == 0 || n >= std::size(path)) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

}  // namespace

void TraceLine(const std::string& line) {
  const HANDLE file = TraceFile();
  if (file == INVALID_HANDLE_VALUE) return;
  // One line per entry: a line break inside (a failure's text of several lines) is written as \n.
  std::string text;
  for (char c : line) text += c == '\n' ? std::string("\\n") : std::string(1, c);
  text += "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
}

}  // namespace win32
