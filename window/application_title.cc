#include "window/application_title.h"

namespace window {

std::u16string ToLowerLatin(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      c = char16_t(c + 0x20);
    else if (c == 0x178)
      c = 0xFF;
    else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
      // Latin Extended-A pairs capitals with the small letter after them; from U+0139 to U+0148
      // and from U+0179 on the capital is the odd one.
      const bool odd_capitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
      if ((c % 2 == 1) == odd_capitals) c = char16_t(c + 1);
    }
  }
  return out;
}

std::u16string ApplicationTitleOf(const std::u16string& path, const LowerCase& lower) {
  const size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  // The first character may take two code units.
  const size_t first = !name.empty() && name[0] >= 0xD800 && name[0] <= 0xDBFF ? 2 : 1;
  if (name.size() <= first) return name;
  return name.substr(0, first) + (lower ? lower : ToLowerLatin)(name.substr(first));
}

}  // namespace window
