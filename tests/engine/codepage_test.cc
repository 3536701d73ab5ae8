// Text conversion between the code pages the language drivers name and the Unicode forms: the
// same cases hold for the iconv converter (POSIX) and the Win32 one.
#include <gtest/gtest.h>

#include "engine/codepage.h"

namespace {

// These are encoding names as passed to ConvertText, with the input bytes and the exact output
// bytes expected.
struct ConversionCase {
  const char* from;
  const char* to;
  std::string in, out;
};

// Compares as uppercase hex so a mismatch shows byte by byte. The 4-byte buffer holds two digits
// and the terminating NUL.
std::string Hex(const std::string& s) {
  std::string h;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    h += buf;
  }
  return h;
}

// ASSERT leaves the helper at the first conversion that fails outright. A wrong result is reported
// and the remaining cases still run.
void ExpectConversions(const std::vector<ConversionCase>& cases) {
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(px::ConvertText(c.in, c.from, c.to, &out).ok()) << c.from << " -> " << c.to;
    EXPECT_EQ(Hex(out), Hex(c.out)) << c.from << " -> " << c.to << " of " << Hex(c.in);
  }
}

TEST(CodePage, CharactersCrossBothWays) {
  // Most pairs are run in both directions. The UTF-16LE and UTF-32LE strings are built with
  // explicit lengths because they contain zero bytes that a C string would end at.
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
  // Each unmappable character or invalid sequence becomes a single '?' in the target encoding, so
  // in UTF-16LE it is the two bytes '?' and 0.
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
  // Names are looked up as given, in mixed case. Drivers with code page 0 are skipped; for the
  // others the test only checks that a converter opens and that plain letters pass through
  // unchanged.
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
    // The error code is checked only with the unknown name as the source; as the target, any
    // failure is accepted.
    EXPECT_EQ(s.code(), px::kInvalidLanguageDriver) << name;
    EXPECT_FALSE(px::ConvertText("abc", "UTF-8", name, &out).ok()) << name;
  }
}

TEST(CodePage, AConverterIsReusedAcrossTexts) {
  px::TextConverter c;
  ASSERT_TRUE(c.Open("UTF-8", "CP850").ok());
  // The same open converter serves three texts in turn.
  EXPECT_EQ(Hex(c.Convert("\xC3\xA9")), "82");
  // A cut sequence at the end of one text leaves nothing behind for the next.
  EXPECT_EQ(c.Convert("a\xC3"), "a?");
  EXPECT_EQ(Hex(c.Convert("\xC3\xA7")), "87");
}

}  // namespace
