#include "app_win32/application_title.h"

#include "app_win32/win32_api.h"

namespace win32 {

std::wstring ApplicationTitleOf(const std::wstring& executable_path) {
  const size_t slash = executable_path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? executable_path : executable_path.substr(slash + 1);
  const size_t dot = name.find(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  if (name.size() > 1) CharLowerBuffW(&name[1], DWORD(name.size() - 1));
  return name;
}

std::wstring ApplicationTitle() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return ApplicationTitleOf(path);
}

}  // namespace win32
