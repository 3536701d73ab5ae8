/*
 * Turns a password into the bytes that get hashed, and reads a password file's first line.
 * PasswordFileText picks the encoding by byte-order mark first, then by whether the bytes are
 * valid UTF-8, else takes them as code page 1252. PasswordBytes goes from UTF-8 through UTF-16 to
 * 1252, cut to 255 bytes.
 */
#include "tables/password_text.h"

#include <algorithm>

#include "tables/text.h"

namespace tables {

namespace {

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
    // 4; a stray continuation byte or 0xF8 and up gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fail.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

std::u16string Utf16Units(const std::string& bytes, bool big_endian) {
  std::u16string out;
  // An odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    out += char16_t(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return out;
}

}  // namespace

std::string PasswordBytes(const std::string& text) { return TextToTable(Utf8ToUtf16(text), kAnsiCodePage, 255); }

std::string PasswordFileText(const std::string& file_bytes) {
  std::string text;
  if (file_bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    text = file_bytes.substr(3);
  } else if (file_bytes.rfind("\xFF\xFE", 0) == 0 || file_bytes.rfind("\xFE\xFF", 0) == 0) {
    // A first byte 0xFE means the FE FF mark, so the units are big-endian.
    text = Utf16ToUtf8(Utf16Units(file_bytes.substr(2), file_bytes[0] == '\xFE'));
  } else if (IsUtf8(file_bytes)) {
    text = file_bytes;
  } else {
    text = Utf16ToUtf8(TableToText(file_bytes, kAnsiCodePage));
  }
  // With no newline, find gives npos and min keeps the whole text.
  text.resize(std::min(text.size(), text.find('\n')));
  // Takes off the '\r' of a "\r\n" line end.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace tables
