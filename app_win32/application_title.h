// The application title of the boxes, by window::ApplicationTitleOf from the running
// executable's path, lower-cased by the system's own rule (CharLowerBuffW).
#pragma once

#include <string>

namespace win32 {

std::wstring ApplicationTitle();

}  // namespace win32
