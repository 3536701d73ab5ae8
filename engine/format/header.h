// The header of a table (.DB) or index (.PX, .Xnn, .Ynn) file: the fixed part at 0x00-0x57,
// the extended part at 0x58-0x77 of level 4 and later data files, and the variable part
// (field info, table name, field names, field ids, sort-order name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/field.h"
#include "engine/status.h"

namespace px {

namespace hdr {
constexpr int kRecordSize = 0x00;
constexpr int kHeaderSize = 0x02;
constexpr int kFileType = 0x04;
constexpr int kBlockKiB = 0x05;
constexpr int kNumRecords = 0x06;
constexpr int kUsedBlocks = 0x0A;
constexpr int kFileBlocks = 0x0C;
constexpr int kFirstBlock = 0x0E;
constexpr int kLastBlock = 0x10;
constexpr int kModifiedFlags1 = 0x14;
constexpr int kIndexFieldNumber = 0x15;
constexpr int kPrimaryIndexWorkspace = 0x16;
constexpr int kIndexRoot = 0x1E;
constexpr int kIndexLevels = 0x20;
constexpr int kNumFields = 0x21;
constexpr int kKeyFields = 0x23;
constexpr int kEncryption1 = 0x25;
constexpr int kSortOrder = 0x29;
constexpr int kModifiedFlags2 = 0x2A;
constexpr int kIndexStamp = 0x2C;
constexpr int kChangeCount = 0x2D;
constexpr int kRestructureStamp = 0x2E;
constexpr int kPrimaryStampCopy = 0x2F;
constexpr int kTableNamePtrPtr = 0x30;
constexpr int kFieldInfoPtr = 0x34;
constexpr int kWriteProtected = 0x38;
constexpr int kFileVersion = 0x39;
constexpr int kMaxBlocks = 0x3A;
constexpr int kUnknown3E = 0x3E;
constexpr int kAutoIncrement = 0x49;
constexpr int kFirstFreeBlock = 0x4D;
constexpr int kRealHeaderSize = 0x51;
constexpr int kUnknown56 = 0x56;
constexpr int kFixedEnd = 0x58;
// Extended part (level >= 4 data and X files).
constexpr int kFileVersion3 = 0x58;
constexpr int kFileVersion4 = 0x5A;
constexpr int kEncryption2 = 0x5C;
constexpr int kUpdateTime = 0x60;
constexpr int kHiFieldId = 0x64;
constexpr int kFieldIdsOffset = 0x66;
constexpr int kIndexNameOffset = 0x68;
constexpr int kCodePage = 0x6A;
constexpr int kUnknown6C = 0x6C;
constexpr int kUnknown6D = 0x6D;
constexpr int kSortNameOffset = 0x6E;
constexpr int kChangeCount4 = 0x70;
constexpr int kExtendedEnd = 0x78;
// 3.x tables and .PX files hold the password checksum at 0x25; later data files at 0x5C,
// with this constant at 0x25.
constexpr uint32_t kExtendedEncryptionMark = 0xFF00FF00u;
}  // namespace hdr

enum FileType : uint8_t {
  kKeyedTable = 0,
  kPrimaryIndexFile = 1,
  kUnkeyedTable = 2,
  kSecondaryDataNonMaintained = 3,
  kSecondaryIndex = 4,
  kSecondaryDataMaintained = 5,
  kCompositeDataNonMaintained = 6,
  kCompositeIndex = 7,
  kCompositeDataMaintained = 8,
};

struct FileHeader {
  std::string raw;  // header bytes as read; unknown bytes are written back unchanged
  std::string path;

  uint16_t record_size = 0;
  uint16_t header_size = 0;
  uint8_t file_type = 0;
  uint8_t block_kib = 0;
  uint32_t num_records = 0;
  uint16_t used_blocks = 0;
  uint16_t file_blocks = 0;
  uint16_t first_block = 0;
  uint16_t last_block = 0;
  uint16_t index_root = 0;
  uint8_t index_levels = 0;
  int16_t num_fields = 0;
  int16_t key_fields = 0;
  uint8_t sort_order = 0;
  uint8_t index_stamp = 0;
  uint8_t change_count = 0;
  uint8_t write_protected = 0;
  uint8_t file_version = 0;
  uint32_t auto_increment = 0;
  uint16_t first_free_block = 0;
  uint32_t password_checksum = 0;  // 0 when not encrypted
  uint16_t code_page = 0;          // 0 when the header has none
  std::string sort_name;           // language driver name, "" when the header has none
  std::string table_name;          // name stored in the header
  std::vector<Field> fields;

  uint32_t block_size() const { return uint32_t(block_kib) * 1024u; }
  bool is_data_file() const;     // .DB or X file (has field names)
  bool has_extended() const;     // extended part at 0x58-0x77
  bool encrypted() const { return password_checksum != 0; }
  // "3.0", "3.5", "4", "5", "7".
  std::string LevelName() const;
  uint64_t BlockOffset(uint32_t block) const {
    return uint64_t(header_size) + uint64_t(block - 1) * block_size();
  }

  // Parses `bytes` (the first bytes of the file, at least the whole header when the file has
  // it). `file_size` is the length of the file. Errors name `path`.
  static Status Parse(std::string bytes, uint64_t file_size, const std::string& path,
                      FileHeader* out);
  // Copies the counters above back into `raw` (record count, block counters, root, levels,
  // stamps, auto-increment, free-list head).
  void StoreCounters();
};

// Advances a change counter by one step: counters run 1..255 and wrap from 255 to 1.
uint8_t NextChangeCount(uint8_t value);

// Builds the header of a new level-7 data file.
struct NewTableSpec {
  std::string table_name;  // stored name, e.g. "NFeBase_2013.DB"
  std::vector<Field> fields;  // name, type, size
  int key_fields = 0;
  uint8_t block_kib = 2;
  uint8_t sort_order = 0x00;
  std::string sort_name = "ascii";
  uint16_t code_page = 850;
  std::string password;  // empty: not protected
};
Status BuildTableHeader(const NewTableSpec& spec, uint32_t now, FileHeader* out);
// Builds the header of a new, empty .PX for `table`.
Status BuildPrimaryIndexHeader(const FileHeader& table, const std::string& index_name,
                             FileHeader* out);

}  // namespace px
