/*
 * Serves rows by their position in the table's block chain. A directory of blocks, each with its
 * first row number, count and next link, grows from the first block only as far as a request
 * needs. A map from block number to directory entry lets a record id be placed. Decoded blocks sit
 * in a list kept most-recent-first and trimmed to kCachedBlocks, and SetTable and Forget drop
 * both, so positions are worked out again after a change.
 */
#include "window/row_cache.h"

#include <algorithm>
#include <string>

#include "tables/errors.h"

namespace window {

namespace {
constexpr size_t kCachedBlocks = 64;
}  // namespace

void RowCache::SetTable(px::Table* engine) {
  engine_ = engine;
  blocks_read_ = 0;
  Forget();
}

void RowCache::Forget() {
  directory_.clear();
  entry_of_block_.clear();
  directory_complete_ = false;
  cache_.clear();
}

// Appends the chain's next block; false when nothing was added: the walk is complete, there is no
// table, the table is empty, the link is zero or the block was already seen.
bool RowCache::ExtendDirectory() {
  if (directory_complete_ || !engine_) return false;
  uint16_t number = 0;
  int64_t first_row = 0;
  if (directory_.empty()) {
    px::RecordId id;
    bool found = false;
    tables::Check(engine_->First(&id, &found));
    if (!found) {
      directory_complete_ = true;
      return false;
    }
    number = id.block;
  } else {
    number = directory_.back().next;
    // Rows carry on from the last block: a block starting at row 0 with 10 rows puts the next
    // block's first row at 10.
    first_row = directory_.back().first_row + directory_.back().count;
  }
  if (number == 0) {
    directory_complete_ = true;
    return false;
  }
  px::DataBlock b;
  tables::Check(engine_->ReadBlock(number, &b));
  ++blocks_read_;
  if (entry_of_block_.count(b.number)) {
    // A loop in the chain: the table component reports it when it walks there.
    directory_complete_ = true;
    return false;
  }
  entry_of_block_[b.number] = directory_.size();
  directory_.push_back({b.number, first_row, b.count, b.next});
  if (b.next == 0) directory_complete_ = true;
  return true;
}

const RowCache::BlockEntry* RowCache::EntryForRow(int64_t n) {
  // Walks the chain until its last block reaches past n or the walk ends.
  while ((directory_.empty() || directory_.back().first_row + directory_.back().count <= n) && ExtendDirectory()) {
  }
  // Binary search on first_row: the last entry starting at or before n holds the row, unless n
  // lies past its count.
  auto it = std::upper_bound(directory_.begin(), directory_.end(), n,
                             [](int64_t r, const BlockEntry& e) { return r < e.first_row; });
  if (it == directory_.begin()) return nullptr;
  --it;
  if (n >= it->first_row + it->count) return nullptr;
  return &*it;
}

const RowCache::DecodedBlock* RowCache::Decoded(const BlockEntry& e) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first != e.block) continue;
    // A hit moves to the front, so pop_back below always drops the least recently used block.
    cache_.splice(cache_.begin(), cache_, it);
    return &cache_.front().second;
  }
  px::DataBlock b;
  tables::Check(engine_->ReadBlock(e.block, &b));
  ++blocks_read_;
  DecodedBlock rows(size_t(b.count));
  const uint16_t size = engine_->header().record_size;
  for (int i = 0; i < b.count; ++i)
    tables::Check(engine_->DecodeRow(std::string(b.record(i, size), size), false, &rows[size_t(i)]));
  cache_.emplace_front(e.block, std::move(rows));
  if (cache_.size() > kCachedBlocks) cache_.pop_back();
  return &cache_.front().second;
}

const px::Row* RowCache::Row(int64_t n) {
  if (n < 0) return nullptr;
  const BlockEntry* e = EntryForRow(n);
  if (!e) return nullptr;
  const DecodedBlock* rows = Decoded(*e);
  const size_t at = size_t(n - e->first_row);
  return at < rows->size() ? &(*rows)[at] : nullptr;
}

int64_t RowCache::RowOf(const px::RecordId& id) {
  for (;;) {
    auto it = entry_of_block_.find(id.block);
    if (it != entry_of_block_.end()) {
      const BlockEntry& e = directory_[it->second];
      return id.index < e.count ? e.first_row + id.index : -1;
    }
    if (!ExtendDirectory()) return -1;
  }
}

}  // namespace window
