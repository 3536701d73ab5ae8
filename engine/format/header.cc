/*
 * Reads a table or index file header into FileHeader, writes its counters back, and builds new
 * table and primary-index headers. Parse checks the fixed fields, then walks the variable part in
 * order: type/size pairs, the table-name pointer, field-name pointers (data files only), the table
 * name, the field names, and on extended data headers the field ids and sort-order name reached
 * through stored offsets. The builders write raw bytes in that layout and pass them through Parse,
 * so a built header gets the same checks and the same derived field offsets. StoreCounters changes
 * only counter bytes in raw.
 */
#include "engine/format/header.h"

#include <cstring>

#include "engine/format/cipher.h"
#include "engine/format/coding.h"
#include "engine/port/file.h"

namespace px {

namespace {

constexpr int kNameFieldOld = 79;    // table-name field up to level 5
constexpr int kNameFieldLevel7 = 261;

// Version 12 and later, which LevelName calls level 7, use the longer name field.
int NameFieldLength(uint8_t file_version) {
  return file_version >= 12 ? kNameFieldLevel7 : kNameFieldOld;
}

std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace

// Wraps from 255 to 1, skipping 0: 254 gives 255, 255 gives 1.
uint8_t NextChangeCount(uint8_t value) { return value >= 255 ? 1 : uint8_t(value + 1); }

// Every file type but the three index kinds holds records with named fields.
bool FileHeader::is_data_file() const {
  return file_type != kPrimaryIndexFile && file_type != kSecondaryIndex &&
         file_type != kCompositeIndex;
}

// Version 5 is the first that LevelName calls level 4.
bool FileHeader::has_extended() const { return is_data_file() && file_version >= 5; }

std::string FileHeader::LevelName() const {
  if (file_version <= 3) return "3.0";
  if (file_version == 4) return "3.5";
  if (file_version <= 9) return "4";
  if (file_version <= 11) return "5";
  return "7";
}

// `bytes` is taken by value because it is trimmed and then moved into raw.
Status FileHeader::Parse(std::string bytes, uint64_t file_size, const std::string& path,
                         FileHeader* out) {
  auto corrupt = [&](const std::string& what) {
    return Status::Error(kHeaderCorrupt, {what, "File: " + path});
  };
  FileHeader h;
  h.path = path;
  // The fixed part must be present before any fixed field is read.
  if (bytes.size() < size_t(hdr::kFixedEnd))
    return corrupt("The file is " + std::to_string(bytes.size()) +
                   " bytes long, shorter than a header.");
  const char* b = bytes.data();
  h.record_size = GetU16(b + hdr::kRecordSize);
  h.header_size = GetU16(b + hdr::kHeaderSize);
  h.file_type = uint8_t(b[hdr::kFileType]);
  h.block_kib = uint8_t(b[hdr::kBlockKiB]);
  h.num_records = GetU32(b + hdr::kNumRecords);
  h.used_blocks = GetU16(b + hdr::kUsedBlocks);
  h.file_blocks = GetU16(b + hdr::kFileBlocks);
  h.first_block = GetU16(b + hdr::kFirstBlock);
  h.last_block = GetU16(b + hdr::kLastBlock);
  h.index_root = GetU16(b + hdr::kIndexRoot);
  h.index_levels = uint8_t(b[hdr::kIndexLevels]);
  h.num_fields = GetS16(b + hdr::kNumFields);
  h.key_fields = GetS16(b + hdr::kKeyFields);
  h.sort_order = uint8_t(b[hdr::kSortOrder]);
  h.index_stamp = uint8_t(b[hdr::kIndexStamp]);
  h.change_count = uint8_t(b[hdr::kChangeCount]);
  h.write_protected = uint8_t(b[hdr::kWriteProtected]);
  h.file_version = uint8_t(b[hdr::kFileVersion]);
  h.auto_increment = GetU32(b + hdr::kAutoIncrement);
  h.first_free_block = GetU16(b + hdr::kFirstFreeBlock);

  if (h.file_type > kCompositeDataMaintained)
    return corrupt("Unknown file type " + std::to_string(h.file_type) + " at offset 0x04.");
  if (h.block_kib < 1 || h.block_kib > 32)
    return corrupt("Block size code " + std::to_string(h.block_kib) +
                   " at offset 0x05 is outside 1 to 32.");
  if (h.file_version < 3 || h.file_version > 15)
    return corrupt("File version " + std::to_string(h.file_version) +
                   " at offset 0x39 is outside 3 to 15.");
  if (h.record_size == 0) return corrupt("Record size at offset 0x00 is 0.");
  if (h.header_size < hdr::kFixedEnd)
    return corrupt("Header size " + std::to_string(h.header_size) +
                   " at offset 0x02 is too small.");
  // The file length and the bytes read are checked apart: the file itself may be too short, or the
  // caller may have read too little.
  if (h.header_size > file_size)
    return corrupt("Header size " + std::to_string(h.header_size) + " exceeds the file length " +
                   std::to_string(file_size) + ".");
  if (bytes.size() < h.header_size)
    return corrupt("The header is cut short.");
  // After the trim every later offset is bounded by hs and raw holds exactly the header.
  bytes.resize(h.header_size);
  b = bytes.data();
  // The counts are signed words in the structure; an absurd one is reported as the file holds it.
  if (h.num_fields <= 0 || h.num_fields > 255)
    return corrupt("Field count " + std::to_string(GetU16(b + hdr::kNumFields)) + " at offset 0x21 is invalid.");
  if (h.key_fields < 0 || h.key_fields > h.num_fields)
    return corrupt("Key field count " + std::to_string(GetU16(b + hdr::kKeyFields)) +
                   " at offset 0x23 is invalid.");
  // A block must hold its 6-byte header and one record; 1 KiB blocks allow records up to 1018
  // bytes.
  if (uint32_t(h.record_size) + 6 > h.block_size())
    return corrupt("Record size " + std::to_string(h.record_size) + " does not fit a block of " +
                   std::to_string(h.block_size()) + " bytes.");

  const size_t hs = h.header_size;
  // The type/size pairs start after the extended area when the header has one.
  size_t p = h.has_extended() ? hdr::kExtendedEnd : hdr::kFixedEnd;
  const size_t n = size_t(h.num_fields);
  if (p + 2 * n > hs) return corrupt("The field list runs past the header.");
  uint32_t total = 0;
  h.fields.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t code = uint8_t(b[p + 2 * i]);
    uint8_t size = uint8_t(b[p + 2 * i + 1]);
    if (!IsKnownFieldType(code))
      return corrupt("Field " + std::to_string(i + 1) + " has unknown type code " + Hex(code) +
                     " at offset " + Hex(unsigned(p + 2 * i)) + ".");
    Field& f = h.fields[i];
    f.type = FieldType(code);
    f.size = size;
    int len = FieldLength(f.type, size);
    if (len == 0)
      return corrupt("Field " + std::to_string(i + 1) + " of type " + FieldTypeLetter(f.type) +
                     " has invalid size " + std::to_string(size) + ".");
    // Offsets accumulate in field order, so each field starts where the previous one ended.
    f.offset = uint16_t(total);
    f.length = uint16_t(len);
    f.id = uint16_t(i + 1);
    total += uint32_t(len);
  }
  // Index records carry 6 bytes beyond their key fields: keys of 4 and 8 bytes need a record size
  // of 18.
  const uint32_t expected = h.is_data_file() ? total : total + 6;
  if (expected != h.record_size)
    return corrupt("Record size " + std::to_string(h.record_size) +
                   " does not match the fields, which need " + std::to_string(expected) + ".");
  p += 2 * n;
  p += 4;  // table-name pointer
  if (h.is_data_file()) p += 4 * n;  // field-name pointers
  const size_t name_len = size_t(NameFieldLength(h.file_version));
  // An index header ending here leaves table_name empty; nothing after this point is read for
  // index files.
  if (p + name_len > hs) {
    // Paradox 3.0 index files may end right after the name field.
    if (h.is_data_file()) return corrupt("The table name runs past the header.");
  } else {
    h.table_name = std::string(b + p, strnlen(b + p, name_len));
  }
  p += name_len;
  if (h.is_data_file()) {
    for (size_t i = 0; i < n; ++i) {
      if (p >= hs) return corrupt("The field names run past the header.");
      // The search stops at hs, and a name that reaches hs without a zero byte is rejected next.
      size_t len = strnlen(b + p, hs - p);
      if (p + len >= hs) return corrupt("Field name " + std::to_string(i + 1) + " is not ended.");
      h.fields[i].name.assign(b + p, len);
      p += len + 1;
    }
  }
  if (h.has_extended()) {
    // The stored ids and sort-name offsets count from the end of the fixed part, not from the
    // file's start.
    size_t ids = hdr::kFixedEnd + GetU16(b + hdr::kFieldIdsOffset);
    if (ids + 2 * n > hs) return corrupt("The field-number array at offset 0x66 is outside the header.");
    for (size_t i = 0; i < n; ++i) h.fields[i].id = GetU16(b + ids + 2 * i);
    size_t sn = hdr::kFixedEnd + GetU16(b + hdr::kSortNameOffset);
    if (sn >= hs) return corrupt("The sort-order name at offset 0x6E is outside the header.");
    size_t len = strnlen(b + sn, hs - sn);
    if (sn + len >= hs) return corrupt("The sort-order name is not ended.");
    h.sort_name.assign(b + sn, len);
    h.code_page = GetU16(b + hdr::kCodePage);
    uint32_t mark = GetU32(b + hdr::kEncryption1);
    h.password_checksum = GetU32(b + hdr::kEncryption2);
    // A nonzero first encryption word other than the extended mark is taken as the checksum when
    // the second word is zero.
    if (mark != hdr::kExtendedEncryptionMark && mark != 0 && h.password_checksum == 0)
      h.password_checksum = mark;
  } else {
    h.password_checksum = GetU32(b + hdr::kEncryption1);
  }
  h.raw = std::move(bytes);
  *out = std::move(h);
  return Status::OK();
}

// The maximum-blocks word is kept equal to file_blocks; raw must already hold a parsed header.
void FileHeader::StoreCounters() {
  char* b = raw.data();
  PutU32(b + hdr::kNumRecords, num_records);
  PutU16(b + hdr::kUsedBlocks, used_blocks);
  PutU16(b + hdr::kFileBlocks, file_blocks);
  PutU16(b + hdr::kFirstBlock, first_block);
  PutU16(b + hdr::kLastBlock, last_block);
  PutU16(b + hdr::kMaxBlocks, file_blocks);
  PutU16(b + hdr::kIndexRoot, index_root);
  b[hdr::kIndexLevels] = char(index_levels);
  b[hdr::kIndexStamp] = char(index_stamp);
  b[hdr::kChangeCount] = char(change_count);
  PutU32(b + hdr::kAutoIncrement, auto_increment);
  PutU16(b + hdr::kFirstFreeBlock, first_free_block);
}

// Builds a level-7 header (version 12) with the extended area, then checks it by parsing it back.
Status BuildTableHeader(const NewTableSpec& spec, uint32_t now, FileHeader* out) {
  auto invalid = [](const std::string& what) {
    return Status::Error(kInvalidParameter, {what});
  };
  const size_t n = spec.fields.size();
  if (n == 0 || n > 255) return invalid("A table needs 1 to 255 fields.");
  if (spec.key_fields < 0 || size_t(spec.key_fields) > n)
    return invalid("The key field count exceeds the fields.");
  if (spec.block_kib != 1 && spec.block_kib != 2 && spec.block_kib != 4 &&
      spec.block_kib != 8 && spec.block_kib != 16 && spec.block_kib != 32)
    return invalid("Block size must be 1, 2, 4, 8, 16 or 32 KiB.");
  FileHeader h;
  h.fields = spec.fields;
  uint32_t total = 0;
  size_t names = 0;
  for (size_t i = 0; i < n; ++i) {
    Field& f = h.fields[i];
    if (f.name.empty() || f.name.size() > 25)
      return invalid("Field " + std::to_string(i + 1) + " needs a name of 1 to 25 bytes.");
    // Names are compared without regard to case, so "Name" and "NAME" collide.
    for (size_t j = 0; j < i; ++j)
      if (EqualsIgnoreCase(h.fields[j].name, f.name))
        return invalid("Field name " + f.name + " is used twice.");
    int len = FieldLength(f.type, f.size);
    if (len == 0) return invalid("Field " + f.name + " has an invalid size.");
    if (IsBlobType(f.type) && i < size_t(spec.key_fields))
      return invalid("Blob field " + f.name + " cannot be a key field.");
    f.offset = uint16_t(total);
    f.length = uint16_t(len);
    f.id = uint16_t(i + 1);
    total += uint32_t(len);
    names += f.name.size() + 1;
  }
  // The record plus the 6-byte block header must fit one block: 2 KiB allows records up to 2042
  // bytes.
  const uint32_t block_size = uint32_t(spec.block_kib) * 1024u;
  if (total + 6 > block_size) return Status::Error(kRecordTooBig, {"Record of " + std::to_string(total) + " bytes."});
  const size_t T = kNameFieldLevel7;
  const size_t S = spec.sort_name.size() + 1;
  // Each field takes 8 bytes: its type/size pair, a 4-byte name pointer and a 2-byte id; names and
  // the sort name include their ending zero.
  const size_t real = 0x7C + 8 * n + T + names + S;
  // Rounded up to a multiple of 2048: a real size of 2100 gives 4096.
  const size_t header_size = (real + 2047) / 2048 * 2048;
  std::string raw(header_size, '\0');
  char* b = raw.data();
  PutU16(b + hdr::kRecordSize, uint16_t(total));
  PutU16(b + hdr::kHeaderSize, uint16_t(header_size));
  // One key field or more makes the table keyed.
  b[hdr::kFileType] = char(spec.key_fields > 0 ? kKeyedTable : kUnkeyedTable);
  b[hdr::kBlockKiB] = char(spec.block_kib);
  PutU16(b + 0x12, 4);
  // Run-time pointers: the original engine leaves values from memory here; any value serves.
  const uint32_t field_info_ptr = 0x0F2A0000u;
  if (spec.key_fields > 0) PutU32(b + hdr::kPrimaryIndexWorkspace, 0x0F2B0000u);
  PutU32(b + hdr::kFieldInfoPtr, field_info_ptr);
  PutU32(b + hdr::kTableNamePtrPtr, field_info_ptr + uint32_t(2 * n));
  PutU16(b + hdr::kNumFields, uint16_t(n));
  PutU16(b + hdr::kKeyFields, uint16_t(spec.key_fields));
  PutU32(b + hdr::kEncryption1, hdr::kExtendedEncryptionMark);
  b[hdr::kSortOrder] = char(spec.sort_order);
  b[hdr::kChangeCount] = 1;
  b[hdr::kRestructureStamp] = 1;
  b[hdr::kFileVersion] = 12;
  b[hdr::kUnknown3E] = 0x1F;
  b[hdr::kUnknown3E + 1] = 0x0F;
  PutU16(b + hdr::kRealHeaderSize, uint16_t(real));
  b[hdr::kUnknown56] = 0x20;
  PutU16(b + hdr::kFileVersion3, 0x010C);
  PutU16(b + hdr::kFileVersion4, 0x010C);
  PutU32(b + hdr::kUpdateTime, now);
  // A password sets the checksum word and clears the two bytes an unprotected table holds.
  if (!spec.password.empty()) {
    // The stored code; protected tables carry 00 00 where others have 1F 0F.
    PutU32(b + hdr::kEncryption2, PasswordChecksum(spec.password));
    b[hdr::kUnknown3E] = 0;
    b[hdr::kUnknown3E + 1] = 0;
  }
  PutU16(b + hdr::kHiFieldId, uint16_t(n + 1));
  // Both offsets count from the end of the fixed part, as Parse reads them; the sort name follows
  // the 2n bytes of field ids.
  PutU16(b + hdr::kFieldIdsOffset, uint16_t(0x24 + 6 * n + T + names));
  PutU16(b + hdr::kCodePage, spec.code_page);
  b[hdr::kUnknown6C] = 1;
  b[hdr::kUnknown6D] = 1;
  PutU16(b + hdr::kSortNameOffset, uint16_t(0x24 + 8 * n + T + names));
  PutU16(b + hdr::kChangeCount4, 1);
  size_t p = hdr::kExtendedEnd;
  for (const Field& f : h.fields) {
    b[p++] = char(f.type);
    b[p++] = char(f.size);
  }
  p += 4 + 4 * n;
  // The name is cut to T - 1 bytes so a zero always ends it.
  std::memcpy(b + p, spec.table_name.data(), std::min(spec.table_name.size(), T - 1));
  p += T;
  for (const Field& f : h.fields) {
    std::memcpy(b + p, f.name.data(), f.name.size());
    p += f.name.size() + 1;
  }
  for (size_t i = 0; i < n; ++i) {
    PutU16(b + p, uint16_t(i + 1));
    p += 2;
  }
  std::memcpy(b + p, spec.sort_name.data(), spec.sort_name.size());
  // The header size also serves as the file length, and the table name as the path in error
  // messages.
  return FileHeader::Parse(std::move(raw), header_size, spec.table_name, out);
}

// The key is the table's first key_fields fields, so the record size is their lengths plus the 6
// bytes Parse expects of index records.
Status BuildPrimaryIndexHeader(const FileHeader& table, const std::string& index_name,
                             FileHeader* out) {
  const size_t n = size_t(table.key_fields);
  const size_t T = size_t(NameFieldLength(table.file_version));
  uint32_t key_size = 0;
  for (size_t i = 0; i < n; ++i) key_size += table.fields[i].length;
  const size_t real = hdr::kFixedEnd + 2 * n + 4 + T;
  // Version 3 headers keep their real size; later ones round up to 2048 like table headers.
  const size_t header_size = table.file_version <= 3 ? real : (real + 2047) / 2048 * 2048;
  std::string raw(header_size, '\0');
  char* b = raw.data();
  PutU16(b + hdr::kRecordSize, uint16_t(key_size + 6));
  PutU16(b + hdr::kHeaderSize, uint16_t(header_size));
  b[hdr::kFileType] = char(kPrimaryIndexFile);
  b[hdr::kBlockKiB] = char(table.block_kib);
  PutU16(b + 0x12, 4);
  PutU16(b + hdr::kIndexRoot, 1);
  PutU16(b + hdr::kNumFields, uint16_t(n));
  b[hdr::kSortOrder] = char(table.sort_order);
  // The index stamp records the table's change count at the time the index is made.
  b[hdr::kIndexStamp] = char(table.change_count);
  b[hdr::kFileVersion] = char(table.file_version);
  PutU32(b + hdr::kAutoIncrement, 1);
  if (table.file_version > 3) PutU16(b + hdr::kRealHeaderSize, uint16_t(real));
  size_t p = hdr::kFixedEnd;
  for (size_t i = 0; i < n; ++i) {
    b[p++] = char(table.fields[i].type);
    b[p++] = char(table.fields[i].size);
  }
  p += 4;
  std::memcpy(b + p, index_name.data(), std::min(index_name.size(), T - 1));
  FileHeader h;
  PX_RETURN_IF_ERROR(FileHeader::Parse(std::move(raw), header_size, index_name, &h));
  *out = std::move(h);
  return Status::OK();
}

}  // namespace px
