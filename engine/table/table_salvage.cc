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

// The salvage read's phases over one data file, in order: the chain as far as it holds, the free
// list, every other block, what the indexes tell of destroyed blocks, the order of the records.
class SalvageRead {
 public:
  SalvageRead(Table& t, SalvageScan* out)
      : t_(t), out_(out), h_(t.snap_.header), rs_(h_.record_size), bs_(h_.block_size()) {}

  // Counts the blocks the file holds, whole or partial.
  Status Start() {
    uint64_t size = 0;
    PX_RETURN_IF_ERROR(t_.file_.Size(&size));
    const uint64_t in_file = size > h_.header_size ? (size - h_.header_size + bs_ - 1) / bs_ : 0;
    blocks_ = uint32_t(std::min<uint64_t>(in_file, 0xFFFF));
    out_->blocks_in_file = blocks_;
    out_->header_records = h_.num_records;
    mark_.assign(size_t(blocks_) + 1, kNone);
    return Status::OK();
  }

  // The chain, as far as it holds.
  void FollowChain() {
    uint16_t n = h_.first_block, pred = 0, pred_pred = 0;
    uint64_t chain_blocks = 0;
    std::string problem;
    DataBlock b;
    if (h_.file_blocks == 0 && n == 0 && blocks_ > 0)
      problem = "the header counts no blocks in a file that has " + std::to_string(blocks_);
    while (n != 0 && problem.empty()) {
      const std::string from = pred ? "block " + std::to_string(pred) : "the header";
      if (n > blocks_) {
        problem = from + " links to block " + std::to_string(n) + ", outside the file";
        break;
      }
      if (mark_[n] == kChain) {
        problem = from + " links to block " + std::to_string(n) + " a second time (a loop)";
        break;
      }
      Status s = Read(n, &b);
      if (!s.ok()) {
        problem = "block " + std::to_string(n) + " does not read: " + Describe(s);
        break;
      }
      if (AllZero(buf_.data(), buf_.size())) {
        problem = "block " + std::to_string(n) + " is zeroed";
        break;
      }
      if (b.prev != pred && !t_.BackLinkAcceptable(b.prev, pred, pred_pred)) {
        problem = "block " + std::to_string(n) + " links back to block " + std::to_string(b.prev) + " instead of " +
                  std::to_string(pred);
        break;
      }
      mark_[n] = kChain;
      links_[n] = BlockLinks{b.next, b.prev};
      ++chain_blocks;
      chain_records_ += uint64_t(b.count);
      for (int i = 0; i < b.count; ++i) {
        SalvagedRecord r{std::string(b.record(i, rs_), rs_), n, i, true};
        chain_keys_.insert(ChainKey(b.record(i, rs_)));
        Take(std::move(r));
      }
      pred_pred = pred;
      pred = n;
      n = b.next;
    }
    if (problem.empty()) problem = Table::ChainDisagreement(h_, chain_records_, chain_blocks, pred);
    out_->chain_trusted = problem.empty();
    out_->chain_problem = problem;
  }

  // The free list: blocks on it keep what they held before they were freed, so they are no
  // source of records.
  void MarkFreeList() {
    for (uint16_t f = h_.first_free_block; f != 0 && f <= blocks_ && mark_[f] == kNone;) {
      mark_[f] = kFree;
      std::string head;
      size_t got = 0;
      if (!t_.ReadBlockBytes(f, blk::kHeader, &head, &got).ok() || got < size_t(blk::kHeader)) break;
      f = GetU16(head.data() + blk::kNext);
    }
  }

  // Every other block of the file.
  void ScanOtherBlocks() {
    const auto& fields = h_.fields;
    DataBlock b;
    for (uint32_t num = 1; num <= blocks_; ++num) {
      if (mark_[num] != kNone) continue;
      const uint16_t bn = uint16_t(num);
      const std::string where = "block " + std::to_string(bn);
      Status s = Read(bn, &b);
      if (!s.ok()) {
        if (!out_->chain_trusted) out_->lost_blocks.push_back({SalvagePlace{bn, 0, ""}, {}, "not readable as a data block: " + Describe(s)});
        continue;
      }
      links_[bn] = BlockLinks{b.next, b.prev};
      if (b.count == 0) continue;
      if (AllZero(buf_.data(), buf_.size())) {
        if (!out_->chain_trusted) out_->lost_blocks.push_back({SalvagePlace{bn, 0, ""}, {}, "the block is zeroed"});
        continue;
      }
      // A link outside the file is damage to the block's head, not to its records: they are
      // judged by their own values, as any block's off the chain.
      if (b.next > blocks_ || b.prev > blocks_)
        out_->notes.push_back(where + " links to blocks " + std::to_string(b.next) + " and " + std::to_string(b.prev) +
                              ", not both in the file; its records are judged by their values");
      std::vector<int> sound, unsound;
      for (int i = 0; i < b.count; ++i) (RecordPlausible(fields, b.record(i, rs_)) ? sound : unsound).push_back(i);
      if (out_->chain_trusted) {
        // The chain holds together: a block off it whose records the chain has, all but one, is
        // what a write that stopped leaves (a split's new block not linked yet, an unlinked block
        // not freed yet), and its records are the chain's or the one that write was changing.
        int lacking = 0;
        for (int i : sound) lacking += chain_keys_.count(ChainKey(b.record(i, rs_))) ? 0 : 1;
        // But a stopped write never leaves the header counting more records than the chain
        // holds: when it does, the record is one the chain lost, and it is carried over.
        const bool header_counts_it = lacking == 1 && int64_t(h_.num_records) > int64_t(chain_records_);
        if (lacking <= 1 && !header_counts_it) {
          out_->notes.push_back(where + " is on neither the chain nor the free list and holds " +
                                (lacking ? "one record" : "no record") +
                                " the chain lacks: space a write that stopped part-way left; not carried over");
          continue;
        }
        if (header_counts_it) {
          out_->notes.push_back(where + " is on neither the chain nor the free list and holds one record the chain "
                                "lacks, which the header counts: carried over");
          out_->scanned = true;
          for (int i : sound)
            if (!chain_keys_.count(ChainKey(b.record(i, rs_))))
              Take(SalvagedRecord{std::string(b.record(i, rs_), rs_), bn, i, false});
          continue;
        }
      }
      if (sound.empty()) {
        out_->lost_blocks.push_back({SalvagePlace{bn, 0, ""}, {}, "none of its " + std::to_string(b.count) + " records holds values its fields can hold"});
        continue;
      }
      out_->scanned = true;
      for (int i : unsound) {
        const char* r = b.record(i, rs_);
        const bool key_readable = t_.keyed() && RecordPlausible(fields, r, 0, size_t(t_.key_fields()));
        out_->lost_records.push_back({Place(bn, i), key_readable ? KeyValues(t_, std::string(r, rs_)) : Row(),
                                      "its fields hold values they cannot hold"});
      }
      for (int i : sound) Take(SalvagedRecord{std::string(b.record(i, rs_), rs_), bn, i, false});
    }
  }

  // A destroyed block's records, as far as the indexes tell them: the .PX counts them and gives
  // the first key; a maintained secondary index holds the key of every record.
  void NameDestroyedBlocks() {
    if (out_->lost_blocks.empty()) return;
    const std::map<uint16_t, IndexedBlock> indexed = IndexedBlocks(t_);
    std::set<std::string> found;
    if (t_.keyed())
      for (const auto& [key, r] : by_key_) found.insert(key);
    const std::map<uint16_t, std::vector<std::string>> named = LostKeysByBlock(t_, found);
    uint64_t found_records = t_.keyed() ? by_key_.size() : unkeyed_.size();
    for (SalvageLoss& l : out_->lost_blocks) {
      const uint16_t number = l.place.block;
      const auto it = indexed.find(number);
      if (it != indexed.end()) {
        std::string first(it->second.first_key);
        first.resize(rs_, '\0');
        l.why += " (the index counts " + std::to_string(it->second.count) + " records in it, the first with key " +
                 KeyText(t_, first) + ")";
      }
      const auto keys = named.find(number);
      if (keys != named.end()) {
        std::string list;
        for (const std::string& k : keys->second) list += (list.empty() ? "" : ", ") + k;
        l.why += " (a secondary index names " + std::to_string(keys->second.size()) + " records in it: keys " + list + ")";
      }
    }
    // Without a key nothing names the records; the header's count tells how many are missing.
    if (!t_.keyed() && h_.num_records > found_records) {
      const uint64_t missing = h_.num_records - found_records;
      SalvageLoss& l = out_->lost_blocks.front();
      l.why += out_->lost_blocks.size() == 1
                   ? " (the header counts " + std::to_string(h_.num_records) + " records and " +
                         std::to_string(found_records) + " were found: " + std::to_string(missing) + " were in it)"
                   : " (the header counts " + std::to_string(h_.num_records) + " records and " +
                         std::to_string(found_records) + " were found: " + std::to_string(missing) +
                         " were in the destroyed blocks)";
    }
  }

  void PutInOrder() {
    const LanguageDriver* driver = FindLanguageDriver(h_.sort_name);
    const bool byte_order = driver && driver->binary_collation;
    if (t_.keyed() && !out_->scanned) {
      // Every record came along the chain (as far as it held): its order is the original
      // engine's, whatever its language driver's order of text keys is.
      out_->records.reserve(by_key_.size());
      for (const std::string& key : key_order_) out_->records.push_back(std::move(by_key_[key]));
      out_->engine_order = true;
    } else if (t_.keyed() && !byte_order && InLinkOrder(by_key_, links_, out_)) {
      out_->notes.push_back("the records are kept in the order the blocks' own links give, the original engine's; "
                            "they are not sorted again by key");
    } else if (t_.keyed()) {
      out_->records.reserve(by_key_.size());
      for (auto& [key, r] : by_key_) out_->records.push_back(std::move(r));
    } else {
      out_->records = std::move(unkeyed_);
    }
  }

 private:
  enum Mark : uint8_t { kNone, kChain, kFree };

  static std::string Describe(const Status& s) { return s.lines().size() > 1 ? s.lines()[1] : s.lines()[0]; }

  Status Read(uint16_t n, DataBlock* b) {
    size_t got = 0;
    PX_RETURN_IF_ERROR(t_.ReadBlockBytes(n, bs_, &buf_, &got));
    buf_.resize(std::min(buf_.size(), got));
    return DecodeDataBlock(buf_, got, n, bs_, rs_, t_.path_, b);
  }

  // What names a record along the chain: its key, or the whole record when unkeyed.
  std::string ChainKey(const char* record) const {
    return t_.keyed() ? t_.KeyOf(record) : std::string(record, rs_);
  }

  // Takes a record; keyed tables by key.
  void Take(SalvagedRecord r) {
    if (!t_.keyed()) {
      unkeyed_.push_back(std::move(r));
      return;
    }
    std::string key = t_.KeyOf(r.raw.data());
    auto [it, fresh] = by_key_.emplace(key, r);
    if (fresh) {
      key_order_.push_back(std::move(key));
      return;
    }
    SalvagedRecord& have = it->second;
    if (have.raw == r.raw) {
      ++out_->reached_twice;
      return;
    }
    // No block says when it was written: a record on the chain is the one the engine kept up to
    // date; of two off the chain, the block the file gained later (blocks are added at its end).
    KeyConflict c;
    c.key = KeyValues(t_, r.raw);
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
    out_->conflicts.push_back(std::move(c));
  }

  Table& t_;
  SalvageScan* out_;
  const FileHeader& h_;
  const uint16_t rs_;
  const uint32_t bs_;
  uint32_t blocks_ = 0;
  std::vector<uint8_t> mark_;
  std::string buf_;
  uint64_t chain_records_ = 0;
  std::vector<SalvagedRecord> unkeyed_;
  std::map<std::string, SalvagedRecord> by_key_;
  std::vector<std::string> key_order_;          // keys in the order first taken (chain order first)
  std::unordered_set<std::string> chain_keys_;  // keys (whole records when unkeyed) along the chain
  std::map<uint16_t, BlockLinks> links_;        // every block read as a data block of this table
};

Status Table::SalvageRecords(SalvageScan* out) {
  PX_READ_OPERATION();
  *out = SalvageScan();
  SalvageRead read(*this, out);
  PX_RETURN_IF_ERROR(read.Start());
  read.FollowChain();
  read.MarkFreeList();
  read.ScanOtherBlocks();
  read.NameDestroyedBlocks();
  read.PutInOrder();
  return Status::OK();
}

}  // namespace px
