/*
 * Decodes and encodes data blocks: a 6-byte header of two chain links and a last-record offset,
 * then the packed records. DecodeDataBlockLinks reads only the links, DecodeDataBlockHead adds the
 * check of the stored offset against record and block size, and DecodeDataBlock adds the check
 * that the bytes read hold every counted record before copying them. EncodeDataBlock writes the
 * same layout back as a full zero-padded block.
 */
#include "engine/format/data_block.h"

#include <cstring>

#include "engine/format/coding.h"

namespace px {

namespace {

// Every decoding error carries kFileCorrupt, the message and the file named by `where`.
Status Corrupt(const std::string& what, const std::string& where) {
  return Status::Error(kFileCorrupt, {what, "Table: " + where});
}

}  // namespace

Status DecodeDataBlockLinks(const char* bytes, size_t got, uint16_t number, const std::string& where,
                            uint16_t* next, uint16_t* prev) {
  if (got < size_t(blk::kHeader))
    return Corrupt("Block " + std::to_string(number) + " is cut short by the end of the file.", where);
  *next = GetU16(bytes + blk::kNext);
  *prev = GetU16(bytes + blk::kPrev);
  return Status::OK();
}

Status DecodeDataBlockHead(const char* bytes, size_t got, uint16_t number, uint32_t block_size,
                           uint16_t record_size, const std::string& where, DataBlockHead* out) {
  uint16_t next = 0, prev = 0;
  PX_RETURN_IF_ERROR(DecodeDataBlockLinks(bytes, got, number, where, &next, &prev));
  const int rs = int(record_size);
  const int16_t last = GetS16(bytes + blk::kLastOffset);
  // The stored word is (count - 1) * record size, so it must be a multiple of rs no lower than
  // -rs, and header plus records must fit the block; last >= -rs keeps last + rs non-negative for
  // the remainder. With rs 20 and a 1024-byte block, -20 passes, 40 passes, 1000 fails since 1000
  // + 20 + 6 > 1024.
  if (rs == 0 || last < -rs || (last + rs) % rs != 0 || last + rs + blk::kHeader > int(block_size))
    return Corrupt("Block " + std::to_string(number) + " has an invalid record count (" +
                       std::to_string(last) + " at offset " + std::to_string(blk::kLastOffset) +
                       " of the block).",
                   where);
  out->next = next;
  out->prev = prev;
  // An empty block's -rs gives -1 + 1 = 0 records; 40 with rs 20 gives 3.
  out->count = last / rs + 1;
  return Status::OK();
}

Status DecodeDataBlock(const std::string& bytes, size_t got, uint16_t number, uint32_t block_size,
                       uint16_t record_size, const std::string& where, DataBlock* out) {
  DataBlockHead head;
  PX_RETURN_IF_ERROR(DecodeDataBlockHead(bytes.data(), got, number, block_size, record_size, where, &head));
  const size_t used = size_t(head.count) * record_size;
  // The header can be valid while the file ends before its last record; `got` is what was actually
  // read.
  if (blk::kHeader + used > got)
    return Corrupt("Block " + std::to_string(number) + " is cut short by the end of the file.", where);
  out->number = number;
  out->next = head.next;
  out->prev = head.prev;
  out->count = head.count;
  out->data.assign(bytes.data() + blk::kHeader, used);
  return Status::OK();
}

std::string EncodeDataBlock(const DataBlock& block, uint32_t block_size, uint16_t record_size) {
  std::string buf(block_size, '\0');
  PutU16(buf.data() + blk::kNext, block.next);
  PutU16(buf.data() + blk::kPrev, block.prev);
  // The count of an empty block comes out as -record size, written as the two's complement word.
  PutU16(buf.data() + blk::kLastOffset, uint16_t(int16_t((block.count - 1) * int(record_size))));
  // block.data must hold count * record_size bytes; the rest of the block stays zero from the
  // buffer's fill.
  std::memcpy(buf.data() + blk::kHeader, block.data.data(), size_t(block.count) * record_size);
  return buf;
}

}  // namespace px
