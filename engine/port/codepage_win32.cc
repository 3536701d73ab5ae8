// PlatformConverter on Windows: code pages through MultiByteToWideChar / WideCharToMultiByte, the
// Unicode forms and HP Roman-8 (which Windows has no code page for) by hand. Text goes from the
// source encoding to code points and from there to the target, with the same '?' rules as the
// iconv converter: an invalid sequence or a character the target lacks becomes one '?'.
#include <windows.h>

#include <cctype>
#include <cstring>

#include "engine/port/codepage_platform.h"

namespace px {

namespace {

// How an encoding is handled: a Windows code page goes through the Win32 calls, and the other
// forms are decoded and encoded by hand in this file.
enum class Form { kCodePage, kUtf8, kUtf16, kUtf32, kRoman8 };

// code_page is set only for kCodePage.
struct Encoding {
  Form form = Form::kCodePage;
  UINT code_page = 0;
};

// The pair that Open resolves; handle_ points to one of these for as long as the converter stays
// open.
struct Converter {
  Encoding from, to;
};

// A code point that stands for an invalid sequence of the source.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// HP Roman-8, bytes 0x80 to 0xFF (0 where the byte has no character), as the C library maps it.
const char16_t kRoman8High[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE,
    0x00CF, 0x00B4, 0x02CB, 0x02C6, 0x00A8, 0x02DC, 0x00D9, 0x00DB, 0x20A4, 0x00AF, 0x00DD, 0x00FD, 0x00B0,
    0x00C7, 0x00E7, 0x00D1, 0x00F1, 0x00A1, 0x00BF, 0x00A4, 0x00A3, 0x00A5, 0x00A7, 0x0192, 0x00A2, 0x00E2,
    0x00EA, 0x00F4, 0x00FB, 0x00E1, 0x00E9, 0x00F3, 0x00FA, 0x00E0, 0x00E8, 0x00F2, 0x00F9, 0x00E4, 0x00EB,
    0x00F6, 0x00FC, 0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6, 0x00C4, 0x00EC, 0x00D6,
    0x00DC, 0x00C9, 0x00EF, 0x00DF, 0x00D4, 0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD, 0x00CC, 0x00D3,
    0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF, 0x00DE, 0x00FE, 0x00B7, 0x00B5, 0x00B6,
    0x00BE, 0x2014, 0x00BC, 0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1, 0,
};

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts the Unicode and Roman-8 names in any letter case, a few named code pages, and "CP"
// followed by one to five digits. Code page 0, the UTF-8 code page and any number IsValidCodePage
// refuses give false, so UTF-8 always takes the hand-written path. For example, "cp1252" becomes
// code page 1252 when the system has it, while "CP" alone or "CP12A" gives false.
bool EncodingOf(const std::string& name, Encoding* e) {
  const std::string n = Upper(name);
  if (n == "UTF-8" || n == "UTF8") { e->form = Form::kUtf8; return true; }
  if (n == "UTF-16LE") { e->form = Form::kUtf16; return true; }
  if (n == "UTF-32LE") { e->form = Form::kUtf32; return true; }
  if (n == "HP-ROMAN8" || n == "ROMAN8") { e->form = Form::kRoman8; return true; }
  UINT cp = 0;
  if (n == "ASCII" || n == "US-ASCII") cp = 20127;
  else if (n == "GBK") cp = 936;
  else if (n == "SHIFT_JIS") cp = 932;
  else if (n == "BIG5") cp = 950;
  else if (n.size() > 2 && n.compare(0, 2, "CP") == 0 && n.find_first_not_of("0123456789", 2) == std::string::npos &&
           n.size() <= 7)
    cp = UINT(std::stoul(n.substr(2)));
  if (cp == 0 || cp == CP_UTF8 || !IsValidCodePage(cp)) return false;
  e->form = Form::kCodePage;
  e->code_page = cp;
  return true;
}

// Each well-formed sequence gives one code point. A lead byte of 0x80-0xBF or 0xF8-0xFF, a
// truncated sequence, a bad continuation byte, a surrogate, a value past U+10FFFF or an overlong
// form gives kInvalid. For example, C0 80 decodes to 0, which is below kLeast[2], so it becomes
// one kInvalid.
void DecodeUtf8(const std::string& in, std::u32string* out) {
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(in[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Indexed by sequence length: the smallest code point each length may carry.
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kLeast[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
    if (ok) {
      out->push_back(cp);
      i += len;
      continue;
    }
    // The lead byte and the continuation bytes after it go as one invalid character.
    out->push_back(kInvalid);
    ++i;
    while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) ++i;
  }
}

// A high surrogate joins the next unit only when that unit is a low surrogate: D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lone surrogate of either kind gives kInvalid, and
// the following unit is read on its own.
void DecodeUtf16(const char16_t* p, size_t n, std::u32string* out) {
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = p[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) {
      out->push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      out->push_back(kInvalid);
    } else {
      out->push_back(u);
    }
  }
}

// Reads little-endian pairs of bytes; an odd last byte is dropped here, and Decode reports it.
std::u16string Utf16Bytes(const std::string& in) {
  std::u16string s(in.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = char16_t(static_cast<unsigned char>(in[2 * i]) | (static_cast<unsigned char>(in[2 * i + 1]) << 8));
  return s;
}

void Decode(const Encoding& e, const std::string& in, std::u32string* out) {
  switch (e.form) {
    case Form::kUtf8:
      DecodeUtf8(in, out);
      return;
    case Form::kUtf16: {
      const std::u16string s = Utf16Bytes(in);
      DecodeUtf16(s.data(), s.size(), out);
      if (in.size() % 2) out->push_back(kInvalid);
      return;
    }
    case Form::kUtf32:
      // Each 4-byte group is little-endian, so 41 00 00 00 gives U+0041. Surrogates and values
      // past U+10FFFF become kInvalid, and a trailing group of 1-3 bytes adds one kInvalid.
      for (size_t i = 0; i + 4 <= in.size(); i += 4) {
        char32_t cp = 0;
        for (int k = 3; k >= 0; --k) cp = (cp << 8) | static_cast<unsigned char>(in[i + size_t(k)]);
        out->push_back(cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000) ? cp : kInvalid);
      }
      if (in.size() % 4) out->push_back(kInvalid);
      return;
    case Form::kRoman8:
      for (char ch : in) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Bytes below 0x80 stand for themselves; a high byte whose table entry is 0 is invalid.
        out->push_back(c < 0x80 ? c : kRoman8High[c - 0x80] ? char32_t(kRoman8High[c - 0x80]) : kInvalid);
      }
      return;
    case Form::kCodePage: {
      if (in.empty()) return;
      // Without the flag an invalid sequence comes back as the code page's default character,
      // which for 932 is a real one (U+30FB): TextConverter asks one character at a time, and
      // a character that does not convert is invalid.
      if (MultiByteToWideChar(e.code_page, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), nullptr, 0) <= 0) {
        out->push_back(kInvalid);
        return;
      }
      // Only input that passed the strict check gets here: it is counted, then converted into a
      // buffer of exactly that many UTF-16 units.
      const int n = MultiByteToWideChar(e.code_page, 0, in.data(), int(in.size()), nullptr, 0);
      std::u16string wide(size_t(n > 0 ? n : 0), u'\0');
      if (n > 0)
        MultiByteToWideChar(e.code_page, 0, in.data(), int(in.size()), reinterpret_cast<wchar_t*>(wide.data()), n);
      const size_t first = out->size();
      DecodeUtf16(wide.data(), wide.size(), out);
      // Bytes the code page has no character for come back as U+FFFD.
      for (size_t i = first; i < out->size(); ++i)
        if ((*out)[i] == 0xFFFD) (*out)[i] = kInvalid;
      return;
    }
  }
}

// Callers pass values up to U+10FFFF, with kInvalid already mapped to '?' by Encode; values from
// U+10000 up take four bytes.
void PutUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// U+1F600 gives D83D DE00, the reverse of DecodeUtf16.
void PutUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(char16_t(cp));
  } else {
    out->push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
    out->push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

// Appends to out. In the Unicode and Roman-8 forms kInvalid becomes '?'. For code pages it is
// passed on as U+FFFD, and comes out as the default '?' wherever the code page lacks that
// character.
void Encode(const Encoding& e, const std::u32string& in, std::string* out) {
  switch (e.form) {
    case Form::kUtf8:
      for (char32_t cp : in) PutUtf8(cp == kInvalid ? U'?' : cp, out);
      return;
    case Form::kUtf16:
    case Form::kUtf32:
      for (char32_t cp : in) {
        if (cp == kInvalid) cp = U'?';
        std::u16string units;
        if (e.form == Form::kUtf16) PutUtf16(cp, &units);
        else units.assign(2, char16_t(0)), units[0] = char16_t(cp & 0xFFFF), units[1] = char16_t(cp >> 16);
        for (char16_t u : units) {
          out->push_back(char(u & 0xFF));
          out->push_back(char(u >> 8));
        }
      }
      return;
    case Form::kRoman8:
      for (char32_t cp : in) {
        char c = '?';
        if (cp < 0x80) {
          c = char(cp);
        } else {
          // A linear search over the 128 high entries that skips the empty ones; when nothing
          // matches, c stays '?'.
          for (int i = 0; i < 128; ++i)
            if (kRoman8High[i] && kRoman8High[i] == cp) c = char(0x80 + i);
        }
        out->push_back(c);
      }
      return;
    case Form::kCodePage: {
      std::u16string wide;
      for (char32_t cp : in) PutUtf16(cp == kInvalid ? U'\uFFFD' : cp, &wide);
      // WideCharToMultiByte is never called with a length of 0; empty input writes nothing.
      if (wide.empty()) return;
      const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
      const char kDefault[] = "?";
      // No best fit: a character the code page lacks is '?', never a look-alike ("é" -> "e").
      const int n = WideCharToMultiByte(e.code_page, WC_NO_BEST_FIT_CHARS, w, int(wide.size()), nullptr, 0, kDefault,
                                        nullptr);
      // The first call only measures. A result of 0 or less leaves out unchanged; otherwise out
      // grows by n and the second call fills the added room.
      if (n <= 0) return;
      const size_t at = out->size();
      out->resize(at + size_t(n));
      WideCharToMultiByte(e.code_page, WC_NO_BEST_FIT_CHARS, w, int(wide.size()), out->data() + at, n, kDefault,
                          nullptr);
      return;
    }
  }
}

}  // namespace

// handle_ holds the Converter allocated by Open, or null.
PlatformConverter::~PlatformConverter() { delete static_cast<Converter*>(handle_); }

// The previous pair is dropped first, so a failed Open leaves the converter closed and is_open
// false.
Status PlatformConverter::Open(const std::string& from, const std::string& to) {
  delete static_cast<Converter*>(handle_);
  handle_ = nullptr;
  Converter c;
  if (!EncodingOf(from, &c.from) || !EncodingOf(to, &c.to))
    return Status::Error(kInvalidLanguageDriver,
                         {"No conversion from " + from + " to " + to + " is available."});
  handle_ = new Converter(c);
  return Status::OK();
}

// Open must have succeeded first, because handle_ is used as it stands. Text passes once through
// code points: Decode marks what it cannot read as kInvalid, and Encode replaces that with '?' or
// the code page's default.
std::string PlatformConverter::Convert(const std::string& in) const {
  const auto* c = static_cast<const Converter*>(handle_);
  std::u32string points;
  points.reserve(in.size());
  Decode(c->from, in, &points);
  std::string out;
  out.reserve(in.size() + 16);
  Encode(c->to, points, &out);
  return out;
}

}  // namespace px
