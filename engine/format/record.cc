/*
 * Converts between a record's raw field bytes and Values. DecodeField and EncodeField dispatch on
 * the field type: numeric types use the sortable integer and double codings, and each blob field
 * ends in a 10-byte reference holding the address, length and modification number. The file also
 * converts between civil dates and day numbers on the proleptic Gregorian calendar, where 1
 * January 0001 is day 1.
 */
#include "engine/format/record.h"

#include <cmath>
#include <cstring>

#include "engine/format/coding.h"

namespace px {

BlobRef ReadBlobRef(const Field& f, const char* record) {
  // The reference is the last 10 bytes of the field. For example, a 30-byte field has its
  // reference at offset + 20, and the 20 bytes before it are the leader.
  const char* p = record + f.offset + f.length - 10;
  BlobRef r;
  r.address = GetU32(p);
  r.length = GetU32(p + 4);
  r.mod = GetU16(p + 8);
  return r;
}

void WriteBlobRef(const Field& f, char* record, const BlobRef& ref) {
  char* p = record + f.offset + f.length - 10;
  PutU32(p, ref.address);
  PutU32(p + 4, ref.length);
  PutU16(p + 8, ref.mod);
}

Value DecodeField(const Field& f, const char* record) {
  const char* p = record + f.offset;
  if (IsBlobType(f.type)) {
    BlobRef ref = ReadBlobRef(f, record);
    // A blob whose reference has length zero is null, whatever the other bytes hold.
    if (ref.length == 0) return Value::Null();
    size_t leader = size_t(f.leader());
    // Only the leader kept in the record is returned, capped at the value's length. For example, a
    // leader of 20 and a length of 5 give 5 bytes.
    return Value::Bytes(std::string(p, std::min<size_t>(leader, ref.length)));
  }
  if (AllZero(p, f.length)) return Value::Null();
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes: {
      size_t len = f.length;
      // Alpha stops at the first NUL, while Bytes trims only trailing NULs and keeps any embedded
      // ones.
      if (f.type == FieldType::kAlpha) len = strnlen(p, f.length);
      else
        while (len > 0 && p[len - 1] == 0) --len;
      return Value::Bytes(std::string(p, len));
    }
    case FieldType::kShort: return Value::Int(DecodeSortableInt(p, 2));
    case FieldType::kLong:
    case FieldType::kAutoIncrement:
    case FieldType::kDate:
    case FieldType::kTime: return Value::Int(DecodeSortableInt(p, 4));
    case FieldType::kLogical: return Value::Int(DecodeSortableInt(p, 1));
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp: return Value::Float(DecodeSortableDouble(p));
    case FieldType::kBcd: return Value::Bytes(std::string(p, 17));
    default: return Value::Null();
  }
}

bool EncodeField(const Field& f, const Value& v, char* record) {
  char* p = record + f.offset;
  if (v.null) {
    std::memset(p, 0, f.length);
    return true;
  }
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      // A value that is too long is refused rather than cut; a shorter one is padded with zeros.
      if (v.bytes.size() > f.length) return false;
      std::memset(p, 0, f.length);
      std::memcpy(p, v.bytes.data(), v.bytes.size());
      return true;
    case FieldType::kShort:
      // Only values within ±32767 are accepted, so -32768 is refused.
      if (v.integer < -32767 || v.integer > 32767) return false;
      EncodeSortableInt(p, 2, v.integer);
      return true;
    case FieldType::kLong:
    case FieldType::kAutoIncrement:
    case FieldType::kDate:
    case FieldType::kTime:
      if (v.integer < -2147483647LL || v.integer > 2147483647LL) return false;
      EncodeSortableInt(p, 4, v.integer);
      return true;
    case FieldType::kLogical:
      // Any non-zero integer is stored as 1.
      EncodeSortableInt(p, 1, v.integer ? 1 : 0);
      return true;
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp:
      if (std::isnan(v.number)) return false;
      EncodeSortableDouble(p, v.number);
      return true;
    case FieldType::kBcd:
      if (v.bytes.size() != 17) return false;
      std::memcpy(p, v.bytes.data(), 17);
      return true;
    default:
      return false;
  }
}

// Civil-calendar conversions on the proleptic Gregorian calendar, counted from 1 March of
// year 0 so that leap days fall at the end of each cycle.
int64_t DayNumber(int year, int month, int day) {
  // Counting January and February as months of the previous year puts the leap day last. For 1
  // January 0001: y = 0, mp = 10, doy = 306, doe = 306, and 306 - 305 gives day 1.
  int64_t y = year - (month <= 2);
  // Subtracting 399 before dividing makes the division round toward minus infinity for negative
  // years.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days_from_0000_03_01 = era * 146097 + doe;
  // 1 January 0001 is 306 days after 1 March 0000 and is day number 1.
  return days_from_0000_03_01 - 305;
}

void CivilFromDayNumber(int64_t day_number, int* year, int* month, int* day) {
  int64_t z = day_number + 305;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Values of mp from 0 to 9 are March to December, and 10 and 11 are January and February, which
  // move back into the following year below.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = int(y + (m <= 2));
  *month = int(m);
  *day = int(d);
}

}  // namespace px
