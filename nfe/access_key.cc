/*
 * Validates NF-e access keys. AccessKeyCheckDigit computes the modulo-11 digit, and
 * AccessKeyCheckDigitHolds tests only the length, the digits and that digit. AccessKeyProblem
 * splits a 44-digit key into its fields, then tests the check digit, the state code and the month
 * in that order, reporting the first that fails.
 */
#include "nfe/access_key.h"

namespace nfe {

namespace {

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Callers pass at most nine digits that AllDigits has already accepted, so the int64_t cannot
// overflow.
int64_t Number(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// The IBGE codes of the 27 federative units.
bool IsStateCode(int code) {
  switch (code) {
    case 11: case 12: case 13: case 14: case 15: case 16: case 17:
    case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29:
    case 31: case 32: case 33: case 35:
    case 41: case 42: case 43:
    case 50: case 51: case 52: case 53:
      return true;
    default:
      return false;
  }
}

}  // namespace

char AccessKeyCheckDigit(std::string_view first43) {
  int sum = 0, weight = 2;
  // Weights run 2, 3, …, 9, 2, … from the rightmost digit leftward. For "12" the sum is 2*2 + 1*3
  // = 7, and 11 - 7 gives '4'.
  for (size_t i = first43.size(); i-- > 0;) {
    sum += (first43[i] - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int r = sum % 11;
  // A remainder of 0 or 1 maps to '0', so the result is always a single digit from '0' to '9'.
  return char('0' + (r < 2 ? 0 : 11 - r));
}

bool AccessKeyCheckDigitHolds(std::string_view key) {
  return key.size() == kAccessKeyDigits && AllDigits(key) &&
         AccessKeyCheckDigit(key.substr(0, kAccessKeyDigits - 1)) == key.back();
}

std::string AccessKeyProblem(std::string_view key, AccessKeyParts* parts) {
  if (key.size() != kAccessKeyDigits || !AllDigits(key))
    return "is not an access key (" + std::to_string(kAccessKeyDigits) + " digits)";
  AccessKeyParts p;
  p.state = int(Number(key.substr(0, 2)));
  p.year = 2000 + int(Number(key.substr(2, 2)));
  p.month = int(Number(key.substr(4, 2)));
  p.cnpj = std::string(key.substr(6, 14));
  p.model = int(Number(key.substr(20, 2)));
  p.series = int(Number(key.substr(22, 3)));
  p.number = Number(key.substr(25, 9));
  // The fields are filled before any content test, so a caller gets them even when the check
  // digit, state or month then fails.
  if (parts) *parts = p;
  const char expected = AccessKeyCheckDigit(key.substr(0, kAccessKeyDigits - 1));
  if (expected != key.back())
    return std::string("has check digit ") + key.back() + ", the other 43 digits give " + expected;
  if (!IsStateCode(p.state)) return "has state code " + std::string(key.substr(0, 2)) + ", which no state has";
  if (p.month < 1 || p.month > 12) return "has month " + std::string(key.substr(4, 2)) + " in its year-month";
  return "";
}

}  // namespace nfe
