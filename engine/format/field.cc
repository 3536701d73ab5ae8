/*
 * Maps the format's one-byte field type codes to letters, readable names and record lengths.
 * IsKnownFieldType accepts exactly the codes FieldType enumerates, so a byte that passes can be
 * cast to FieldType and handed to the other functions, as header parsing does before asking
 * FieldLength for the field's size.
 */
#include "engine/format/field.h"

namespace px {

bool IsKnownFieldType(uint8_t code) {
  switch (code) {
    // The gaps between these codes (0x07, 0x08, 0x0A, 0x0B, 0x11 to 0x13) are rejected.
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x18:
      return true;
    default:
      return false;
  }
}

bool IsBlobType(FieldType t) {
  return t == FieldType::kMemo || t == FieldType::kBinary || t == FieldType::kFormattedMemo ||
         t == FieldType::kOle || t == FieldType::kGraphic;
}

const char* FieldTypeLetter(FieldType t) {
  switch (t) {
    case FieldType::kAlpha: return "A";
    case FieldType::kDate: return "D";
    case FieldType::kShort: return "S";
    case FieldType::kLong: return "I";
    case FieldType::kCurrency: return "$";
    case FieldType::kNumber: return "N";
    case FieldType::kLogical: return "L";
    case FieldType::kMemo: return "M";
    case FieldType::kBinary: return "B";
    case FieldType::kFormattedMemo: return "F";
    case FieldType::kOle: return "O";
    case FieldType::kGraphic: return "G";
    case FieldType::kTime: return "T";
    case FieldType::kTimestamp: return "@";
    case FieldType::kAutoIncrement: return "+";
    case FieldType::kBcd: return "#";
    case FieldType::kBytes: return "Y";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "?";
}

const char* FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kAlpha: return "Alpha";
    case FieldType::kDate: return "Date";
    case FieldType::kShort: return "Short";
    case FieldType::kLong: return "Long";
    case FieldType::kCurrency: return "Money";
    case FieldType::kNumber: return "Number";
    case FieldType::kLogical: return "Logical";
    case FieldType::kMemo: return "Memo";
    case FieldType::kBinary: return "Binary";
    case FieldType::kFormattedMemo: return "Formatted memo";
    case FieldType::kOle: return "OLE";
    case FieldType::kGraphic: return "Graphic";
    case FieldType::kTime: return "Time";
    case FieldType::kTimestamp: return "Timestamp";
    case FieldType::kAutoIncrement: return "Autoincrement";
    case FieldType::kBcd: return "BCD";
    case FieldType::kBytes: return "Bytes";
  }
  return "Unknown";
}

// Fixed-width types need their size byte to equal that width; any other value gives 0.
int FieldLength(FieldType type, uint8_t size) {
  switch (type) {
    case FieldType::kAlpha:
    // The size byte is the length itself, so only 0 is invalid.
    case FieldType::kBytes: return size >= 1 ? size : 0;
    case FieldType::kDate:
    case FieldType::kLong:
    case FieldType::kTime:
    case FieldType::kAutoIncrement: return size == 4 ? 4 : 0;
    case FieldType::kShort: return size == 2 ? 2 : 0;
    case FieldType::kCurrency:
    case FieldType::kNumber:
    case FieldType::kTimestamp: return size == 8 ? 8 : 0;
    case FieldType::kLogical: return size == 1 ? 1 : 0;
    // The size byte holds decimal places, 0 to 32, while the record length stays 17.
    case FieldType::kBcd: return size <= 32 ? 17 : 0;
    // Blob fields keep a leader of length - 10 bytes in the record; a memo's leader must be at
    // least one byte, the other blobs may have none.
    case FieldType::kMemo: return size >= 11 ? size : 0;
    case FieldType::kBinary:
    case FieldType::kFormattedMemo:
    case FieldType::kOle:
    case FieldType::kGraphic: return size >= 10 ? size : 0;
  }
  return 0;
}

}  // namespace px
