// The system's own converters, beneath TextConverter (codepage.cc): iconv on POSIX systems
// (codepage_iconv.cc), the Win32 code page calls on Windows (codepage_win32.cc). TextConverter
// asks them only what it does not know itself: the characters of a code page's bytes, one byte
// or one double-byte character at a time, and the Unicode forms.
#pragma once

#include <string>

#include "engine/status.h"

namespace px {

// Converts between two encodings named as IconvName names them, or "UTF-8", "UTF-16LE",
// "UTF-32LE". An invalid sequence or a character the target lacks becomes '?' in the target.
class PlatformConverter {
 public:
  PlatformConverter() = default;
  ~PlatformConverter();
  PlatformConverter(const PlatformConverter&) = delete;
  PlatformConverter& operator=(const PlatformConverter&) = delete;

  Status Open(const std::string& from, const std::string& to);
  std::string Convert(const std::string& in) const;
  bool is_open() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;   // the system converter's state
  std::string replacement_;  // "?" in the target encoding
  int unit_ = 1;             // 2 for UTF-16 sources, 0 for UTF-8 (variable)
};

}  // namespace px
