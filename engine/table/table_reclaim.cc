// What a stopped write leaves in the .DB besides the chain, taken back at the next write: a
// split's new block not linked yet (inside the blocks the header counts, or just past them) holds
// copies of records the chain has, and at most the one record that write was adding. Left in
// place, those copies would look like lost records once the rows are deleted, and a rebuild
// would bring the deleted rows back. A block off the chain that holds more than that, or whose
// one record the header counts, is a loss of another kind: it is left as it is, for the rebuild
// (counted by the header when it lies past the counted blocks, so that no block added later is
// written over it).
#include <algorithm>
#include <unordered_set>

#include "engine/format/coding.h"
#include "engine/table/table.h"

namespace px {

Status Table::ReclaimLeftBlocks(const std::vector<uint16_t>& chain_blocks, uint32_t header_records) {
  FileHeader& h = snap_.header;
  const uint32_t bs = h.block_size();
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(file_.Size(&size));
  const uint64_t counted_end = uint64_t(h.header_size) + uint64_t(h.file_blocks) * bs;
  // A piece of a block at the file's end counts as a block (a write cut short leaves one): it is
  // read as far as it goes, as the rebuild reads it, before anything past the counted blocks is
  // cut off.
  const uint32_t in_file =
      size > h.header_size ? uint32_t(std::min<uint64_t>((size - h.header_size + bs - 1) / bs, 0xFFFF)) : 0;
  std::vector<uint8_t> reached(size_t(std::max<uint32_t>(in_file, h.file_blocks)) + 1, 0);
  for (uint16_t n : chain_blocks)
    if (n < reached.size()) reached[n] = 1;
  // The free list, as far as it holds (a loop or a link outside the file ends it).
  for (uint16_t f = h.first_free_block; f != 0 && f <= h.file_blocks && !reached[f];) {
    reached[f] = 1;
    uint16_t next = 0, prev = 0;
    std::string head;
    size_t got = 0;
    PX_RETURN_IF_ERROR(ReadBlockBytes(f, blk::kHeader, &head, &got));
    if (!DecodeDataBlockLinks(head.data(), got, f, path_, &next, &prev).ok()) break;
    f = next;
  }
  std::vector<uint16_t> left;
  for (uint32_t n = 1; n < reached.size() && n <= in_file; ++n)
    if (!reached[n]) left.push_back(uint16_t(n));
  if (left.empty()) return Status::OK();

  // The keys (whole records, unkeyed) along the chain.
  const uint16_t rs = h.record_size;
  const size_t key = keyed() ? key_size_ : rs;
  std::unordered_set<std::string> chain;
  uint64_t chain_records = 0;
  DataBlock b;
  for (uint16_t n : chain_blocks) {
    PX_RETURN_IF_ERROR(ReadBlockIn(n, &b));
    for (int i = 0; i < b.count; ++i) chain.emplace(b.record(i, rs), key);
    chain_records += uint64_t(b.count);
  }
  // Past the counted blocks: the last block that must stay (0: none), and the stop's leftovers.
  uint32_t last_kept = 0;
  std::vector<uint16_t> tail_leftovers;
  for (uint16_t n : left) {
    std::string bytes;
    size_t got = 0;
    PX_RETURN_IF_ERROR(ReadBlockBytes(n, bs, &bytes, &got));
    DataBlock d;
    const bool reads = DecodeDataBlock(bytes, got, n, bs, rs, path_, &d).ok();
    int lacking = 0;
    for (int i = 0; reads && i < d.count; ++i) lacking += chain.count(std::string(d.record(i, rs), key)) ? 0 : 1;
    // A stopped write never leaves the header counting more records than the chain holds.
    const bool more_than_a_stop = lacking > 1 || (lacking == 1 && uint64_t(header_records) > chain_records);
    const bool stopped_write = reads && !more_than_a_stop;
    if (n > h.file_blocks) {
      // A piece cut short by the file's end that does not read as a block holds nothing the
      // rebuild could read either (it reads blocks with the same decoder): a write cut short.
      const bool unreadable_piece = got < bs && !reads;
      if (!stopped_write && !unreadable_piece) last_kept = n;
      if (stopped_write && got == bs) tail_leftovers.push_back(n);
      continue;
    }
    // (A piece of a counted block is not written whole here: the rebuild reads what it holds.)
    if (!stopped_write || got < bs) continue;
    // Onto the free list, emptied: the block first, then the header that lists it.
    PX_RETURN_IF_ERROR(FreeBlock(n));
    PX_RETURN_IF_ERROR(WriteHeader());
  }
  if (size <= counted_end) return Status::OK();
  // Blocks past the counted ones are linked from nowhere (a block is counted before it is
  // linked): what a stop left after the last block that must stay is cut off, all of it when
  // none must.
  const uint64_t kept_end = uint64_t(h.header_size) + uint64_t(std::max<uint32_t>(last_kept, h.file_blocks)) * bs;
  if (size > kept_end) {
    PX_RETURN_IF_ERROR(file_.Truncate(kept_end));
    ForgetBlocksRead();
    size = kept_end;
  }
  if (last_kept == 0) return Status::OK();
  // What stays (records the chain lacks, a whole block that does not read as one of this table)
  // is for the rebuild, and must not be written over by the next block added at the end: the
  // header counts those blocks, as blocks on neither the chain nor the free list. A last piece
  // that stays reads whole as a block, all its records within its bytes: it is made whole with
  // zeros after them, in the block's unused space. A stop's leftovers before the last block that
  // stays go onto the free list, emptied, as inside the counted blocks. The blocks are written
  // first, then the header that counts and lists them.
  if (size < kept_end) {
    const std::string zeros(size_t(kept_end - size), '\0');
    PX_RETURN_IF_ERROR(file_.WriteAt(size, zeros.data(), zeros.size()));
  }
  for (uint16_t n : tail_leftovers)
    if (n < last_kept) PX_RETURN_IF_ERROR(FreeBlock(n));
  h.file_blocks = uint16_t(last_kept);
  return WriteHeader();
}

}  // namespace px
