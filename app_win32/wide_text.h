// Text at the Win32 calls is UTF-16 (wchar_t is 16 bits there); the engine, the table
// components and the repair run take UTF-8.
#pragma once

#include <string>

namespace win32 {

std::wstring Wide(const std::string& utf8);
std::wstring Wide(const std::u16string& text);
std::string Utf8(const std::wstring& text);
std::u16string Utf16(const std::wstring& text);

}  // namespace win32
