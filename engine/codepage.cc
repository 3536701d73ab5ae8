/*
 * Maps a table's stored language-driver name to its driver entry and to the code page of its text,
 * names code pages the way the converter expects, and converts one string in a single call.
 * FindLanguageDriver feeds TableCodePage, IconvName gives the names a TextConverter opens, and
 * ConvertText opens a converter for one use.
 */
#include "engine/codepage.h"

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
  // An exact match is sought over the whole table before a case-blind one, so an exact entry wins
  // even when a case variant of the name comes earlier.
  for (const auto& d : kDrivers)
    if (name == d.name) return &d;
  for (const auto& d : kDrivers)
    if (EqualsIgnoreCase(name, d.name)) return &d;
  return nullptr;
}

uint16_t TableCodePage(const FileHeader& header) {
  if (const LanguageDriver* d = FindLanguageDriver(header.sort_name)) {
    // Code pages 1250 and up come from the driver whatever the header records; e.g. "ancyrr" gives
    // 1251 even with 866 in the header.
    if (d->code_page >= 1250) return d->code_page;
    // For the other drivers the header's code page wins; e.g. "intl" (437) with 850 in the header
    // gives 850.
    if (header.code_page != 0) return header.code_page;
    if (d->code_page != 0) return d->code_page;
    // Reached only for a driver whose code page is 0 ("ascii") when the header records none.
    return 850;
  }
  // This sort name is not in the driver table; its 0 is what IconvName turns into HP-ROMAN8.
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
    // Any other number becomes "CP" and its digits, e.g. 1252 gives "CP1252".
    default: return "CP" + std::to_string(code_page);
  }
}

Status ConvertText(const std::string& in, const std::string& from, const std::string& to,
                   std::string* out) {
  TextConverter c;
  // An encoding that cannot be opened returns its error, and *out is left as it was.
  PX_RETURN_IF_ERROR(c.Open(from, to));
  *out = c.Convert(in);
  return Status::OK();
}

}  // namespace px
