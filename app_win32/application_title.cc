/*
 * Derives the title from the executable's full path, growing the buffer until the path fits, with
 * CharLowerBuffW as the lower-casing rule.
 */
#include "app_win32/application_title.h"

#include "app_win32/wide_text.h"
#include "app_win32/win32_api.h"
#include "window/application_title.h"

namespace win32 {

namespace {

std::u16string SystemLower(const std::u16string& text) {
  std::wstring wide = Wide(text);
  if (!wide.empty()) CharLowerBuffW(&wide[0], DWORD(wide.size()));
  return Utf16(wide);
}

}  // namespace

std::wstring ApplicationTitle() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    // A result equal to the buffer size means the path was cut short, so the buffer doubles: 260,
    // 520, 1040 and so on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return Wide(window::ApplicationTitleOf(Utf16(path), SystemLower));
}

}  // namespace win32
