// A data block of a table (.DB) or of a secondary index's X file: a 6-byte header (next block,
// previous block, offset of the last record) and the records packed after it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/status.h"

namespace px {

namespace blk {
constexpr int kNext = 0;        // u16: next block in the chain, 0 at the end
constexpr int kPrev = 2;        // u16: previous block, 0 at the start
constexpr int kLastOffset = 4;  // s16: (records - 1) * record size; -record size when empty
constexpr int kHeader = 6;
}  // namespace blk

// The records of one data block.
struct DataBlock {
  uint16_t number = 0;
  uint16_t next = 0;
  uint16_t prev = 0;
  int count = 0;
  std::string data;  // count * record size bytes
  const char* record(int i, uint16_t record_size) const { return data.data() + size_t(i) * record_size; }
};

// The header fields of a block, checked: the record count fits the block.
struct DataBlockHead {
  uint16_t next = 0;
  uint16_t prev = 0;
  int count = 0;
};

// Records a block of `block_size` bytes holds.
inline int BlockCapacity(uint32_t block_size, uint16_t record_size) {
  return record_size == 0 ? 0 : int((block_size - blk::kHeader) / record_size);
}

// The two links of block `number` alone (a block on the free list, whose other header bytes the
// original engine leaves as they were). Fails when the bytes are cut short.
Status DecodeDataBlockLinks(const char* bytes, size_t got, uint16_t number, const std::string& where,
                            uint16_t* next, uint16_t* prev);
// Decodes the header of block `number` from the `got` bytes read of it. `where` names the file.
// Fails when the bytes are cut short or the record count does not fit the block.
Status DecodeDataBlockHead(const char* bytes, size_t got, uint16_t number, uint32_t block_size,
                           uint16_t record_size, const std::string& where, DataBlockHead* out);
// The whole block: header and records (the bytes must hold every counted record).
Status DecodeDataBlock(const std::string& bytes, size_t got, uint16_t number, uint32_t block_size,
                       uint16_t record_size, const std::string& where, DataBlock* out);
// The block's bytes as they go to the file (unused space zeroed).
std::string EncodeDataBlock(const DataBlock& block, uint32_t block_size, uint16_t record_size);

}  // namespace px
