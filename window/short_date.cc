/*
 * Splits a short date pattern once into pieces (day, month and year fields and runs of literal
 * text), then formats and reads dates by walking those pieces in order. Format pads each field to
 * its width. Parse matches literal text exactly, takes digits greedily, then widens two-digit
 * years and checks the calendar.
 */
#include "window/short_date.h"

namespace window {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; IsValidDate's && tests the month before it calls this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Writes value in decimal, zero-padded on the left to width; a longer number is not cut, so Format
// passes year % 100 for width 2.
void AppendNumber(std::u16string* out, int value, int width) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), char16_t(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  while (int(digits.size()) < width) digits.insert(digits.begin(), u'0');
  *out += digits;
}

}  // namespace

bool IsValidDate(const CivilDate& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysInMonth(d.year, d.month);
}

ShortDateFormat::ShortDateFormat(std::u16string pattern) : pattern_(std::move(pattern)) {
  bool day = false, month = false, year = false;
  for (size_t i = 0; i < pattern_.size();) {
    const char16_t c = pattern_[i];
    size_t n = 1;
    while (i + n < pattern_.size() && pattern_[i + n] == c) ++n;
    // A run of three or more d or M falls to the separator branch and stays literal, as "ddd"
    // does; any run of y is a year, two digits up to "yy" and four beyond.
    if (c == u'd' && n <= 2) {
      pieces_.push_back({Part::kDay, int(n), {}});
      day = true;
    } else if (c == u'M' && n <= 2) {
      pieces_.push_back({Part::kMonth, int(n), {}});
      month = true;
    } else if (c == u'y') {
      pieces_.push_back({Part::kYear, n <= 2 ? 2 : 4, {}});
      year = true;
    } else {
      // Anything else (separators, quoted text, names of days) is kept as it stands.
      if (pieces_.empty() || pieces_.back().part != Part::kSeparator) pieces_.push_back({Part::kSeparator, 0, {}});
      pieces_.back().text.append(n, c);
    }
    i += n;
  }
  // Without all three fields, both pattern_ and pieces_ become those of dd/MM/yyyy; "MM/yyyy", for
  // instance, has no day.
  if (!(day && month && year)) {
    *this = ShortDateFormat(u"dd/MM/yyyy");
  }
}

std::u16string ShortDateFormat::Format(const CivilDate& date) const {
  std::u16string out;
  for (const Piece& p : pieces_) {
    switch (p.part) {
      case Part::kDay: AppendNumber(&out, date.day, p.width); break;
      case Part::kMonth: AppendNumber(&out, date.month, p.width); break;
      case Part::kYear: AppendNumber(&out, p.width == 2 ? date.year % 100 : date.year, p.width); break;
      case Part::kSeparator: out += p.text; break;
    }
  }
  return out;
}

bool ShortDateFormat::Parse(const std::u16string& text, int this_year, CivilDate* date) const {
  CivilDate d;
  bool two_digit_year = false;
  size_t at = 0;
  for (const Piece& p : pieces_) {
    if (p.part == Part::kSeparator) {
      if (text.compare(at, p.text.size(), p.text) != 0) return false;
      at += p.text.size();
      continue;
    }
    // Day and month take one or two digits, the year two or four, whatever the pattern's width.
    size_t digits = 0;
    int value = 0;
    const size_t most = p.part == Part::kYear ? 4 : 2;
    // Digits are taken greedily up to the cap, so "12032013" under "ddMMyyyy" reads day 12, month
    // 03 and year 2013.
    while (at + digits < text.size() && digits < most && text[at + digits] >= u'0' && text[at + digits] <= u'9') {
      value = value * 10 + (text[at + digits] - u'0');
      ++digits;
    }
    if (digits == 0) return false;
    at += digits;
    switch (p.part) {
      case Part::kDay: d.day = value; break;
      case Part::kMonth: d.month = value; break;
      case Part::kYear:
        if (digits != 2 && digits != 4) return false;
        d.year = value;
        two_digit_year = digits == 2;
        break;
      case Part::kSeparator: break;
    }
  }
  if (at != text.size()) return false;
  if (two_digit_year) {
    // Within fifty years of this year, either way.
    d.year += (this_year / 100) * 100;
    while (d.year <= this_year - 50) d.year += 100;
    while (d.year > this_year + 50) d.year -= 100;
  }
  if (!IsValidDate(d)) return false;
  *date = d;
  return true;
}

}  // namespace window
