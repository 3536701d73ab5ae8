// The memo/BLOB file (.MB): 4 KiB blocks; block 0 is the header with the modification counter
// and the free-space table; type-2 allocations hold one value each, type-3 blocks hold up to 64
// small values in 16-byte chunks, type-4 runs are free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/record.h"
#include "engine/status.h"

namespace px {

namespace mb {
constexpr uint32_t kBlockSize = 4096;
constexpr uint8_t kHeaderBlock = 0;
constexpr uint8_t kSingleBlob = 2;
constexpr uint8_t kSubAllocated = 3;
constexpr uint8_t kFree = 4;
constexpr int kCounterOffset = 0x03;
constexpr int kSubAllocThresholdOffset = 0x13;
constexpr int kFreeTableCapacityOffset = 0x29;
constexpr int kFreeTableOffset = 0x38;
constexpr int kFreeTableCapacity = 0x02A1;
constexpr int kSingleBlobHeader = 9;
constexpr int kSlotTable = 0x0C;
constexpr int kSlots = 64;
constexpr int kChunk = 16;
constexpr int kFirstChunk = 21;  // data chunks 21..255
constexpr int kLastChunk = 255;
constexpr int kChunksPerBlock = kLastChunk - kFirstChunk + 1;  // 235
constexpr uint32_t kSubAllocMax = 2048;  // larger values get blocks of their own
// Free-space table entry kinds: a sub-allocated block with free chunks, a free run.
constexpr uint8_t kEntrySubAllocated = 2;
constexpr uint8_t kEntryFreeRun = 3;
}  // namespace mb

// Transforms MB bytes of an encrypted table; nullptr for a plain file.
class BlockCipher;

class BlobStore {
 public:
  // `cipher` (nullptr for a plain file) transforms the whole file, header included.
  Status Open(const std::string& path, bool writable, const BlockCipher* cipher = nullptr);
  Status Create(const std::string& path, const BlockCipher* cipher = nullptr);
  void Close() { file_.Close(); }
  // Reads the header and the file length again (another process may have written).
  Status Refresh();
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }

  // Reads the whole value that `ref` points at. `where` names the record and field for errors.
  Status Read(const BlobRef& ref, const std::string& where, std::string* out) const;
  // Stores a value of at least one byte and fills in ref (address, length, mod number).
  Status Store(const std::string& value, BlobRef* ref);
  // Frees the space of a value stored in the file.
  Status Release(const BlobRef& ref);
  // Writes the header (counter, free-space table) when Store or Release changed it. The table
  // calls it once per operation, after the blobs and before its own header; the free-space table
  // is only a hint (every use of an entry checks the blocks it names), so the header may lag.
  Status Flush();

  // Every allocation reachable from the header walk (for checks): offset, type, 4K blocks.
  struct Allocation { uint32_t offset; uint8_t type; uint32_t blocks; };
  Status ListAllocations(std::vector<Allocation>* out) const;
  uint16_t counter() const;

  struct FreeEntry { uint32_t offset; uint8_t kind; uint16_t amount; };
  const std::vector<FreeEntry>& free_entries() const { return free_; }

 private:
  Status ParseHeader();
  Status WriteHeader();
  Status ReadBlock(uint32_t offset, std::string* block) const;
  Status WriteBytes(uint32_t offset, const std::string& bytes);
  Status StoreSmall(const std::string& value, uint16_t mod, BlobRef* ref);
  Status AllocateRun(uint32_t blocks, uint32_t* offset);
  void AddFreeRun(uint32_t offset, uint32_t blocks);
  Status Corrupt(const std::string& what) const;

  File file_;
  const BlockCipher* cipher_ = nullptr;
  std::string header_;      // block 0, decrypted
  uint64_t file_size_ = 0;
  uint32_t blocks_ = 0;     // 4 KiB blocks, counting a partial last one
  std::vector<FreeEntry> free_;
  bool header_dirty_ = false;
  size_t header_entries_on_disk_ = mb::kFreeTableCapacity;  // free-table entries the file holds
};

}  // namespace px
