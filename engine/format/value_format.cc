/*
 * Turns decoded field values into the dump's text forms. FormatScalar picks a form by field type
 * and calls the helpers below, and FormatTimestamp splits a millisecond count into a day and a
 * time of day before reusing FormatDate and FormatTime. None of them keeps state; Fnv1a64 hashes
 * bytes on its own.
 */
#include "engine/format/value_format.h"

#include <cmath>
#include <cstdio>

namespace px {

std::string EscapeText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FormatDate(int64_t day_number) {
  int y, m, d;
  CivilFromDayNumber(day_number, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Hours are not wrapped at 24: 3723004 ms prints 01:02:03.004, and 90000000 ms prints
// 25:00:00.000.
std::string FormatTime(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
  return buf;
}

std::string FormatTimestamp(double ms) {
  const double day_ms = 86400000.0;
  int64_t total = int64_t(std::llround(ms));
  // For -1 ms, / and % truncate toward zero, giving day 0 and rest -1; the step below turns that
  // into day -1 at 23:59:59.999.
  int64_t day = total / int64_t(day_ms);
  int64_t rest = total % int64_t(day_ms);
  // Days before day 0 count back from midnight: the time of day is what is left after the day
  // is rounded down, never a negative time.
  if (rest < 0) {
    rest += int64_t(day_ms);
    --day;
  }
  return FormatDate(day) + " " + FormatTime(rest);
}

std::string FormatBcd(const std::string& b, int decimals) {
  if (b.size() != 17) return "?";
  // A clear top bit in the first byte marks a negative value, whose digit bytes are stored
  // complemented, so each is inverted before its two nibbles are read; the 16 digit bytes give 32
  // digits, most significant first.
  const bool negative = (uint8_t(b[0]) & 0x80) == 0;
  std::string digits;
  for (int i = 1; i < 17; ++i) {
    uint8_t v = uint8_t(b[size_t(i)]);
    if (negative) v = uint8_t(~v);
    for (int nib : {v >> 4, v & 0xF}) digits += nib <= 9 ? char('0' + nib) : '?';
  }
  if (decimals > 32) decimals = 32;
  // The last `decimals` digits are the fraction: with 2, digits 0-29 form the integer part,
  // stripped of leading zeros down to "0", and digits 30-31 follow the point.
  std::string ip = digits.substr(0, size_t(32 - decimals));
  std::string fp = digits.substr(size_t(32 - decimals));
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  std::string out = negative ? "-" : "";
  out += ip;
  if (decimals > 0) out += "." + fp;
  return out;
}

std::string HexBytes(const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string FormatScalar(const Field& f, const Value& v) {
  if (v.null) return "\\N";
  char buf[64];
  switch (f.type) {
    case FieldType::kAlpha: return EscapeText(v.bytes);
    case FieldType::kBytes: return HexBytes(v.bytes);
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoIncrement: return std::to_string(v.integer);
    case FieldType::kDate: return FormatDate(v.integer);
    case FieldType::kTime: return FormatTime(v.integer);
    case FieldType::kLogical: return v.integer ? "true" : "false";
    case FieldType::kNumber:
    case FieldType::kCurrency:
      std::snprintf(buf, sizeof buf, "%.15g", v.number);
      return buf;
    case FieldType::kTimestamp: return FormatTimestamp(v.number);
    // For BCD fields the field's size is the count of decimal places.
    case FieldType::kBcd: return FormatBcd(v.bytes, f.size);
    default: return EscapeText(v.bytes);
  }
}

uint64_t Fnv1a64(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    // Each byte is XORed in before the multiply, in the FNV-1a order; the multiply wraps modulo
    // 2^64.
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace px
