// Field values and their encoding inside a record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/field.h"

namespace px {

class File;

// A blob value as another table's memo file holds it in blocks of its own: a write can copy
// it from there file to file, inside the kernel, instead of from memory (Table::BlobOriginOf).
// The place is good while that table's lock stays held as it was when the origin was taken
// (`hold` expires when it is given up); after that a write reads the value through the origin,
// checked against what the allocation holds then.
struct BlobOrigin {
  std::shared_ptr<const File> file;  // the other table's memo file
  uint32_t allocation = 0;           // where the value's allocation starts in it
  uint32_t length = 0;
  uint16_t mod = 0;                  // the allocation's modification number
  std::string leader;                // the value's first bytes (up to 255)
  uint32_t padding = 0;              // bytes the file holds after the value in its last block
  std::weak_ptr<const void> hold;
  // The value's bytes, where the caller has read them already under the same hold: a write at
  // the end of a memo file then writes them with the value's header instead of copying.
  std::shared_ptr<const std::string> bytes;
  uint64_t body_offset() const;      // where the value's bytes start
};

// One field's value. Which member holds it depends on the field type:
//   integer: Short, Long, Autoincrement, Date (day number, 1 = 1 January 0001),
//            Time (milliseconds since midnight), Logical (0 or 1)
//   number:  Number, Money, Timestamp (milliseconds, day part numbered as for dates)
//   bytes:   Alpha and Bytes (as stored, without the zero padding), BCD (the 17 stored bytes),
//            blobs (the whole value; a graphic with its 8-byte prefix)
struct Value {
  bool null = true;
  int64_t integer = 0;
  double number = 0;
  std::string bytes;
  // Blob fields on modification: keep the value that the record already points to.
  bool keep_blob = false;
  // Blob fields: the value is the one `origin` names (bytes stays empty).
  std::shared_ptr<const BlobOrigin> origin;

  static Value Null() { return Value(); }
  static Value Int(int64_t v) { Value x; x.null = false; x.integer = v; return x; }
  static Value Float(double v) { Value x; x.null = false; x.number = v; return x; }
  static Value Bytes(std::string v) { Value x; x.null = false; x.bytes = std::move(v); return x; }
  static Value KeepBlob() { Value x; x.keep_blob = true; return x; }
  static Value Stored(std::shared_ptr<const BlobOrigin> o) { Value x; x.null = false; x.origin = std::move(o); return x; }
  // A blob value's length, whether held here or named by its origin.
  uint64_t blob_length() const { return origin ? origin->length : bytes.size(); }
};

using Row = std::vector<Value>;

// Where a blob value lives, from the last 10 bytes of its field.
struct BlobRef {
  uint32_t address = 0;  // MB block offset | slot index (0xFF: own block)
  uint32_t length = 0;
  uint16_t mod = 0;
  uint32_t block_offset() const { return address & 0xFFFFFF00u; }
  uint8_t slot() const { return uint8_t(address & 0xFF); }
};

BlobRef ReadBlobRef(const Field& f, const char* record);
void WriteBlobRef(const Field& f, char* record, const BlobRef& ref);

// Decodes a non-blob field; for blob fields it returns the leader bytes (the caller resolves
// the rest through the blob store).
Value DecodeField(const Field& f, const char* record);
// Encodes a non-blob value into the record. Returns false when the value does not fit the
// field (out of range, text too long).
bool EncodeField(const Field& f, const Value& v, char* record);

// Day number (1 = 1 January 0001) from a proleptic Gregorian date, and back.
int64_t DayNumber(int year, int month, int day);
void CivilFromDayNumber(int64_t day_number, int* year, int* month, int* day);

}  // namespace px
