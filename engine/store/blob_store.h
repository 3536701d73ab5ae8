// The memo/BLOB file (.MB): reading values, storing new ones and freeing replaced ones, with
// every structure decoded and checked by engine/format/memo_layout.h before it is used or changed.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/memo_layout.h"
#include "engine/format/record.h"
#include "engine/port/file.h"
#include "engine/status.h"

namespace px {

// Transforms MB bytes of an encrypted table; nullptr for a plain file.
class BlockCipher;

// The value `origin` names, read through its file; its allocation must still hold it (the type,
// length and modification number the origin was taken with). `where` names it for errors.
Status ReadBlobOrigin(const BlobOrigin& origin, const std::string& where, std::string* out);

class BlobStore {
 public:
  // `cipher` (nullptr for a plain file) transforms the whole file, header included.
  Status Open(const std::string& path, bool writable, const BlockCipher* cipher = nullptr);
  Status Create(const std::string& path, const BlockCipher* cipher = nullptr);
  // Opens for reading only a file whose header block does not decode, as a salvage reads it:
  // every value is found through the record that points to it and its allocation's own header,
  // so the file is read as if its header were a new file's (no free space listed; nothing is
  // written). *damage receives why the header was replaced ("" when it decoded and was kept).
  Status OpenRebuildingHeader(const std::string& path, const BlockCipher* cipher, std::string* damage);
  void Close() {
    file_ = std::make_shared<File>();
    header_replaced_ = false;
  }
  // Reads the header and the file length again (another process may have written). What the
  // walk over the allocations found stays; the next allocation at the end walks on from there.
  Status Refresh();
  bool is_open() const { return file_->is_open(); }
  Status Sync() { return file_->Sync(); }
  const std::string& path() const { return file_->path(); }

  // Reads the whole value that `ref` points at. `where` names the record and field for errors.
  // The pointer and length are checked against the file and the allocation before anything is
  // allocated for the value. `stored_mod` (when given) receives the modification number the
  // allocation or slot holds.
  Status Read(const BlobRef& ref, const std::string& where, std::string* out, uint16_t* stored_mod = nullptr) const;
  // As Read, with only the value's first `prefix` bytes (all of it when shorter) in `out`: every
  // check Read makes of the pointer and the allocation is made, and the rest of the body, which
  // the allocation's header has already placed inside the file, is not read.
  Status ReadPrefix(const BlobRef& ref, const std::string& where, size_t prefix, std::string* out,
                    uint16_t* stored_mod = nullptr) const;
  // Stores a value of at least one byte and fills in ref (address, length, mod number). Only
  // the value's blocks are written; the header follows with Flush.
  Status Store(const std::string& value, BlobRef* ref);
  // The origin of the value `ref` points at (see BlobOrigin): when it lies in blocks of its own
  // of a plain file, its allocation's header is read and checked against `ref`, with its first
  // `leader` bytes, in one read. *out stays null (and the result OK) for a value held otherwise
  // or one that does not check (Read then names the fault).
  Status OriginOf(const BlobRef& ref, size_t leader, std::shared_ptr<BlobOrigin>* out) const;
  // Stores the value `origin` names, as Store would store it: its bytes are copied from the
  // origin's file into blocks of its own here (inside the kernel where both files allow), the
  // value's header written here. Where that cannot be (an encrypted file here, a value small
  // enough to share a block, an origin no longer good) the value is read through the origin and
  // stored from memory.
  Status StoreCopy(const BlobOrigin& origin, BlobRef* ref);
  // Frees the space of a value that no record points to any more. A value whose allocation does
  // not agree with `ref` (a damaged header, another type, length or modification number) is
  // left where it is, as space a rebuild can reclaim, and recorded in unfreed(); nothing else in
  // the file is touched and the result is OK. Only I/O errors fail. *freed (when given) tells
  // which of the two happened.
  Status Release(const BlobRef& ref, bool* freed = nullptr);
  // Writes the header (counter, free-space table) when Store or Release changed it; nothing
  // when they did not. The table calls it after storing a row's values and before writing the
  // record that points to them, and again after releasing the values the record replaced.
  Status Flush();
  // The table lock was given up: another process may append before this store's next write,
  // so the next allocation at the end takes the file's size again, and blocks kept from reads
  // and writes are dropped.
  void ForgetSize() {
    size_current_ = false;
    blocks_.clear();
  }
  // A store opened only for reading a table through (a backup copy) reads ahead in large
  // pieces; what it read ahead is dropped at Refresh, when another process may have written.
  void SetReadAhead(bool on) {
    read_ahead_ = on;
    DropReadAhead();
  }

  // A value Release left in place, with why.
  struct UnfreedValue {
    BlobRef ref;
    std::string reason;
  };
  const std::vector<UnfreedValue>& unfreed() const { return unfreed_; }

  // The last allocation of the file when the file ends inside it (a run stopped while it wrote
  // a value): no record points there, since a value is written before its record.
  struct TornTail {
    uint32_t offset = 0;          // where the allocation starts
    uint32_t claimed_blocks = 0;  // what its header claims (0 when the header itself is cut)
    uint64_t bytes_present = 0;   // bytes of it the file held
    bool reclaimed = false;       // the file was cut back to `offset` before the next allocation
  };
  // Walks the allocation headers not walked yet (all of them the first time; after Refresh,
  // what another process appended) and records a torn tail. Store does this itself before the
  // first allocation at the end of the file; a check may call it to look without writing.
  Status WalkToEnd();
  const std::optional<TornTail>& torn_tail() const { return torn_tail_; }

  // Every allocation from block 1 to the end of the file (for checks): offset, type, 4K blocks.
  // A damaged header is an error that says where, with the allocations before it listed. A torn
  // tail is an error too, or, when `torn` is given, described there instead.
  struct Allocation { uint32_t offset; uint8_t type; uint32_t blocks; };
  Status ListAllocations(std::vector<Allocation>* out, std::optional<TornTail>* torn = nullptr) const;
  // As ListAllocations, each allocation handed to `each` in file order rather than kept: a check
  // of a large file holds what it needs of them, not the list.
  Status ForEachAllocation(const std::function<void(const Allocation&)>& each,
                           std::optional<TornTail>* torn = nullptr) const;
  // The sub-allocated block at `offset`, decoded (its slots not judged: see mb::CheckSlot).
  Status ReadSubAllocatedBlock(uint32_t offset, mb::SubAllocatedBlock* out) const;
  uint16_t counter() const;

  using FreeEntry = mb::FreeEntry;
  const std::vector<FreeEntry>& free_entries() const { return free_; }
  // Free-space entries of the file's header that did not decode (left out, dropped at the
  // next header write).
  const std::vector<std::string>& rejected_free_entries() const { return rejected_free_; }

 private:
  Status ParseHeader();
  Status WriteHeader();
  // The header block of a new, empty file.
  static std::string FreshHeader();
  // Up to n bytes from `offset` (fewer at the end of the file), decrypted. Fails on I/O only.
  Status ReadBytes(uint32_t offset, size_t n, std::string* out) const;
  // Up to n bytes from `offset` into dst, through the read-ahead and the unwritten tail.
  Status ReadSpan(uint64_t offset, char* dst, size_t n, size_t* got) const;
  Status WritePending();
  // One write to the file; a failed one that lengthened it is undone to the old length.
  Status IssueWrite(uint64_t offset, const char* bytes, size_t n);
  std::string copy_buffer_;  // a copied value's blocks, kept from one copy to the next
  // Blocks read or written while the table lock has been held (plain files, no read-ahead):
  // a sub-allocated block is changed by one value after another, and is not read back for
  // each. KeepBlock keeps a whole block; PatchBlocks brings kept blocks in line with a write.
  void KeepBlock(uint32_t offset, const std::string& block) const;
  void PatchBlocks(uint64_t offset, const char* bytes, uint64_t n);
  // Whether a write not issued yet touches [offset, offset + n).
  bool PendingTouches(uint64_t offset, uint64_t n) const;
  // Allocates blocks of its own for a value of `length` bytes: *offset, and the header that
  // starts it (with the modification number the counter gives).
  Status AllocateValue(uint32_t length, uint32_t* offset, std::string* header, uint16_t* mod);
  Status WriteBytes(uint32_t offset, const std::string& bytes);
  // The allocation at `offset` from the file's bytes there (`raw`, not decrypted): decoded
  // header, or a damage status (*cut_short: a torn end).
  Status DecodeAt(uint32_t offset, std::string_view raw, mb::AllocationHeader* h, bool* cut_short) const;
  // Walks allocations from `from`; *end receives where the walk stopped.
  Status Walk(uint32_t from, const std::function<void(const Allocation&)>* each, uint32_t* end,
              std::optional<TornTail>* torn) const;
  Status StoreSmall(const std::string& value, uint16_t mod, BlobRef* ref);
  Status AllocateRun(uint32_t blocks, uint32_t* offset);
  Status AllocateAtEnd(uint32_t blocks, uint32_t* offset);
  // Takes the file's size again when the table lock was given up since it was taken.
  Status TakeSize();
  // Pads a file that ends inside a block to whole blocks (no walk needed: the first thing each
  // value stored does).
  Status MakeWhole();
  // Cuts the file back to the start of a torn tail (once per walk; see WalkToEnd).
  Status TakeBackTornTail();
  Status ReleaseSingle(const BlobRef& ref, std::string* reason);
  Status ReleaseSlot(const BlobRef& ref, std::string* reason);
  // Makes [offset, offset + blocks) a free run, joined with free runs next to it.
  // `zero_mod` clears a freed value's modification number, as the original engine does.
  Status FreeRun(uint32_t offset, uint32_t blocks, bool zero_mod);
  // Rewrites the prefix of the allocation at `offset` (its first cipher chunk).
  Status WritePrefix(uint32_t offset, uint8_t type, uint32_t blocks, bool zero_mod);
  // Whether `offset` starts a free run of exactly `blocks` blocks inside the file.
  Status CheckFreeRun(uint32_t offset, uint16_t blocks, bool* is_free) const;
  Status Corrupt(const std::string& what) const;

  // Shared with the BlobOrigins of values read from this file, which copy from it later.
  std::shared_ptr<File> file_ = std::make_shared<File>();
  const BlockCipher* cipher_ = nullptr;
  std::string header_;  // block 0, decrypted
  uint64_t file_size_ = 0;  // with the writes not issued yet
  uint64_t disk_size_ = 0;  // the file's length as this store's own writes left it
  std::vector<FreeEntry> free_;
  std::vector<std::string> rejected_free_;
  bool header_dirty_ = false;
  bool header_replaced_ = false;  // read as if the header were a new file's (OpenRebuildingHeader)
  size_t header_entries_on_disk_ = mb::kFreeTableCapacity;  // free-table entries the file holds
  std::vector<UnfreedValue> unfreed_;
  // The walk over allocation headers: how far it got, whether damage stopped it, and a torn tail.
  uint32_t walked_to_ = mb::kBlockSize;
  bool size_current_ = false;  // file_size_ was taken while the table lock has been held
  // Writes of one operation not issued yet (plain files only), by offset, none overlapping:
  // Flush issues them in file order, contiguous ones as one write, before the header. Values
  // appended at the end of the file grow one piece; a block written twice is written once.
  std::map<uint64_t, std::string> pending_;
  static constexpr size_t kKeptBlocks = 16;
  mutable std::map<uint32_t, std::string> blocks_;
  // Read ahead of a store opened for reading: the last two pieces of the file read.
  static constexpr size_t kReadAheadBytes = size_t(1) << 20;
  static constexpr uint64_t kReadBehindBytes = 64 * 1024;
  bool read_ahead_ = false;
  // `size` bytes of `buffer` hold the piece: the buffer only grows, so that a piece read into
  // it is not first filled with zeros.
  struct AheadPiece {
    std::string buffer;
    size_t size = 0;
    uint64_t offset = 0;
  };
  mutable AheadPiece ahead_[2];
  mutable int older_piece_ = 0;
  void DropReadAhead() const {
    for (AheadPiece& p : ahead_) p.size = 0;
  }
  bool walk_stopped_ = false;
  std::optional<TornTail> torn_tail_;
};

struct FileHeader;
// Creates the empty memo file `path` of a table with header `h`, enciphered as the table is;
// nothing for a table without blob fields.
Status CreateMemoFileFor(const FileHeader& h, const std::string& path);

}  // namespace px
