// Language drivers and code pages: which character set a table's text is in, and conversion
// between it and other encodings through iconv.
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
// iconv's name for a code page ("CP850", "CP1252", ...). Code page 0 stands for ROMAN8.
std::string IconvName(uint16_t code_page);

// Converts text between two iconv encodings. Bytes with no counterpart in the target become
// '?', so a conversion never fails on content; an unknown encoding gives an error.
class TextConverter {
 public:
  TextConverter() = default;
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  Status Open(const std::string& from, const std::string& to);
  std::string Convert(const std::string& in) const;
  bool is_open() const { return cd_ != nullptr; }

 private:
  void* cd_ = nullptr;
  std::string replacement_;  // "?" in the target encoding
  int unit_ = 1;             // 2 for UTF-16 sources, 0 for UTF-8 (variable)
};

// One-off conversion; returns an error for an unknown encoding.
Status ConvertText(const std::string& in, const std::string& from, const std::string& to,
                   std::string* out);

}  // namespace px
