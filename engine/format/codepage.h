// Language drivers and code pages: which character set a table's text is in, and conversion
// between it and other encodings (on the system's converters where TextConverter needs them:
// codepage_platform.h).
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>

#include "engine/status.h"

namespace px {

struct FileHeader;
class PlatformConverter;

struct LanguageDriver {
  const char* name;       // as stored in the header
  uint8_t sort_byte;
  uint16_t code_page;     // 0: the code page recorded in the header decides
  bool binary_collation;  // keys sort by raw byte value
};

// The driver of that stored name, or nullptr when it is not known.
const LanguageDriver* FindLanguageDriver(const std::string& name);

// The code page of a table's text: the driver's ANSI code page, else the code page recorded in
// the header, else the OEM code page 850.
uint16_t TableCodePage(const FileHeader& header);
// The name of a code page's encoding, as iconv spells it ("CP850", "CP1252", "GBK", ...); the
// Windows converter takes the same names. Code page 0 stands for HP Roman-8.
std::string IconvName(uint16_t code_page);

// Converts text between two encodings named as IconvName names them, or "UTF-8", "UTF-16LE",
// "UTF-32LE", "ASCII". Characters with no counterpart in the target and invalid sequences become
// '?', so a conversion never fails on content and never drops a character; an unknown encoding
// gives an error.
//
// The bytes of a code page convert by one table on every system (codepage.cc): the characters
// the system's converter gives each byte, and for the bytes a code page leaves undefined one rule
// of our own, since the systems differ there. A byte from 0x80 to 0x9F that the code page leaves
// undefined stands for the C1 control character of the same number (as Windows has it, so such
// bytes pass between two code pages that both leave them undefined); any other undefined byte,
// and a lead byte without its second byte, stands for no character ('?'). Only the characters of
// two bytes (932, 936, 949, 950) and the Unicode forms are the system's to convert.
class TextConverter {
 public:
  TextConverter();
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  Status Open(const std::string& from, const std::string& to);
  std::string Convert(const std::string& in) const;
  bool is_open() const { return from_table_ || from_points_; }

  struct ByteTable;

 private:
  void Decode(const std::string& in, std::u32string* points) const;
  std::string Encode(const std::u32string& points) const;

  std::shared_ptr<const ByteTable> from_table_, to_table_;  // code pages' bytes
  // Between two code pages of one byte a character, each byte becomes one byte whatever stands
  // around it: the conversion is then this table, made once from Decode and Encode.
  bool by_bytes_ = false;
  std::array<char, 256> byte_to_byte_{};
  // The system's converters to and from UTF-32LE: the Unicode forms, and a code page's
  // characters of two bytes.
  std::unique_ptr<PlatformConverter> from_points_, to_points_;
  // A double-byte target's characters back to code points: a character goes out as two bytes
  // only where they read back as that character (the C library's 932 writes some look-alikes).
  std::unique_ptr<PlatformConverter> to_check_;
};

// One-off conversion; returns an error for an unknown encoding.
Status ConvertText(const std::string& in, const std::string& from, const std::string& to,
                   std::string* out);

}  // namespace px
