// Language drivers and code pages: which character set a table's text is in, and conversion
// between it and other encodings (iconv on POSIX systems, the Win32 code page calls on Windows:
// codepage_iconv.cc, codepage_win32.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/status.h"

namespace px {

struct FileHeader;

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
// '?', so a conversion never fails on content; an unknown encoding gives an error.
class TextConverter {
 public:
  TextConverter() = default;
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  Status Open(const std::string& from, const std::string& to);
  std::string Convert(const std::string& in) const;
  bool is_open() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;   // the platform converter's state
  std::string replacement_;  // "?" in the target encoding
  int unit_ = 1;             // 2 for UTF-16 sources, 0 for UTF-8 (variable)
};

// One-off conversion; returns an error for an unknown encoding.
Status ConvertText(const std::string& in, const std::string& from, const std::string& to,
                   std::string* out);

}  // namespace px
