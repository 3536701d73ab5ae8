#include "tests/support/table_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "engine/check/verify.h"
#include "engine/format/coding.h"
#include "engine/format/value_format.h"
#include "engine/store/blob_store.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

std::string ExpectedStyleLine(px::Table& t, const std::string& raw) {
  px::Row row;
  px::Status s = t.DecodeRow(raw, false, &row);
  if (!s.ok()) return "error: " + s.text();
  std::string line;
  for (size_t i = 0; i < t.fields().size(); ++i) {
    const px::Field& f = t.fields()[i];
    if (i) line += '\t';
    if (!px::IsBlobType(f.type)) {
      line += px::FormatScalar(f, row[i]);
      continue;
    }
    px::BlobRef ref = px::ReadBlobRef(f, raw.data());
    if (ref.length == 0) {
      line += "\\N";
      continue;
    }
    std::string blob;
    s = t.ReadBlob(raw, int(i), &blob);
    if (!s.ok()) return "error: " + s.text();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu:%016llx", blob.size(), (unsigned long long)px::Fnv1a64(blob));
    line += buf;
  }
  return line;
}

namespace {

// `after_stop`: a .PX that lags the chain by the change cut off is rebuilt at the next write;
// it must still be a sound file.
std::string CheckIndexFile(px::Table& t, const std::vector<px::LeafInfo>& leaves, bool after_stop) {
  if (!t.keyed()) return "";
  if (t.index_path().empty()) return "no .PX";
  px::PrimaryIndex fresh;
  px::Status s = fresh.Load(t.index_path(), false, t.header(), leaves);
  if (!s.ok()) return "PX: " + s.text();
  if (fresh.stale()) return after_stop ? "" : "PX does not match the chain: " + fresh.stale_reason();
  const px::FileHeader& h = fresh.header();
  std::string bytes = ReadFileBytes(t.index_path());
  const uint64_t expect = h.header_size + uint64_t(h.file_blocks) * h.block_size();
  if (bytes.size() != expect)
    return "PX length " + std::to_string(bytes.size()) + " != " + std::to_string(expect);
  // Every index block once on the chain, entries within capacity - 1.
  std::set<uint32_t> seen;
  uint32_t n = h.first_block, prev = 0, entries = 0;
  const int cap = int((h.block_size() - 6) / h.record_size) - 1;
  while (n != 0) {
    if (n > h.file_blocks || !seen.insert(n).second) return "PX chain broken at " + std::to_string(n);
    const char* b = bytes.data() + h.BlockOffset(n);
    if (px::GetU16(b + 2) != prev) return "PX block " + std::to_string(n) + " back link wrong";
    int count = px::GetS16(b + 4) / h.record_size + 1;
    if (count > cap) return "PX block " + std::to_string(n) + " holds " + std::to_string(count) + " entries";
    entries += uint32_t(count);
    prev = n;
    n = px::GetU16(b);
  }
  if (seen.size() != h.file_blocks) return "PX chain misses blocks";
  if (prev != h.last_block) return "PX last block wrong";
  if (entries != h.num_records) return "PX entry count in header wrong";
  if (t.header().change_count == 0 || h.index_stamp == 0) return "zero change counter";
  return "";
}

std::string CheckMemo(px::Table& t, bool after_stop) {
  if (t.memo_path().empty()) return "";
  px::BlobStore store;
  px::Status s = store.Open(t.memo_path(), false);
  if (!s.ok()) return "MB: " + s.text();
  std::vector<px::BlobStore::Allocation> allocs;
  s = store.ListAllocations(&allocs);
  // A write cut off at the end of the file (a full disk) leaves a torn last allocation, which
  // the next allocation at the end takes back; no record may point into it.
  uint64_t torn_at = UINT64_MAX;
  if (!s.ok() && after_stop && store.WalkToEnd().ok() && store.torn_tail()) torn_at = store.torn_tail()->offset;
  if (!s.ok() && torn_at == UINT64_MAX) return "MB: " + s.text();
  if (torn_at == UINT64_MAX && ReadFileBytes(t.memo_path()).size() % px::mb::kBlockSize != 0)
    return "MB length not a multiple of 4 KiB";
  // Everything the records reach.
  std::set<uint32_t> big;
  std::map<uint32_t, std::set<int>> slots;
  s = t.Scan([&](const std::string& raw) -> px::Status {
    for (const px::Field& f : t.fields()) {
      if (!px::IsBlobType(f.type)) continue;
      px::BlobRef r = px::ReadBlobRef(f, raw.data());
      if (r.address == 0) continue;
      if (r.block_offset() >= torn_at)
        return px::Status::Error(px::kMemoCorrupt, {"a record points into the torn end of the file"});
      if (r.slot() == 0xFF) {
        if (!big.insert(r.block_offset()).second) return px::Status::Error(px::kMemoCorrupt, {"blob referenced twice"});
      } else if (!slots[r.block_offset()].insert(r.slot()).second) {
        return px::Status::Error(px::kMemoCorrupt, {"slot referenced twice"});
      }
    }
    return px::Status::OK();
  });
  if (!s.ok()) return "MB: " + s.text();
  std::string bytes = ReadFileBytes(t.memo_path());
  for (const auto& a : allocs) {
    const char* b = bytes.data() + a.offset;
    if (a.type == px::mb::kSingleBlob && !big.count(a.offset) && !after_stop)
      return "MB allocation at " + std::to_string(a.offset) + " reached by no record";
    if (a.type == px::mb::kSubAllocated) {
      int used = 0;
      std::vector<std::pair<int, int>> ranges;
      for (int i = 0; i < px::mb::kSlots; ++i) {
        const char* e = b + px::mb::kSlotTable + 5 * i;
        if (e[0] == 0) continue;
        if (!slots[a.offset].count(i) && !after_stop) return "MB slot " + std::to_string(i) + " at " + std::to_string(a.offset) + " reached by no record";
        ranges.push_back({uint8_t(e[0]), uint8_t(e[0]) + uint8_t(e[1])});
        used += uint8_t(e[1]);
      }
      std::sort(ranges.begin(), ranges.end());
      for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) return "MB slots overlap";
      if (used == 0) return "MB sub-allocated block without live slots";
      int listed = -1;
      for (const auto& e : store.free_entries())
        if (e.kind == px::mb::kEntrySubAllocated && e.offset == a.offset) listed = e.amount;
      if (listed >= 0 && listed != px::mb::kChunksPerBlock - used && !after_stop) return "MB free count wrong for block " + std::to_string(a.offset);
    }
  }
  for (const auto& e : store.free_entries()) {
    if (e.kind != px::mb::kEntryFreeRun || after_stop) continue;  // after a stop the list is a hint
    if (e.offset >= bytes.size() || uint8_t(bytes[e.offset]) != px::mb::kFree ||
        px::GetU16(bytes.data() + e.offset + 1) != e.amount)
      return "MB free-run entry at " + std::to_string(e.offset) + " does not name a free run";
  }
  for (const auto& [off, used] : slots)
    if (off >= bytes.size() || uint8_t(bytes[off]) != px::mb::kSubAllocated) return "record points to a non-sub-allocated block";
  return "";
}

}  // namespace

std::string CheckTableFamily(const std::string& dir, const std::string& name, bool after_stop) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, name, px::OpenMode::kRead, &t);
  if (!s.ok()) return "open: " + s.text();
  const px::FileHeader& h = t->header();
  std::vector<px::LeafInfo> leaves;
  uint64_t records = 0;
  s = t->WalkChain(&leaves, &records);
  if (!s.ok()) return "chain: " + s.text();
  // After a stop the header's counters may lag the chain by the one change that was cut off:
  // the data block reaches the file before the header (the next write sets them right).
  const auto lags = [&](uint64_t counted, uint64_t actual) {
    return counted != actual && !(after_stop && counted + 1 >= actual && counted <= actual + 1);
  };
  if (lags(h.num_records, records)) return "header counts " + std::to_string(h.num_records) + " records, chain " + std::to_string(records);
  std::string bytes = ReadFileBytes(t->path());
  const uint64_t expect = h.header_size + uint64_t(h.file_blocks) * h.block_size();
  // A stop between a new block's write and the header that counts it leaves the block past the
  // counted end (the next allocation writes over it), or a stop inside that write the part of it
  // before a page boundary (the next write cuts it off).
  if (bytes.size() != expect && !(after_stop && bytes.size() > expect && bytes.size() <= expect + h.block_size())) return "DB length " + std::to_string(bytes.size()) + " != " + std::to_string(expect);
  // Chain and free list cover every block once.
  std::set<uint32_t> blocks;
  uint32_t n = h.first_block, last = 0, used = 0;
  while (n != 0 && h.file_blocks) {
    blocks.insert(n);
    ++used;
    last = n;
    n = px::GetU16(bytes.data() + h.BlockOffset(n));
  }
  if (h.file_blocks && lags(h.used_blocks, used)) return "used block count wrong";
  if (h.file_blocks && last != h.last_block && !after_stop) return "last block wrong";
  n = h.first_free_block;
  while (n != 0) {
    if (!blocks.insert(n).second) return "free block " + std::to_string(n) + " also in use";
    n = px::GetU16(bytes.data() + h.BlockOffset(n));
  }
  if (blocks.size() != h.file_blocks && !after_stop) return "blocks neither used nor free";
  if (h.file_blocks && h.first_block != 1) return "first block is not block 1";
  // Keys strictly ascending along the chain; no empty block except an emptied block 1.
  std::string prev_key;
  bool first = true;
  s = t->Scan([&](const std::string& raw) -> px::Status {
    if (!t->keyed()) return px::Status::OK();
    std::string k = raw.substr(0, t->key_size());
    if (!first && !(prev_key < k)) return px::Status::Error(px::kFileCorrupt, {"keys out of order"});
    prev_key = k;
    first = false;
    return px::Status::OK();
  });
  if (!s.ok()) return s.text();
  for (const auto& l : leaves)
    if (l.count == 0) return "empty block in chain";
  std::string r = CheckIndexFile(*t, leaves, after_stop);
  if (!r.empty()) return r;
  r = CheckMemo(*t, after_stop);
  if (!r.empty()) return r;
  // The product's own check on top: no fault ever, and no warning either unless a write stopped.
  std::vector<px::Finding> findings;
  s = px::VerifyTable(t->path(), nullptr, &findings);
  if (!s.ok()) return "check: " + s.text();
  for (const px::Finding& f : findings)
    if (f.severity == px::Severity::kFault || !after_stop) return "check: " + px::FormatFinding(f);
  return "";
}

std::vector<std::string> TableContentLines(const std::string& dir, const std::string& name) {
  std::vector<std::string> lines;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, name, px::OpenMode::kRead, &t);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      lines.push_back(ExpectedStyleLine(*t, raw));
      return px::Status::OK();
    });
  if (!s.ok()) return {"error: " + s.text()};
  return lines;
}

}  // namespace testing_support
