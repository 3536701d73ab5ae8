// The application title, from the running executable's path: the file name after the last "\",
// cut at its first ".", every character after the first in lower case (the first unchanged).
// It captions the closing message and the error box; the window's caption does not use it.
#pragma once

#include <string>

namespace win32 {

std::wstring ApplicationTitleOf(const std::wstring& executable_path);
std::wstring ApplicationTitle();

}  // namespace win32
