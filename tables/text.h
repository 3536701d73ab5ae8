// Application text is UTF-16; tables hold bytes in their own code page; on the way between the
// two every text passes through the ANSI code page (1252), as the original platform did.
#pragma once

#include <cstdint>
#include <string>

namespace tables {

constexpr uint16_t kAnsiCodePage = 1252;

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

// Table bytes (code page `cp`) to application text, through ANSI.
std::u16string TableToText(const std::string& bytes, uint16_t cp);
// Application text to ANSI bytes, cut to max_bytes, then to the table's code page.
std::string TextToTable(const std::u16string& text, uint16_t cp, size_t max_bytes);
// Table bytes from one code page to another, through ANSI; unchanged when both are the same.
std::string TableToTable(const std::string& bytes, uint16_t from, uint16_t to);

}  // namespace tables
