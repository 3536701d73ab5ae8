// The system's short date format as a pattern of day, month and year fields between separators
// ("dd/MM/yyyy", "M/d/yy", "yyyy-MM-dd"), the letters both toolkits use for it: d or dd, M or
// MM, yy or yyyy. Cells show dates in it, and typed dates are read in it, with four-digit
// years also taken where the pattern has two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace window {

struct CivilDate {
  int year = 0, month = 0, day = 0;
};

class ShortDateFormat {
 public:
  // A pattern without day, month and year (the C locale has no numeric one) reads as the
  // day-month-year order of the tables' users, "dd/MM/yyyy".
  explicit ShortDateFormat(std::u16string pattern = u"dd/MM/yyyy");
  const std::u16string& pattern() const { return pattern_; }

  std::u16string Format(const CivilDate& date) const;
  // False when the text is not a date in this format. Two-digit years fall within fifty years
  // of `this_year`.
  bool Parse(const std::u16string& text, int this_year, CivilDate* date) const;

 private:
  enum class Part : uint8_t { kDay, kMonth, kYear, kSeparator };
  struct Piece {
    Part part;
    int width;             // 1 or 2 for day and month (at least that many digits), 2 or 4 for years
    std::u16string text;   // the separator's characters
  };
  std::u16string pattern_;
  std::vector<Piece> pieces_;
};

// A day of the proleptic Gregorian calendar from year 1 to 9999.
bool IsValidDate(const CivilDate& date);

}  // namespace window
