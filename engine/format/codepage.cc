#include "engine/format/codepage.h"

#include <map>
#include <mutex>

#include "engine/format/coding.h"
#include "engine/format/header.h"
#include "engine/port/codepage_platform.h"
#include "engine/port/file.h"

namespace px {

namespace {

// Drivers seen on real tables or documented with their sort byte and code page. A code page of
// 0 means the OEM code page recorded in the table's header decides (the 'ascii' driver was
// used with 437, 850 and 866).
const LanguageDriver kDrivers[] = {
    {"ascii", 0x00, 0, true},        {"DBWINUS0", 0x4C, 1252, true},
    {"intl", 0xB7, 437, false},      {"intl850", 0x54, 850, false},
    {"nordan", 0x82, 865, false},    {"nordan40", 0xE6, 865, false},
    {"swedfin", 0xF0, 437, false},   {"ANSIINTL", 0x62, 1252, false},
    {"ANSII850", 0x11, 1252, false}, {"ANSINOR4", 0x4E, 1252, false},
    {"ANSISWFN", 0x69, 1252, false}, {"ANSISPAN", 0x5D, 1252, false},
    {"SPANISH", 0x16, 437, false},   {"turk", 0xC6, 857, false},
    {"ANTURK", 0xD5, 1254, false},   {"cyrr", 0xC0, 866, false},
    {"ancyrr", 0x8F, 1251, false},   {"czech", 0x0D, 852, false},
    {"cskamen", 0xE2, 867, false},   {"anczech", 0xDC, 1250, false},
    {"hun852dc", 0xB1, 852, false},  {"anhundc", 0xE1, 1250, false},
    {"polish", 0x8F, 852, false},    {"anpolish", 0x5E, 1250, false},
    {"slovene", 0xFC, 852, false},   {"ansislov", 0x6F, 1250, false},
    {"grcp437", 0x4A, 737, false},   {"angreek1", 0x0E, 1253, false},
    {"hebrew", 0x7D, 862, false},    {"ANHEBREW", 0x4C, 1255, false},
    {"iceland", 0xD0, 861, false},   {"thai", 0xA6, 874, false},
    {"anthai", 0x75, 1252, false},   {"japan", 0x0A, 932, false},
    {"china", 0x03, 936, false},     {"korea", 0x12, 949, false},
    {"taiwan", 0x84, 950, false},    {"BULGARIA", 0x47, 868, false},
    {"BGPD1251", 0xE6, 1251, false}, {"DBWINWE0", 0x40, 1252, false},
    {"DBWINES0", 0x3C, 1252, false}, {"BLLT1PT0", 0x33, 1252, false},
    {"DB850PT0", 0xF7, 850, false},  {"DB860PT0", 0xF8, 860, false},
};

}  // namespace

const LanguageDriver* FindLanguageDriver(const std::string& name) {
  for (const auto& d : kDrivers)
    if (name == d.name) return &d;
  for (const auto& d : kDrivers)
    if (EqualsIgnoreCase(name, d.name)) return &d;
  return nullptr;
}

uint16_t TableCodePage(const FileHeader& header) {
  if (const LanguageDriver* d = FindLanguageDriver(header.sort_name)) {
    if (d->code_page >= 1250) return d->code_page;
    if (header.code_page != 0) return header.code_page;
    if (d->code_page != 0) return d->code_page;
    return 850;
  }
  if (header.sort_name == "BLROM800") return 0;
  if (header.code_page != 0) return header.code_page;
  return 850;
}

std::string IconvName(uint16_t code_page) {
  if (code_page == 0) return "HP-ROMAN8";
  // 932, 936, 949 and 950 too: the C library has Windows' own forms of them under these names
  // ("SHIFT_JIS", "GBK" and "BIG5" differ from them in a few characters).
  return "CP" + std::to_string(code_page);
}

namespace {

// A code point that stands for an invalid sequence of the source.
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool InPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// What an encoding's name names: a code page whose bytes TextConverter converts by a table (the
// code page number, 0 for HP Roman-8; -1 for ASCII), or none (-2: a Unicode form, or a name the
// system is left to know or refuse).
int TableCodePageOf(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (n == "ASCII" || n == "US-ASCII") return -1;
  if (n == "HP-ROMAN8" || n == "ROMAN8") return 0;
  if (n == "SHIFT_JIS") return 932;
  if (n == "GBK") return 936;
  if (n == "BIG5") return 950;
  if (n.size() > 2 && n.size() <= 7 && n.compare(0, 2, "CP") == 0 &&
      n.find_first_not_of("0123456789", 2) == std::string::npos) {
    const int cp = std::stoi(n.substr(2));
    if (cp > 0 && cp < 65000) return cp;
  }
  return -2;
}

// The lead bytes of the double-byte code pages: a character of two bytes starts with one.
bool IsLeadByte(int cp, uint8_t b) {
  switch (cp) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

bool IsDoubleByte(int cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Code pages the language drivers name whose character set neither system has: cskamen's 867
// (Kamenicky), which neither knows, and BULGARIA's 868, which Windows does not know and for which
// the C library's "CP868" is IBM's Urdu page. Both are refused on both systems alike.
bool UnknownEverywhere(int cp) { return cp == 867 || cp == 868; }

}  // namespace

struct TextConverter::ByteTable {
  char32_t single[256];  // the character of each byte alone, kInvalid for none
  bool lead[256];        // the first byte of a character of two
  std::map<char32_t, uint8_t> byte_of;  // each character of one byte, back to its byte
};

namespace {

// The table of a code page's bytes, made once per code page from the system's converter and the
// rule for the bytes the code page leaves undefined (codepage.h).
Status TableOf(int cp, std::shared_ptr<const TextConverter::ByteTable>* out) {
  static std::mutex mu;
  static std::map<int, std::shared_ptr<const TextConverter::ByteTable>> made;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = made[cp];
  if (slot) {
    *out = slot;
    return Status::OK();
  }
  auto t = std::make_shared<TextConverter::ByteTable>();
  PlatformConverter system;
  if (cp != -1) {
    const std::string name = IconvName(uint16_t(cp));
    if (UnknownEverywhere(cp) || !system.Open(name, "UTF-32LE").ok())
      return Status::Error(kInvalidLanguageDriver, {"No conversion of " + name + " is available."});
  }
  for (int b = 0; b < 256; ++b) {
    t->lead[b] = IsLeadByte(cp, uint8_t(b));
    t->single[b] = kInvalid;
    if (t->lead[b]) continue;
    if (cp == -1) {
      if (b < 0x80) t->single[b] = char32_t(b);
      continue;
    }
    const std::string u = system.Convert(std::string(1, char(b)));
    char32_t c = u.size() == 4 ? GetU32(u.data()) : kInvalid;
    // The systems give an undefined byte '?', U+FFFD or a private-use character of their own.
    if ((c == U'?' && b != '?') || c == 0xFFFD || InPrivateUse(c)) c = kInvalid;
    if (c == kInvalid && b >= 0x80 && b <= 0x9F) c = char32_t(b);
    t->single[b] = c;
  }
  // Windows' 1255 gives 0xCA its character (the point holam haser for vav), the C library's not.
  if (cp == 1255) t->single[0xCA] = 0x05BA;
  for (int b = 255; b >= 0; --b)
    if (t->single[b] != kInvalid) t->byte_of[t->single[b]] = uint8_t(b);
  slot = t;
  *out = t;
  return Status::OK();
}

std::string Utf32(const std::u32string& points) {
  std::string out(points.size() * 4, '\0');
  for (size_t i = 0; i < points.size(); ++i) PutU32(out.data() + 4 * i, uint32_t(points[i] == kInvalid ? U'?' : points[i]));
  return out;
}

void ReadUtf32(const std::string& bytes, std::u32string* points) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) points->push_back(GetU32(bytes.data() + i));
}

}  // namespace

TextConverter::TextConverter() = default;
TextConverter::~TextConverter() = default;

Status TextConverter::Open(const std::string& from, const std::string& to) {
  from_table_.reset();
  to_table_.reset();
  from_points_.reset();
  to_points_.reset();
  to_check_.reset();
  const Status refused =
      Status::Error(kInvalidLanguageDriver, {"No conversion from " + from + " to " + to + " is available."});
  const int from_cp = TableCodePageOf(from), to_cp = TableCodePageOf(to);
  std::shared_ptr<const ByteTable> from_table, to_table;
  auto from_points = std::make_unique<PlatformConverter>();
  auto to_points = std::make_unique<PlatformConverter>();
  auto to_check = std::make_unique<PlatformConverter>();
  if (from_cp != -2) {
    if (!TableOf(from_cp, &from_table).ok()) return refused;
    if (IsDoubleByte(from_cp) && !from_points->Open(IconvName(uint16_t(from_cp)), "UTF-32LE").ok()) return refused;
  } else if (!from_points->Open(from, "UTF-32LE").ok()) {
    return refused;
  }
  if (to_cp != -2) {
    if (!TableOf(to_cp, &to_table).ok()) return refused;
    if (IsDoubleByte(to_cp) && (!to_points->Open("UTF-32LE", IconvName(uint16_t(to_cp))).ok() ||
                                !to_check->Open(IconvName(uint16_t(to_cp)), "UTF-32LE").ok()))
      return refused;
  } else if (!to_points->Open("UTF-32LE", to).ok()) {
    return refused;
  }
  from_table_ = from_table;
  to_table_ = to_table;
  if (from_points->is_open()) from_points_ = std::move(from_points);
  if (to_points->is_open()) to_points_ = std::move(to_points);
  if (to_check->is_open()) to_check_ = std::move(to_check);
  by_bytes_ = false;
  if (from_table_ && to_table_ && !from_points_ && !to_points_) {
    bool any_lead = false;
    for (bool l : from_table_->lead) any_lead = any_lead || l;
    if (!any_lead) {
      for (int b = 0; b < 256; ++b) {
        std::u32string point;
        Decode(std::string(1, char(b)), &point);
        const std::string out = Encode(point);
        if (out.size() != 1) return Status::OK();  // not one byte for one: the general way
        byte_to_byte_[size_t(b)] = out[0];
      }
      by_bytes_ = true;
    }
  }
  return Status::OK();
}

void TextConverter::Decode(const std::string& in, std::u32string* points) const {
  if (!from_table_) {
    ReadUtf32(from_points_->Convert(in), points);
    return;
  }
  const ByteTable& t = *from_table_;
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t b = uint8_t(in[i]);
    if (!t.lead[b]) {
      points->push_back(t.single[b]);
      continue;
    }
    // A character of two bytes, asked of the system alone; a lead byte that makes none with the
    // byte after it is one invalid character, and that byte is read again on its own.
    char32_t c = kInvalid;
    if (i + 1 < in.size()) {
      std::u32string got;
      ReadUtf32(from_points_->Convert(in.substr(i, 2)), &got);
      if (got.size() == 1 && got[0] != U'?' && got[0] != 0xFFFD && !InPrivateUse(got[0])) c = got[0];
    }
    points->push_back(c);
    if (c != kInvalid) ++i;
  }
}

std::string TextConverter::Encode(const std::u32string& points) const {
  if (!to_table_) return to_points_->Convert(Utf32(points));
  const ByteTable& t = *to_table_;
  std::string out;
  out.reserve(points.size());
  for (char32_t c : points) {
    if (c < 0x80 && t.single[c] == c) {
      out.push_back(char(c));
      continue;
    }
    const auto it = c == kInvalid ? t.byte_of.end() : t.byte_of.find(c);
    if (it != t.byte_of.end()) {
      out.push_back(char(it->second));
      continue;
    }
    // Of a double-byte code page, a character of two bytes (a single byte comes from the table).
    if (to_points_) {
      const std::string two = to_points_->Convert(Utf32({c}));
      if (two.size() == 2 && t.lead[uint8_t(two[0])] && to_check_->Convert(two) == Utf32({c})) {
        out += two;
        continue;
      }
    }
    out.push_back('?');
  }
  return out;
}

std::string TextConverter::Convert(const std::string& in) const {
  if (by_bytes_) {
    std::string out(in);
    for (char& c : out) c = byte_to_byte_[uint8_t(c)];
    return out;
  }
  std::u32string points;
  points.reserve(in.size());
  Decode(in, &points);
  return Encode(points);
}

Status ConvertText(const std::string& in, const std::string& from, const std::string& to,
                   std::string* out) {
  TextConverter c;
  PX_RETURN_IF_ERROR(c.Open(from, to));
  *out = c.Convert(in);
  return Status::OK();
}

}  // namespace px
