// The salvage read of a damaged table: the chain followed as far as it holds, the free list, and
// where the chain cannot be trusted every other block of the file judged by what a data block of
// this table must look like (the header's block and record size, a record count that fits,
// field values that decode; its links may be what the damage hit). Records reached twice are kept once;
// two different records with one key are both reported and one of them kept.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "engine/format/codepage.h"
#include "engine/format/coding.h"
#include "engine/format/value_format.h"
#include "engine/table/salvage_order.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table_salvage.h"
#include "engine/table/table_scope.h"

namespace px {

namespace {

// A graphic value starts with 8 bytes that its leader in the record leaves out.
constexpr size_t kGraphicPrefix = 8;
// The last day a date field holds: 31 December 9999.
constexpr int64_t kLastDay = 3652059;
constexpr int64_t kMillisecondsPerDay = 86400000;

bool AllZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Whether the bytes of field `f` in `record` are a value the field can hold.
bool FieldPlausible(const Field& f, const char* record) {
  const char* p = record + f.offset;
  if (AllZero(p, f.length)) return true;  // blank
  switch (f.type) {
    case FieldType::kLogical: {
      const uint8_t b = uint8_t(p[0]);
      return b == 0x80 || b == 0x81;
    }
    case FieldType::kDate: {
      const Value v = DecodeField(f, record);
      return v.null || (v.integer >= 1 && v.integer <= kLastDay);
    }
    case FieldType::kTime: {
      const Value v = DecodeField(f, record);
      return v.null || (v.integer >= 0 && v.integer < kMillisecondsPerDay);
    }
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp: {
      const Value v = DecodeField(f, record);
      return v.null || !std::isnan(v.number);  // no table can store a NaN
    }
    default:
      break;
  }
  if (IsBlobType(f.type)) {
    const BlobRef ref = ReadBlobRef(f, record);
    if (ref.length > 0x7FFFFFFFu) return false;
    return ref.address != 0 || ref.length <= uint32_t(f.leader());
  }
  return true;
}

bool RecordPlausible(const std::vector<Field>& fields, const char* record, size_t first = 0, size_t end = SIZE_MAX) {
  for (size_t i = first; i < std::min(end, fields.size()); ++i)
    if (!FieldPlausible(fields[i], record)) return false;
  return true;
}

// The record at `index` (from 0) of `block`.
SalvagePlace Place(uint16_t block, int index) { return SalvagePlace{block, index + 1, ""}; }

// What the .PX says of each data block (records and first key), where it still reads: it tells
// what a destroyed block held. Empty when there is no .PX or it does not read.
struct IndexedBlock {
  uint32_t count = 0;
  std::string first_key;
};
std::map<uint16_t, IndexedBlock> IndexedBlocks(const Table& t) {
  std::map<uint16_t, IndexedBlock> out;
  if (!t.keyed() || t.index_path().empty()) return out;
  PrimaryIndex index;
  if (!index.Load(t.index_path(), false, t.header(), {}).ok()) return out;
  const FileHeader& h = index.file_header();
  std::set<uint16_t> seen;
  std::function<void(uint16_t, int)> walk = [&](uint16_t n, int level) {
    IndexBlock b;
    if (level < 1 || !seen.insert(n).second || !index.ReadBlock(n, &b).ok()) return;
    for (const IndexEntry& e : b.entries) {
      if (level > 1) walk(e.child, level - 1);
      else out[e.child] = IndexedBlock{e.count, e.key};
    }
  };
  walk(h.index_root, h.index_levels);
  return out;
}

// The keys a maintained secondary index holds that no salvaged record has, by the block its
// entry names (the block the record was in when the entry was written). Empty without such an
// index or when none reads.
std::map<uint16_t, std::vector<std::string>> LostKeysByBlock(Table& t, const std::set<std::string>& found) {
  std::map<uint16_t, std::vector<std::string>> out;
  if (!t.keyed() || t.secondary_index_files().empty()) return out;
  std::vector<IndexDescription> list;
  if (!ListIndexes(t, &list).ok()) return out;
  for (const IndexDescription& d : list) {
    if (d.primary || !d.maintained || !d.problem.empty()) continue;
    std::unique_ptr<SecondaryIndex> index;
    if (!SecondaryIndex::Open(t, d, false, &index).ok()) continue;
    const Table& x = index->data();
    const size_t first = d.columns.size();
    if (x.fields().size() < first + size_t(t.key_fields()) + 1) continue;
    const Field& hint = x.fields()[first + size_t(t.key_fields())];
    std::map<uint16_t, std::map<std::string, std::string>> keys;  // key bytes to text: in key order
    const Status s = index->data().Scan([&](const std::string& raw) {
      std::string base(t.header().record_size, '\0');
      size_t at = 0;
      for (int k = 0; k < t.key_fields(); ++k) {
        const Field& f = x.fields()[first + size_t(k)];
        base.replace(at, f.length, raw, f.offset, f.length);
        at += f.length;
      }
      const std::string key = base.substr(0, t.key_size());
      if (found.count(key)) return Status::OK();
      const Value v = DecodeField(hint, raw.data());
      keys[v.null ? 0 : uint16_t(v.integer)].emplace(key, KeyText(t, base));
      return Status::OK();
    });
    if (!s.ok()) continue;
    for (const auto& [block, texts] : keys)
      for (const auto& [key, text] : texts) out[block].push_back(text);
    return out;
  }
  return out;
}

// Puts the records of `by_key` in the original engine's order where the links of the blocks they
// were found in make one line through those blocks, a destroyed block joining its neighbours:
// each block keeps its records in its own order. False, changing nothing, where they do not.
bool InLinkOrder(std::map<std::string, SalvagedRecord>& by_key, const std::map<uint16_t, BlockLinks>& links,
                 SalvageScan* out) {
  std::map<uint16_t, std::map<int, SalvagedRecord*>> in_block;
  std::map<uint16_t, BlockLinks> kept;
  for (auto& [key, r] : by_key) {
    in_block[r.block][r.index] = &r;
    kept[r.block] = links.at(r.block);
  }
  std::set<uint16_t> destroyed;
  for (const SalvageLoss& l : out->lost_blocks) destroyed.insert(l.place.block);
  std::vector<uint16_t> order;
  if (!OrderBlocksByLinks(kept, destroyed, &order)) return false;
  out->records.reserve(by_key.size());
  for (uint16_t n : order)
    for (auto& [index, r] : in_block[n]) out->records.push_back(std::move(*r));
  out->engine_order = true;
  return true;
}

}  // namespace

std::string SalvagePlace::RecordText() const {
  std::string out = "block " + std::to_string(block);
  if (record > 0) out += ", record " + std::to_string(record);
  return out;
}

std::string SalvagePlace::Text() const { return field.empty() ? RecordText() : RecordText() + ", field " + field; }

Row KeyValues(const Table& t, const std::string& raw) {
  Row key;
  for (int i = 0; i < t.key_fields(); ++i) key.push_back(DecodeField(t.fields()[size_t(i)], raw.data()));
  return key;
}

std::string KeyText(const std::vector<Field>& fields, const Row& key) {
  std::string out;
  for (size_t i = 0; i < key.size() && i < fields.size(); ++i) {
    if (i > 0) out += ";";
    out += FormatScalar(fields[i], key[i]);
  }
  return out;
}

std::string KeyText(const Table& t, const std::string& raw) { return KeyText(t.fields(), KeyValues(t, raw)); }

Status Table::ReadSoundBlob(const std::string& raw, int field, std::string* out) {
  PX_READ_OPERATION();
  const Field& f = snap_.header.fields[size_t(field)];
  const BlobRef ref = ReadBlobRef(f, raw.data());
  if (ref.length == 0 || ref.address == 0) return ReadBlob(raw, field, out);
  out->clear();
  if (!blobs_.is_open()) return Status::Error(kBlobFileMissing, {"Table: " + path_});
  uint16_t mod = 0;
  PX_RETURN_IF_ERROR(blobs_.Read(ref, "field " + f.name, out, &mod));
  if (mod != ref.mod)
    return Status::Error(kBlobModified, {"The record gives modification number " + std::to_string(ref.mod) +
                                             "; the memo file holds " + std::to_string(mod) + ".",
                                         "File: " + blobs_.path()});
  const size_t from = f.type == FieldType::kGraphic ? std::min(kGraphicPrefix, out->size()) : 0;
  const size_t n = std::min(size_t(f.leader()), out->size() - from);
  if (raw.compare(f.offset, n, *out, from, n) != 0)
    return Status::Error(kMemoCorrupt, {"The leader in the record differs from the start of the value in the memo file.",
                                        "File: " + blobs_.path()});
  return Status::OK();
}

Status Table::ReadMemosPastDamagedHeader(const std::string& mb_path, std::string* damage) {
  damage->clear();
  if (!has_blobs_ || blobs_.is_open()) return Status::OK();
  Status s = blobs_.OpenRebuildingHeader(mb_path, memo_cipher_.get(), damage);
  if (!s.ok()) {
    blobs_.Close();
    return s;
  }
  blobs_.SetReadAhead(true);
  return Status::OK();
}

Status Table::SalvageRecords(SalvageScan* out) {
  PX_READ_OPERATION();
  *out = SalvageScan();
  const FileHeader& h = snap_.header;
  const uint16_t rs = h.record_size;
  const uint32_t bs = h.block_size();
  const auto& fields = h.fields;
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(file_.Size(&size));
  const uint64_t in_file = size > h.header_size ? (size - h.header_size + bs - 1) / bs : 0;
  const uint32_t blocks = uint32_t(std::min<uint64_t>(in_file, 0xFFFF));
  out->blocks_in_file = blocks;
  out->header_records = h.num_records;

  enum Mark : uint8_t { kNone, kChain, kFree };
  std::vector<uint8_t> mark(size_t(blocks) + 1, kNone);
  std::string buf;
  auto read = [&](uint16_t n, DataBlock* b) -> Status {
    size_t got = 0;
    PX_RETURN_IF_ERROR(ReadBlockBytes(n, bs, &buf, &got));
    buf.resize(std::min(buf.size(), got));
    return DecodeDataBlock(buf, got, n, bs, rs, path_, b);
  };
  auto describe = [](const Status& s) { return s.lines().size() > 1 ? s.lines()[1] : s.lines()[0]; };

  // Records in the order they are taken; keyed tables by key.
  std::vector<SalvagedRecord> unkeyed;
  std::map<std::string, SalvagedRecord> by_key;
  std::vector<std::string> key_order;  // keys in the order first taken (chain order first)
  std::unordered_set<std::string> chain_keys;  // keys (whole records when unkeyed) along the chain
  std::map<uint16_t, BlockLinks> links;        // every block read as a data block of this table
  auto take = [&](SalvagedRecord r) {
    if (!keyed()) {
      unkeyed.push_back(std::move(r));
      return;
    }
    std::string key = KeyOf(r.raw.data());
    auto [it, fresh] = by_key.emplace(key, r);
    if (fresh) {
      key_order.push_back(std::move(key));
      return;
    }
    SalvagedRecord& have = it->second;
    if (have.raw == r.raw) {
      ++out->reached_twice;
      return;
    }
    // No block says when it was written: a record on the chain is the one the engine kept up to
    // date; of two off the chain, the block the file gained later (blocks are added at its end).
    KeyConflict c;
    c.key = KeyValues(*this, r.raw);
    bool replace = false;
    if (r.on_chain && have.on_chain) {
      replace = true;
      c.why = "both are on the chain; the later one along it is kept";
    } else if (r.on_chain != have.on_chain) {
      replace = r.on_chain;
      c.why = "the one on the chain is kept";
    } else {
      replace = r.block > have.block;
      c.why = "the one in the block the file gained later is kept";
    }
    const SalvagedRecord dropped = replace ? have : r;
    if (replace) have = std::move(r);
    c.kept = Place(have.block, have.index);
    c.dropped = Place(dropped.block, dropped.index);
    out->conflicts.push_back(std::move(c));
  };

  // The chain, as far as it holds.
  uint16_t n = h.first_block, pred = 0, pred_pred = 0;
  uint64_t chain_records = 0, chain_blocks = 0;
  std::string problem;
  DataBlock b;
  if (h.file_blocks == 0 && n == 0 && blocks > 0) problem = "the header counts no blocks in a file that has " + std::to_string(blocks);
  while (n != 0 && problem.empty()) {
    const std::string from = pred ? "block " + std::to_string(pred) : "the header";
    if (n > blocks) {
      problem = from + " links to block " + std::to_string(n) + ", outside the file";
      break;
    }
    if (mark[n] == kChain) {
      problem = from + " links to block " + std::to_string(n) + " a second time (a loop)";
      break;
    }
    Status s = read(n, &b);
    if (!s.ok()) {
      problem = "block " + std::to_string(n) + " does not read: " + describe(s);
      break;
    }
    if (AllZero(buf.data(), buf.size())) {
      problem = "block " + std::to_string(n) + " is zeroed";
      break;
    }
    if (b.prev != pred && !BackLinkAcceptable(b.prev, pred, pred_pred)) {
      problem = "block " + std::to_string(n) + " links back to block " + std::to_string(b.prev) + " instead of " +
                std::to_string(pred);
      break;
    }
    mark[n] = kChain;
    links[n] = BlockLinks{b.next, b.prev};
    ++chain_blocks;
    chain_records += uint64_t(b.count);
    for (int i = 0; i < b.count; ++i) {
      SalvagedRecord r{std::string(b.record(i, rs), rs), n, i, true};
      chain_keys.insert(keyed() ? KeyOf(r.raw.data()) : r.raw);
      take(std::move(r));
    }
    pred_pred = pred;
    pred = n;
    n = b.next;
  }
  if (problem.empty()) problem = ChainDisagreement(h, chain_records, chain_blocks, pred);
  out->chain_trusted = problem.empty();
  out->chain_problem = problem;

  // The free list: blocks on it keep what they held before they were freed, so they are no
  // source of records.
  for (uint16_t f = h.first_free_block; f != 0 && f <= blocks && mark[f] == kNone;) {
    mark[f] = kFree;
    std::string head;
    size_t got = 0;
    if (!ReadBlockBytes(f, blk::kHeader, &head, &got).ok() || got < size_t(blk::kHeader)) break;
    f = GetU16(head.data() + blk::kNext);
  }

  // Every other block of the file.
  for (uint32_t num = 1; num <= blocks; ++num) {
    if (mark[num] != kNone) continue;
    const uint16_t bn = uint16_t(num);
    const std::string where = "block " + std::to_string(bn);
    Status s = read(bn, &b);
    if (!s.ok()) {
      if (!out->chain_trusted) out->lost_blocks.push_back({SalvagePlace{bn, 0, ""}, {}, "not readable as a data block: " + describe(s)});
      continue;
    }
    links[bn] = BlockLinks{b.next, b.prev};
    if (b.count == 0) continue;
    if (AllZero(buf.data(), buf.size())) {
      if (!out->chain_trusted) out->lost_blocks.push_back({SalvagePlace{bn, 0, ""}, {}, "the block is zeroed"});
      continue;
    }
    // A link outside the file is damage to the block's head, not to its records: they are
    // judged by their own values, as any block's off the chain.
    if (b.next > blocks || b.prev > blocks)
      out->notes.push_back(where + " links to blocks " + std::to_string(b.next) + " and " + std::to_string(b.prev) +
                           ", not both in the file; its records are judged by their values");
    std::vector<int> sound, unsound;
    for (int i = 0; i < b.count; ++i) (RecordPlausible(fields, b.record(i, rs)) ? sound : unsound).push_back(i);
    if (out->chain_trusted) {
      // The chain holds together: a block off it whose records the chain has, all but one, is
      // what a write that stopped leaves (a split's new block not linked yet, an unlinked block
      // not freed yet), and its records are the chain's or the one that write was changing.
      int lacking = 0;
      for (int i : sound) lacking += chain_keys.count(keyed() ? KeyOf(b.record(i, rs)) : std::string(b.record(i, rs), rs)) ? 0 : 1;
      // But a stopped write never leaves the header counting more records than the chain
      // holds: when it does, the record is one the chain lost, and it is carried over.
      const bool header_counts_it = lacking == 1 && int64_t(h.num_records) > int64_t(chain_records);
      if (lacking <= 1 && !header_counts_it) {
        out->notes.push_back(where + " is on neither the chain nor the free list and holds " +
                             (lacking ? "one record" : "no record") +
                             " the chain lacks: space a write that stopped part-way left; not carried over");
        continue;
      }
      if (header_counts_it) {
        out->notes.push_back(where + " is on neither the chain nor the free list and holds one record the chain "
                             "lacks, which the header counts: carried over");
        out->scanned = true;
        for (int i : sound)
          if (!chain_keys.count(keyed() ? KeyOf(b.record(i, rs)) : std::string(b.record(i, rs), rs)))
            take(SalvagedRecord{std::string(b.record(i, rs), rs), bn, i, false});
        continue;
      }
    }
    if (sound.empty()) {
      out->lost_blocks.push_back({SalvagePlace{bn, 0, ""}, {}, "none of its " + std::to_string(b.count) + " records holds values its fields can hold"});
      continue;
    }
    out->scanned = true;
    for (int i : unsound) {
      const char* r = b.record(i, rs);
      const bool key_readable = keyed() && RecordPlausible(fields, r, 0, size_t(key_fields()));
      out->lost_records.push_back({Place(bn, i), key_readable ? KeyValues(*this, std::string(r, rs)) : Row(),
                                   "its fields hold values they cannot hold"});
    }
    for (int i : sound) take(SalvagedRecord{std::string(b.record(i, rs), rs), bn, i, false});
  }

  // A destroyed block's records, as far as the indexes tell them: the .PX counts them and gives
  // the first key; a maintained secondary index holds the key of every record.
  if (!out->lost_blocks.empty()) {
    const std::map<uint16_t, IndexedBlock> indexed = IndexedBlocks(*this);
    std::set<std::string> found;
    if (keyed())
      for (const auto& [key, r] : by_key) found.insert(key);
    const std::map<uint16_t, std::vector<std::string>> named = LostKeysByBlock(*this, found);
    uint64_t found_records = keyed() ? by_key.size() : unkeyed.size();
    for (SalvageLoss& l : out->lost_blocks) {
      const uint16_t number = l.place.block;
      const auto it = indexed.find(number);
      if (it != indexed.end()) {
        std::string first(it->second.first_key);
        first.resize(rs, '\0');
        l.why += " (the index counts " + std::to_string(it->second.count) + " records in it, the first with key " +
                 KeyText(*this, first) + ")";
      }
      const auto keys = named.find(number);
      if (keys != named.end()) {
        std::string list;
        for (const std::string& k : keys->second) list += (list.empty() ? "" : ", ") + k;
        l.why += " (a secondary index names " + std::to_string(keys->second.size()) + " records in it: keys " + list + ")";
      }
    }
    // Without a key nothing names the records; the header's count tells how many are missing.
    if (!keyed() && h.num_records > found_records) {
      const uint64_t missing = h.num_records - found_records;
      SalvageLoss& l = out->lost_blocks.front();
      l.why += out->lost_blocks.size() == 1
                   ? " (the header counts " + std::to_string(h.num_records) + " records and " +
                         std::to_string(found_records) + " were found: " + std::to_string(missing) + " were in it)"
                   : " (the header counts " + std::to_string(h.num_records) + " records and " +
                         std::to_string(found_records) + " were found: " + std::to_string(missing) +
                         " were in the destroyed blocks)";
    }
  }

  const LanguageDriver* driver = FindLanguageDriver(h.sort_name);
  const bool byte_order = driver && driver->binary_collation;
  if (keyed() && !out->scanned) {
    // Every record came along the chain (as far as it held): its order is the original
    // engine's, whatever its language driver's order of text keys is.
    out->records.reserve(by_key.size());
    for (const std::string& key : key_order) out->records.push_back(std::move(by_key[key]));
    out->engine_order = true;
  } else if (keyed() && !byte_order && InLinkOrder(by_key, links, out)) {
    out->notes.push_back("the records are kept in the order the blocks' own links give, the original engine's; "
                         "they are not sorted again by key");
  } else if (keyed()) {
    out->records.reserve(by_key.size());
    for (auto& [key, r] : by_key) out->records.push_back(std::move(r));
  } else {
    out->records = std::move(unkeyed);
  }
  return Status::OK();
}

}  // namespace px
