#include "engine/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "engine/file.h"
#include "engine/header.h"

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
  switch (code_page) {
    case 0: return "HP-ROMAN8";
    case 936: return "GBK";
    case 932: return "SHIFT_JIS";
    case 949: return "CP949";
    case 950: return "BIG5";
    default: return "CP" + std::to_string(code_page);
  }
}

TextConverter::~TextConverter() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

Status TextConverter::Open(const std::string& from, const std::string& to) {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
  cd_ = nullptr;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == iconv_t(-1))
    return Status::Error(kInvalidLanguageDriver,
                         {"No conversion from " + from + " to " + to + " is available."});
  cd_ = cd;
  unit_ = from.rfind("UTF-16", 0) == 0 ? 2 : from == "UTF-8" ? 0 : 1;
  replacement_ = "?";
  iconv_t q = iconv_open(to.c_str(), "ASCII");
  if (q != iconv_t(-1)) {
    char in = '?';
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    if (iconv(q, &ip, &il, &op, &ol) != size_t(-1)) replacement_.assign(out, size_t(op - out));
    iconv_close(q);
  }
  return Status::OK();
}

std::string TextConverter::Convert(const std::string& in) const {
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r != size_t(-1)) break;
    if (errno == E2BIG) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // A character without a counterpart (or an invalid sequence): write '?' and skip it.
    if (dst_left < replacement_.size()) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2 + replacement_.size());
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    std::memcpy(dst, replacement_.data(), replacement_.size());
    dst += replacement_.size();
    dst_left -= replacement_.size();
    size_t skip = 1;
    if (unit_ == 2) {
      uint16_t u = uint16_t(uint8_t(src[0]) | (src_left > 1 ? uint8_t(src[1]) << 8 : 0));
      skip = (u >= 0xD800 && u < 0xDC00) ? 4 : 2;
    } else if (unit_ == 0) {
      while (skip < src_left && (uint8_t(src[skip]) & 0xC0) == 0x80) ++skip;
    }
    if (skip > src_left) skip = src_left;
    src += skip;
    src_left -= skip;
  }
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.resize(size_t(dst - out.data()));
  return out;
}

Status ConvertText(const std::string& in, const std::string& from, const std::string& to,
                   std::string* out) {
  TextConverter c;
  PX_RETURN_IF_ERROR(c.Open(from, to));
  *out = c.Convert(in);
  return Status::OK();
}

}  // namespace px
