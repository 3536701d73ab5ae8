// Text conversion between the code pages the language drivers name and the Unicode forms: the
// same cases hold for the iconv converter (POSIX) and the Win32 one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/format/codepage.h"
#include "engine/format/coding.h"

namespace {

struct ConversionCase {
  const char* from;
  const char* to;
  std::string in, out;
};

std::string Hex(const std::string& s) {
  std::string h;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    h += buf;
  }
  return h;
}

void ExpectConversions(const std::vector<ConversionCase>& cases) {
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(px::ConvertText(c.in, c.from, c.to, &out).ok()) << c.from << " -> " << c.to;
    EXPECT_EQ(Hex(out), Hex(c.out)) << c.from << " -> " << c.to << " of " << Hex(c.in);
  }
}

TEST(CodePage, CharactersCrossBothWays) {
  const std::vector<ConversionCase> cases = {
      {"CP850", "UTF-8", "Jos\x82 Concei\x87\xC6o", "Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o"},
      {"UTF-8", "CP850", "Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o", "Jos\x82 Concei\x87\xC6o"},
      {"CP1252", "UTF-8", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
      {"UTF-8", "CP1252", "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},
      {"CP437", "UTF-8", "\x87\x9B", "\xC3\xA7\xC2\xA2"},
      {"CP866", "UTF-8", "\x86", "\xD0\x96"},
      {"CP1250", "UTF-8", "\xF8", "\xC5\x99"},
      {"CP850", "CP1252", "\x82\x87", "\xE9\xE7"},
      {"CP1252", "CP850", "\xE9\xE7", "\x82\x87"},
      {"GBK", "UTF-8", "\xD6\xD0", "\xE4\xB8\xAD"},
      {"UTF-8", "GBK", "\xE4\xB8\xAD", "\xD6\xD0"},
      {"SHIFT_JIS", "UTF-8", "\x93\xFA", "\xE6\x97\xA5"},
      {"HP-ROMAN8", "UTF-8", "\xC5\xB7", "\xC3\xA9\xC3\xB1"},
      {"UTF-8", "HP-ROMAN8", "\xC3\xA9\xC3\xB1", "\xC5\xB7"},
      {"UTF-8", "UTF-16LE", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       std::string("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10)},
      {"UTF-16LE", "UTF-8", std::string("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10),
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"CP850", "UTF-32LE", "A\x82", std::string("A\0\0\0\xE9\0\0\0", 8)},
      {"CP1252", "ASCII", "plain text 123", "plain text 123"},
      {"CP850", "UTF-8", "", ""},
  };
  ExpectConversions(cases);
}

TEST(CodePage, WhatTheTargetLacksAndInvalidInputBecomeQuestionMarks) {
  const std::vector<ConversionCase> cases = {
      // No look-alikes: a character the code page lacks is '?', not its nearest letter.
      {"UTF-8", "CP850", "a\xE2\x82\xAC" "b", "a?b"},
      {"UTF-8", "CP1252", "\xE4\xB8\xAD\xC4\x81", "??"},
      {"CP1252", "ASCII", "a\xE9", "a?"},
      {"UTF-8", "HP-ROMAN8", "\xE2\x82\xAC", "?"},
      // Invalid UTF-8: a stray byte, a cut sequence, an overlong form, an encoded surrogate.
      {"UTF-8", "CP1252", "a\xFF" "b", "a?b"},
      {"UTF-8", "CP1252", "a\xC3", "a?"},
      {"UTF-8", "CP1252", "\xC0\xAF" "x", "?x"},
      {"UTF-8", "CP1252", "\xED\xA0\x80" "x", "?x"},
      {"UTF-8", "UTF-16LE", "\xFF", std::string("?\0", 2)},
      {"UTF-16LE", "UTF-8", std::string("\x00\xDC" "a\0", 4), "?a"},
  };
  ExpectConversions(cases);
}

TEST(CodePage, EveryDriverCodePageHasAConverter) {
  for (const char* name : {"ascii", "intl850", "DBWINUS0", "ANSIINTL", "cyrr", "ancyrr", "czech", "anczech", "turk",
                           "ANTURK", "grcp437", "angreek1", "hebrew", "ANHEBREW", "iceland", "nordan", "DB860PT0",
                           "thai", "japan", "china", "korea", "taiwan"}) {
    const px::LanguageDriver* d = px::FindLanguageDriver(name);
    ASSERT_NE(d, nullptr) << name;
    if (d->code_page == 0) continue;
    std::string out;
    EXPECT_TRUE(px::ConvertText("abc", px::IconvName(d->code_page), "UTF-8", &out).ok())
        << name << " (" << px::IconvName(d->code_page) << ")";
    EXPECT_EQ(out, "abc") << name;
  }
}

TEST(CodePage, UnknownEncodingsAreRefused) {
  for (const char* name : {"CP9999", "NO-SUCH-ENCODING"}) {
    std::string out;
    px::Status s = px::ConvertText("abc", name, "UTF-8", &out);
    EXPECT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.code(), px::kInvalidLanguageDriver) << name;
    EXPECT_FALSE(px::ConvertText("abc", "UTF-8", name, &out).ok()) << name;
  }
}

TEST(CodePage, AConverterIsReusedAcrossTexts) {
  px::TextConverter c;
  ASSERT_TRUE(c.Open("UTF-8", "CP850").ok());
  EXPECT_EQ(Hex(c.Convert("\xC3\xA9")), "82");
  // A cut sequence at the end of one text leaves nothing behind for the next.
  EXPECT_EQ(c.Convert("a\xC3"), "a?");
  EXPECT_EQ(Hex(c.Convert("\xC3\xA7")), "87");
}

// What Python's codecs say of every byte of a code page (engine/data/codepage_bytes.txt):
// the character of each byte (-1: undefined, -2: a lead byte alone), and each character of code
// page 1252 in it.
struct CodePageFacts {
  long character[256];
  std::map<int, std::string> ansi_encoded;  // 1252 byte to bytes here ("" where it has none)
};

std::map<int, CodePageFacts> ReadFacts() {
  std::map<int, CodePageFacts> out;
  std::ifstream in(CODEPAGE_BYTES);
  std::string line;
  CodePageFacts* at = nullptr;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string a, b, c;
    words >> a >> b >> c;
    if (a == "CP") {
      at = &out[std::stoi(b)];
    } else if (a == "E" && at) {
      std::string bytes;
      for (size_t i = 0; c != "-" && i + 1 < c.size(); i += 2) bytes.push_back(char(std::stoi(c.substr(i, 2), nullptr, 16)));
      at->ansi_encoded[std::stoi(b, nullptr, 16)] = bytes;
    } else if (at) {
      at->character[std::stoi(a, nullptr, 16)] = b == "-" ? -1 : b == "L" ? -2 : std::stol(b, nullptr, 16);
    }
  }
  return out;
}

// The rule for what a code page leaves undefined, applied to Python's facts: a byte from 0x80 to
// 0x9F stands for its C1 control, another stands for no character, and so does a private-use
// character (Python's 932 gives its undefined bytes some) and a lead byte alone. -1: none.
long Expected(const CodePageFacts& f, int b) {
  const long c = f.character[b];
  if (c == -1 && b >= 0x80 && b <= 0x9F) return b;
  if (c < 0 || (c >= 0xE000 && c <= 0xF8FF)) return -1;
  return c;
}

std::string Utf32Of(long c) {
  std::string s(4, '\0');
  px::PutU32(s.data(), uint32_t(c));
  return s;
}

// Every byte of every code page the language drivers name, alone and after another character,
// to code points and back, to code page 1252 and from it; the same on every system.
TEST(CodePage, EveryByteOfEveryDriverCodePage) {
  const std::map<int, CodePageFacts> facts = ReadFacts();
  ASSERT_FALSE(facts.empty()) << "cannot read " << CODEPAGE_BYTES;
  std::set<int> pages{0};  // BLROM800's HP Roman-8
  for (const char* name : {"ascii", "DBWINUS0", "intl", "intl850", "nordan", "nordan40", "swedfin", "ANSIINTL",
                           "ANSII850", "ANSINOR4", "ANSISWFN", "ANSISPAN", "SPANISH", "turk", "ANTURK", "cyrr",
                           "ancyrr", "czech", "cskamen", "anczech", "hun852dc", "anhundc", "polish", "anpolish",
                           "slovene", "ansislov", "grcp437", "angreek1", "hebrew", "ANHEBREW", "iceland", "thai",
                           "anthai", "japan", "china", "korea", "taiwan", "BULGARIA", "BGPD1251", "DBWINWE0",
                           "DBWINES0", "BLLT1PT0", "DB850PT0", "DB860PT0"}) {
    const px::LanguageDriver* d = px::FindLanguageDriver(name);
    ASSERT_NE(d, nullptr) << name;
    if (d->code_page != 0) pages.insert(d->code_page);
  }
  const CodePageFacts& ansi = facts.at(1252);
  for (int cp : pages) {
    const std::string name = px::IconvName(uint16_t(cp));
    std::string out;
    if (cp == 867 || cp == 868) {
      // Character sets neither system has (Kamenicky; Bulgarian, which the C library's CP868,
      // IBM's Urdu page, is not): refused on both alike.
      EXPECT_FALSE(px::ConvertText("abc", name, "UTF-8", &out).ok()) << name;
      continue;
    }
    ASSERT_TRUE(facts.count(cp)) << name;
    const CodePageFacts& f = facts.at(cp);
    std::map<long, int> byte_of;  // each character a single byte has, to that byte
    for (int b = 255; b >= 0; --b)
      if (Expected(f, b) >= 0) byte_of[Expected(f, b)] = b;
    px::TextConverter to_points, from_points, to_ansi, from_ansi;
    ASSERT_TRUE(to_points.Open(name, "UTF-32LE").ok()) << name;
    ASSERT_TRUE(from_points.Open("UTF-32LE", name).ok()) << name;
    ASSERT_TRUE(to_ansi.Open(name, "CP1252").ok()) << name;
    ASSERT_TRUE(from_ansi.Open("CP1252", name).ok()) << name;
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(name + " byte " + Hex(std::string(1, char(b))));
      const std::string byte(1, char(b));
      const long c = Expected(f, b);
      // Alone and at the end of a text: nothing held back is lost.
      EXPECT_EQ(Hex(to_points.Convert(byte)), Hex(Utf32Of(c < 0 ? '?' : c)));
      EXPECT_EQ(Hex(to_points.Convert("a" + byte)), Hex(Utf32Of('a') + Utf32Of(c < 0 ? '?' : c)));
      if (c >= 0) {
        EXPECT_EQ(Hex(from_points.Convert(Utf32Of(c))), Hex(byte));
      }
      // To 1252: the byte there with the same character, else '?'.
      long ansi_byte = '?';
      for (int a = 0; a < 256 && c >= 0; ++a)
        if (Expected(ansi, a) == c) ansi_byte = a;
      EXPECT_EQ(Hex(to_ansi.Convert("a" + byte)), Hex("a" + std::string(1, char(ansi_byte))));
      // From 1252: the byte here with the same character, or its two bytes, else '?'.
      const long a = Expected(ansi, b);
      std::string here = "?";
      if (a >= 0 && byte_of.count(a)) here = std::string(1, char(byte_of.at(a)));
      else if (a >= 0 && f.ansi_encoded.count(b) && f.ansi_encoded.at(b).size() == 2) here = f.ansi_encoded.at(b);
      EXPECT_EQ(Hex(from_ansi.Convert(byte + "a")), Hex(here + "a"));
    }
  }
}

}  // namespace
