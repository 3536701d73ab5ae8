#include "tables/text.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/format/codepage.h"

namespace tables {

namespace {

// Converters are cached per direction; all use happens on the one UI thread or in the CLI.
const px::TextConverter& Converter(const std::string& from, const std::string& to) {
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<px::TextConverter>> cache;
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[{from, to}];
  if (!slot) {
    slot = std::make_unique<px::TextConverter>();
    // A code page iconv does not know is taken as the ANSI one (text passes unchanged between
    // such a table and ANSI) rather than failing every text of the table.
    if (!slot->Open(from, to).ok()) (void)slot->Open("CP1252", to == "UTF-16LE" ? to : "CP1252");
  }
  return *slot;
}

std::string ToBytes(const std::u16string& s) {
  std::string out(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = char(s[i] & 0xFF);
    out[2 * i + 1] = char(s[i] >> 8);
  }
  return out;
}

std::u16string FromBytes(const std::string& b) {
  std::u16string out(b.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(uint8_t(b[2 * i]) | (uint8_t(b[2 * i + 1]) << 8));
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& s) {
  return FromBytes(Converter("UTF-8", "UTF-16LE").Convert(s));
}

std::string Utf16ToUtf8(const std::u16string& s) {
  return Converter("UTF-16LE", "UTF-8").Convert(ToBytes(s));
}

std::string TableToTable(const std::string& bytes, uint16_t from, uint16_t to) {
  if (from == to) return bytes;
  // From or to the ANSI code page in one conversion, without a copy of the text between.
  if (from == kAnsiCodePage) return Converter("CP1252", px::IconvName(to)).Convert(bytes);
  std::string ansi = Converter(px::IconvName(from), "CP1252").Convert(bytes);
  return to == kAnsiCodePage ? ansi : Converter("CP1252", px::IconvName(to)).Convert(ansi);
}

std::u16string TableToText(const std::string& bytes, uint16_t cp) {
  std::string ansi = TableToTable(bytes, cp, kAnsiCodePage);
  return FromBytes(Converter("CP1252", "UTF-16LE").Convert(ansi));
}

std::string TextToTable(const std::u16string& text, uint16_t cp, size_t max_bytes) {
  std::string ansi = Converter("UTF-16LE", "CP1252").Convert(ToBytes(text));
  if (ansi.size() > max_bytes) ansi.resize(max_bytes);
  return TableToTable(ansi, kAnsiCodePage, cp);
}

}  // namespace tables
