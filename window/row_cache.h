// The rows of an open table as a grid reads them: by their place in the table's own block
// chain, decoded a block at a time as they are asked for, with the most recent 64 blocks kept
// (memos are never read: a memo value carries only its length). The chain is walked only as
// far as the rows asked for, so a grid over 50,000 rows opens and scrolls without reading the
// whole table.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/format/record.h"
#include "engine/table/table.h"

namespace window {

class RowCache {
 public:
  // The table read from (nullptr: no rows). Forgets what was read before.
  void SetTable(px::Table* engine);
  // Forgets the walked chain and the decoded blocks: the table was changed.
  void Forget();
  // The stored values of the n-th row (0-based) in chain order; nullptr past the last. A block
  // that does not read throws tables::EDBEngineError.
  const px::Row* Row(int64_t n);
  // The row number of a record, when the chain can place it (-1 when not).
  int64_t RowOf(const px::RecordId& id);
  // Data blocks read since SetTable (reads of the view, not of the table component).
  int64_t blocks_read() const { return blocks_read_; }

 private:
  struct BlockEntry {
    uint16_t block;
    int64_t first_row;
    int count;
    uint16_t next;
  };
  using DecodedBlock = std::vector<px::Row>;

  bool ExtendDirectory();
  const BlockEntry* EntryForRow(int64_t n);
  const DecodedBlock* Decoded(const BlockEntry& e);

  px::Table* engine_ = nullptr;
  std::vector<BlockEntry> directory_;
  std::unordered_map<uint16_t, size_t> entry_of_block_;
  bool directory_complete_ = false;
  std::list<std::pair<uint16_t, DecodedBlock>> cache_;
  int64_t blocks_read_ = 0;
};

}  // namespace window
