// The primary index (.PX): a tree of index blocks whose level-1 entries name the data blocks in
// chain order, each with the key of the block's first record and its record count; entries of
// higher levels name index blocks with the sum of their counts. The whole tree is held in memory
// (one entry per data block) and only the blocks that change are written back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <memory>

#include "engine/format/cipher.h"
#include "engine/format/header.h"
#include "engine/port/file.h"
#include "engine/status.h"

namespace px {

// One in-use data block as the chain shows it.
struct LeafInfo {
  uint16_t block = 0;
  uint32_t count = 0;
  std::string first_key;
};

// An index block: the 6-byte header of a data block (next, previous, offset of the last entry)
// and entries of the key bytes, the block below (a data block at level 1, an index block above)
// and the records below it (a 16-bit word, so sums above level 1 wrap), then an unused word.
namespace idx {
constexpr int kBlockHeader = 6;
constexpr int kChildOffset = 0;  // after the key
constexpr int kCountOffset = 2;
constexpr int kEntryTail = 6;    // bytes after the key in every entry
}  // namespace idx

struct IndexEntry {
  std::string key;
  uint16_t child = 0;
  uint16_t count = 0;
};

struct IndexBlock {
  uint16_t number = 0;
  uint16_t next = 0;
  uint16_t prev = 0;
  std::vector<IndexEntry> entries;
};

// Decodes index block `number` from the `got` bytes read of it: the entry count must fit the
// bytes, each entry `key_size` + 6 bytes long. Fails (kIndexCorrupt) saying what is wrong.
Status DecodeIndexBlock(const char* bytes, size_t got, uint16_t number, uint32_t key_size, IndexBlock* out);

// A keyed table's index blocks must hold at least three entries: the engine fills a block to one
// entry less than it holds, and a tree needs two entries a block to narrow a search. Fails, naming
// `path`, for a layout whose key is too long for its block size.
Status CheckIndexLayout(const FileHeader& table, const std::string& path);

class PrimaryIndex {
 public:
  // Opens the .PX at `path` and checks it against the data chain `leaves`. An index that
  // disagrees with the chain, or whose blocks are damaged, is rebuilt in memory from the chain
  // (stale() tells); it is written back whole at the next Flush of a writable index.
  Status Load(const std::string& path, bool writable, const FileHeader& table,
              const std::vector<LeafInfo>& leaves);
  // Creates an empty .PX for `table`.
  Status Create(const std::string& path, const FileHeader& table);
  // Builds the index of `table` in memory only (the table has no .PX file to read).
  Status BuildInMemory(const FileHeader& table, const std::vector<LeafInfo>& leaves);

  // Reads and decodes index block `number` of the file (checks: the block inside the file's
  // counted blocks, then DecodeIndexBlock).
  Status ReadBlock(uint16_t number, IndexBlock* out) const;
  // The header as the file holds it (header() follows what Load and later changes made of it).
  const FileHeader& file_header() const { return file_header_; }

  bool stale() const { return stale_; }
  const std::string& stale_reason() const { return stale_reason_; }
  // The table lock was given up: another process may write the file before the next write, so
  // the bytes this object last wrote are no longer known to be what the file holds.
  void ForgetWrittenBytes() {
    written_.clear();
    written_head_.clear();
  }
  const FileHeader& header() const { return header_; }

  // The data block whose key range holds `key`: the last level-1 entry whose key is <= key, or
  // the first entry when key is below all of them. 0 for an empty index.
  uint16_t FindBlock(const std::string& key) const;

  // Where the boundary of "records whose first prefix.size() key bytes are < prefix" (or <= when
  // inclusive) lies: the data block to look into and the records of all blocks before it.
  // block is 0 when the boundary lies before every record.
  struct Position {
    uint16_t block = 0;
    uint64_t before = 0;
  };
  Position Locate(const std::string& prefix, bool inclusive) const;

  // Data blocks in key order, with counts and first keys (for checks and rebuilds).
  std::vector<LeafInfo> Leaves() const;

  // Changes after the data file was written (data first, then these, then Flush).
  void SetLeaf(uint16_t block, uint32_t count, const std::string& first_key);
  void InsertLeafAfter(uint16_t after_block, const LeafInfo& leaf);  // after_block 0: first
  void RemoveLeaf(uint16_t block);
  // The entry of data block `from` names block `to` instead (same records, same key).
  void RenameLeaf(uint16_t from, uint16_t to);
  void AdvanceStamp();
  void SetStamp(uint8_t stamp);

  // Writes what changed. `level1_last`: the table's header is written next and counts the
  // change (records removed), so a change of counts only writes its level-1 blocks last;
  // otherwise first (the table's header was written just before: records added).
  Status Flush(bool level1_last = false);
  void SetWriteGuard(WriteGuard* guard) { file_.SetWriteGuard(guard); }
  // Before Load: what reads of the file give in place of its bytes (File::SetReadOverlay).
  void SetReadOverlay(const ReadOverlay* overlay) { file_.SetReadOverlay(overlay); }
  // Flushes the file to disk (nothing for an index held in memory only).
  Status Sync() { return file_.is_open() && file_.writable() ? file_.Sync() : Status::OK(); }

 private:
  struct Entry {
    std::string key;
    uint16_t child = 0;
    uint32_t count = 0;
  };
  struct Node {
    uint16_t block = 0;
    int level = 1;
    uint16_t parent = 0;
    uint16_t next = 0, prev = 0;
    std::vector<Entry> entries;
  };

  Status ReadTree(const std::vector<LeafInfo>& leaves);
  void BuildFrom(const std::vector<LeafInfo>& leaves);
  Node& NodeAt(uint16_t block) { return nodes_.at(block); }
  int EntryFor(const Node& n, uint16_t child) const;
  void UpdateUpwards(uint16_t block);
  void SplitIfFull(uint16_t block);
  uint16_t NewBlock();
  void MarkDirty(uint16_t block) { dirty_.insert({block, true}); }
  int capacity() const;

  File file_;
  FileHeader header_;
  FileHeader file_header_;
  std::unique_ptr<DataBlockCipher> cipher_;  // an index that carries a password code
  uint32_t key_size_ = 0;
  std::map<uint16_t, Node> nodes_;
  std::map<uint16_t, uint16_t> leaf_node_of_;  // data block -> level-1 index block
  std::map<uint16_t, bool> dirty_;
  bool rewrite_all_ = false;
  bool header_dirty_ = false;
  bool cut_spare_ = false;  // the file holds blocks past those its header counts
  bool stale_ = false;
  std::string stale_reason_;
  // What the file holds where this object wrote last under the lock held now (the blocks by
  // number, the header from offset 0): the guard compares a write with them instead of reading
  // the range first.
  std::map<uint16_t, std::string> written_;
  std::string written_head_;
};

}  // namespace px
