// Value encodings against the figures of the format notes.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/format/coding.h"
#include "engine/format/record.h"
#include "engine/format/value_format.h"

namespace {

// Each byte becomes two uppercase hex digits; buf fits the two digits and the terminator.
std::string Hex(const unsigned char* p, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

TEST(Coding, DayNumbers) {
  // Day 1 is 0001-01-01. The 2000-02-29 case checks a leap day, and 9999-12-31 checks the top of
  // the range.
  struct Case { int y, m, d; int64_t n; } cases[] = {
      {1899, 12, 30, 693594}, {1970, 1, 1, 719163}, {1996, 5, 4, 728783},
      {100, 1, 1, 36160},     {2018, 1, 1, 736695}, {1, 1, 1, 1},
      {2000, 2, 29, 730179},  {9999, 12, 31, 3652059},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(px::DayNumber(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    px::CivilFromDayNumber(c.n, &y, &m, &d);
    // Packing year, month and day into one number lets a single check compare the whole date.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(Coding, SortableIntegersAndDoubles) {
  // The sign bit is flipped, so at width 2 the value 0 becomes 8000 and -1 becomes 7FFF. Plain
  // unsigned byte comparison then follows numeric order.
  struct IntCase { int width; int64_t v; const char* hex; } ints[] = {
      {2, 1, "8001"}, {2, 256, "8100"}, {2, -1, "7FFF"}, {2, -2, "7FFE"}, {2, 0, "8000"},
      {4, 736695, "800B3DB7"}, {4, 36000000, "82255100"}, {1, 1, "81"}, {1, 0, "80"},
  };
  for (const auto& c : ints) {
    unsigned char b[8];
    px::EncodeSortableInt(b, c.width, c.v);
    EXPECT_EQ(Hex(b, c.width), c.hex);
    EXPECT_EQ(px::DecodeSortableInt(b, c.width), c.v);
  }
  // A positive double gets its sign bit set, so 1.0 (3FF0...) is stored as BFF0.... A negative one
  // has every bit inverted, so -200.0 (C069...) is stored as 3F96FF....
  struct DoubleCase { double v; const char* hex; } doubles[] = {
      {1.0, "BFF0000000000000"}, {2.0, "C000000000000000"}, {100.0, "C059000000000000"},
      {-200.0, "3F96FFFFFFFFFFFF"}, {0.0, "8000000000000000"},
  };
  for (const auto& c : doubles) {
    unsigned char b[8];
    px::EncodeSortableDouble(b, c.v);
    EXPECT_EQ(Hex(b, 8), c.hex);
    EXPECT_EQ(px::DecodeSortableDouble(b), c.v);
  }
  // Byte order is numeric order.
  unsigned char a[4], b[4];
  px::EncodeSortableInt(a, 4, -5);
  px::EncodeSortableInt(b, 4, 3);
  EXPECT_LT(std::memcmp(a, b, 4), 0);
}

TEST(Coding, TextForms) {
  EXPECT_EQ(px::FormatTime(3600000 + 1001), "01:00:01.001");
  // 2020-02-01 01:00:01 as stored in a real timestamp field.
  const unsigned char ts[8] = {0xC2, 0xCC, 0xF9, 0x8A, 0xCB, 0x19, 0x34, 0x00};
  EXPECT_EQ(px::FormatTimestamp(px::DecodeSortableDouble(ts)), "2020-02-01 01:00:01.000");
  // Before day 0 the day rounds down and the time of day stays within the day.
  const struct {
    int64_t day, ms;
  } before_day_zero[] = {{-366, 3600000}, {-1, 86399999}, {-1, 0}, {-2, 43200000}};
  // A timestamp counts milliseconds from day 0. Day -1 with 86399999 ms totals -1 ms, which must
  // print as day -1 at 23:59:59.999, not as day 0.
  for (const auto& c : before_day_zero)
    EXPECT_EQ(px::FormatTimestamp(double(c.day * 86400000 + c.ms)), px::FormatDate(c.day) + " " + px::FormatTime(c.ms));
  // Backslash, tab, newline and carriage return each turn into a backslash sequence.
  EXPECT_EQ(px::EscapeText("a\\b\tc\nd\re"), "a\\\\b\\tc\\nd\\re");
  std::string bcd(17, '\0');
  // A set top bit in the leading byte marks a positive value. The digits 1, 2, 3 sit in the last
  // two bytes, and 2 decimal places make them 1.23.
  bcd[0] = char(0xC2);
  bcd[16] = 0x23;
  bcd[15] = 0x01;
  EXPECT_EQ(px::FormatBcd(bcd, 2), "1.23");
  // A negative value stores the digit bytes complemented and clears the top bit of the leading
  // byte.
  for (int i = 1; i < 17; ++i) bcd[size_t(i)] = char(~bcd[size_t(i)]);
  bcd[0] = 0x42;
  EXPECT_EQ(px::FormatBcd(bcd, 2), "-1.23");
  // An empty input leaves the 64-bit FNV-1a offset basis unchanged.
  EXPECT_EQ(px::Fnv1a64(""), 14695981039346656037ull);
}

}  // namespace
