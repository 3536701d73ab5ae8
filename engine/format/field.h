// Field types of the format and their sizes in a record.
#pragma once

#include <cstdint>
#include <string>

namespace px {

enum class FieldType : uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBinary = 0x0D,
  kFormattedMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoIncrement = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

// Known type code?
bool IsKnownFieldType(uint8_t code);
// Memo, binary, formatted memo, OLE or graphic: the value lives in the record leader or the .MB.
bool IsBlobType(FieldType t);
// The format's letter for the type ("A", "N", "$", "+", ...).
const char* FieldTypeLetter(FieldType t);
// A readable name ("Alpha", "Memo", ...).
const char* FieldTypeName(FieldType t);

struct Field {
  std::string name;   // bytes as stored, in the table's code page
  FieldType type = FieldType::kAlpha;
  uint8_t size = 0;   // size byte of the field-info array (BCD: decimal places)
  uint16_t offset = 0;  // offset in the record
  uint16_t length = 0;  // bytes in the record (BCD: 17)
  uint16_t id = 0;      // persistent field id (levels 4 and later)

  // Leader bytes of a blob field (length - 10).
  int leader() const { return int(length) - 10; }
};

// Bytes a field of this type and size byte takes in a record; 0 for an invalid combination.
int FieldLength(FieldType type, uint8_t size);

// A field as a table definition names it: name, type and size byte.
inline Field MakeField(std::string name, FieldType type, int size) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.size = uint8_t(size);
  return f;
}

}  // namespace px
