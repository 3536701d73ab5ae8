/*
 * Converts between Win32 wide strings and the engine's UTF-8 by way of UTF-16, copying code units
 * one for one, since wchar_t and char16_t have the same size.
 */
#include "app_win32/wide_text.h"

#include "tables/text.h"

namespace win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Win32 face is built for Windows only");

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::wstring Wide(const std::string& utf8) { return Wide(tables::Utf8ToUtf16(utf8)); }
std::u16string Utf16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::string Utf8(const std::wstring& text) { return tables::Utf16ToUtf8(Utf16(text)); }

}  // namespace win32
