// Keys: encoding a key prefix, the primary index of the current snapshot (loaded on first use),
// finding a key's block and place, seeking and counting through the index, and the check that a
// new text key sits where the table's language driver would put it.
#include <cstring>

#include "engine/format/codepage.h"
#include "engine/format/coding.h"
#include "engine/table/table.h"
#include "engine/table/table_scope.h"

namespace px {

namespace {

// Base letters for the Latin-1 letters U+00C0..U+00FF, upper-cased ('\0': no folding).
const char kLatinFold[65] =
    "AAAAAAACEEEEIIII"  // C0-CF
    "DNOOOOO\0OUUUUY\0S"  // D0-DF
    "AAAAAAACEEEEIIII"  // E0-EF
    "DNOOOOO\0OUUUUY\0Y";  // F0-FF

}  // namespace

// Writes each value into a scratch record at its field's offset, then appends that field's bytes
// in field order. This relies on the key fields being the first fields of the header. Fewer values
// than key fields give a shorter prefix, and no values give an empty prefix.
Status Table::EncodeKeyPrefix(const Row& values, std::string* prefix) const {
  if (!keyed()) return Status::Error(kNotSupported, {"The table has no primary key.", "Table: " + path_});
  if (values.size() > size_t(key_fields()))
    return Status::Error(kInvalidParameter, {"More key values than key fields.", "Table: " + path_});
  std::string rec(snap_.header.record_size, '\0');
  prefix->clear();
  for (size_t i = 0; i < values.size(); ++i) {
    const Field& f = snap_.header.fields[i];
    if (!EncodeField(f, values[i], rec.data()))
      return Status::Error(kOutOfRange, {"Field: " + f.name, "Table: " + path_});
    prefix->append(rec.data() + f.offset, f.length);
  }
  return Status::OK();
}

// The index is built once per snapshot; for an unkeyed table it stays null. Without an index file
// it is built in memory from the chain's leaves. Otherwise it is loaded from the file, with a
// write guard when the table is writable.
Status Table::LoadIndex() {
  if (snap_.index || !keyed()) return Status::OK();
  std::vector<LeafInfo> leaves;
  uint64_t records = 0;
  PX_RETURN_IF_ERROR(WalkChainIn(&leaves, &records));
  auto index = std::make_unique<PrimaryIndex>();
  if (index_path_.empty()) {
    PX_RETURN_IF_ERROR(index->BuildInMemory(snap_.header, leaves));
  } else {
    index->SetReadOverlay(OverlayFor(index_path_));
    PX_RETURN_IF_ERROR(index->Load(index_path_, writable_, snap_.header, leaves));
    if (writable_) index->SetWriteGuard(guard_);
  }
  snap_.index = std::move(index);
  return Status::OK();
}

// Expects LoadIndex to have run. Block 0 from the index means there is no place: id stays empty
// and exact stays false. The binary search finds the first record not below the key over key_size_
// bytes. With keys 10, 20, 30: key 20 gives index 1 and exact; key 25 gives 2, not exact; key 40
// gives 3, the block's count.
Status Table::FindKey(const std::string& key, RecordId* id, bool* exact, DataBlock* block) {
  *exact = false;
  *id = RecordId{};
  uint16_t blk = snap_.index->FindBlock(key);
  if (blk == 0) return Status::OK();
  DataBlock local;
  DataBlock& b = block ? *block : local;
  PX_RETURN_IF_ERROR(ReadBlockIn(blk, &b));
  const uint16_t rs = snap_.header.record_size;
  int lo = 0, hi = b.count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (std::memcmp(b.record(mid, rs), key.data(), key_size_) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *id = RecordId{blk, lo};
  *exact = lo < b.count && std::memcmp(b.record(lo, rs), key.data(), key_size_) == 0;
  return Status::OK();
}

// found means the record reached starts with the prefix bytes. An empty prefix therefore counts as
// found at the first record, if there is one.
Status Table::SeekKey(const Row& values, RecordId* id, bool* found, std::string* raw_out) {
  PX_READ_OPERATION();
  *found = false;
  std::string prefix;
  PX_RETURN_IF_ERROR(EncodeKeyPrefix(values, &prefix));
  PX_RETURN_IF_ERROR(LoadIndex());
  PrimaryIndex::Position pos = snap_.index->Locate(prefix, false);
  RecordId at;
  bool any = false;
  std::string raw;
  // Block 0 from Locate means the prefix lies before every block, so the seek starts from the
  // table's first record.
  if (pos.block == 0) {
    PX_RETURN_IF_ERROR(First(&at, &any));
    if (any) PX_RETURN_IF_ERROR(ReadRecord(at, &raw));
  } else {
    DataBlock b;
    PX_RETURN_IF_ERROR(ReadBlockIn(pos.block, &b));
    // A linear scan for the first record not below the prefix, comparing only the prefix's length.
    int i = 0;
    while (i < b.count && std::memcmp(b.record(i, snap_.header.record_size), prefix.data(), prefix.size()) < 0) ++i;
    at = RecordId{pos.block, i};
    any = true;
    if (i < b.count) {
      raw.assign(b.record(i, snap_.header.record_size), snap_.header.record_size);
    } else {
      bool valid = true;
      PX_RETURN_IF_ERROR(NextRecord(RecordId{pos.block, b.count - 1}, nullptr, &at, &any, &raw, &valid));
    }
  }
  if (!any) return Status::OK();
  *id = at;
  *found = std::memcmp(raw.data(), prefix.data(), prefix.size()) == 0;
  if (raw_out) *raw_out = std::move(raw);
  return Status::OK();
}

// Counts records starting with the prefix as the difference of two ranks: records below it, and
// records at or below it. Each rank is pos.before plus the records counted in the located block.
// With prefix bytes 1,1,2,2,2,3 and prefix 2: rank 2, then rank 5, count 3.
Status Table::CountKey(const Row& values, uint64_t* count) {
  PX_READ_OPERATION();
  std::string prefix;
  PX_RETURN_IF_ERROR(EncodeKeyPrefix(values, &prefix));
  PX_RETURN_IF_ERROR(LoadIndex());
  uint64_t rank[2] = {0, 0};
  DataBlock b;
  for (int inclusive = 0; inclusive < 2; ++inclusive) {
    PrimaryIndex::Position pos = snap_.index->Locate(prefix, inclusive != 0);
    // No block means no records before the prefix, so that rank stays 0.
    if (pos.block == 0) continue;
    // Both passes often land in one block, so a block already read is not read again.
    if (b.number != pos.block) PX_RETURN_IF_ERROR(ReadBlockIn(pos.block, &b));
    uint64_t in_block = 0;
    for (int i = 0; i < b.count; ++i) {
      int c = std::memcmp(b.record(i, snap_.header.record_size), prefix.data(), prefix.size());
      if (c < 0 || (inclusive && c == 0))
        ++in_block;
      else
        break;
    }
    rank[inclusive] = pos.before + in_block;
  }
  *count = rank[1] - rank[0];
  return Status::OK();
}

// Skipped for unkeyed tables, binary drivers and keys without text fields. An unknown driver (d
// null) is still checked.
Status Table::CheckCollation(const RecordId& at, const std::string& key) {
  if (!keyed()) return Status::OK();
  const LanguageDriver* d = FindLanguageDriver(snap_.header.sort_name);
  if (d && d->binary_collation) return Status::OK();
  bool alpha = false;
  for (int i = 0; i < key_fields(); ++i) alpha = alpha || snap_.header.fields[size_t(i)].type == FieldType::kAlpha;
  if (!alpha) return Status::OK();
  // Our order is the byte order. Where the driver's own order could differ (case and accents
  // weigh differently there), the new key must sit between its neighbours under both orders.
  TextConverter to_utf32;
  PX_RETURN_IF_ERROR(to_utf32.Open(IconvName(code_page_), "UTF-32LE"));
  // Upper-cases ASCII letters and maps Latin-1 letters, read through UTF-32, to their base
  // letters. Other bytes, and entries that are '\0', stay as they are.
  auto fold = [&](const std::string& k) {
    std::string out = k;
    for (int i = 0; i < key_fields(); ++i) {
      const Field& f = snap_.header.fields[size_t(i)];
      if (f.type != FieldType::kAlpha) continue;
      for (size_t j = f.offset; j < size_t(f.offset) + f.length; ++j) {
        unsigned char c = static_cast<unsigned char>(out[j]);
        if (c >= 'a' && c <= 'z') {
          out[j] = char(c - 'a' + 'A');
        } else if (c >= 0x80) {
          std::string u = to_utf32.Convert(std::string(1, char(c)));
          uint32_t cp = u.size() >= 4 ? GetU32(u.data()) : 0;
          if (cp >= 0xC0 && cp <= 0xFF && kLatinFold[cp - 0xC0]) out[j] = kLatinFold[cp - 0xC0];
        }
      }
    }
    return out;
  };
  std::vector<std::string> neighbours;
  RecordId prev = at;
  bool found = false;
  std::string raw;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlockIn(at.block, &b));
  // The lower neighbour is the previous record in the block or, at the block's start, the last
  // record of an earlier block.
  if (at.index > 0) {
    neighbours.push_back(KeyOf(b.record(at.index - 1, snap_.header.record_size)));
  } else {
    prev.index = 0;
    PX_RETURN_IF_ERROR(Prev(&prev, &found));
    if (found && prev.block != at.block) {
      PX_RETURN_IF_ERROR(ReadRecord(prev, &raw));
      neighbours.push_back(KeyOf(raw.data()));
    }
  }
  std::string next_key;
  // The upper neighbour is the record now at the insert place or, past the block's end, the first
  // record after the block. An empty next_key means there is none.
  if (at.index < b.count) {
    next_key = KeyOf(b.record(at.index, snap_.header.record_size));
  } else if (b.count > 0) {
    RecordId n{at.block, b.count - 1};
    PX_RETURN_IF_ERROR(Next(&n, &found));
    if (found) {
      PX_RETURN_IF_ERROR(ReadRecord(n, &raw));
      next_key = KeyOf(raw.data());
    }
  }
  const std::string fk = fold(key);
  bool ok = true;
  // Byte order must be strict and folded order may tie. For example, a key starting "É" sorts
  // after a neighbour "Zebra" in bytes, but folds to "E" before "Z", so it is refused.
  if (!neighbours.empty()) ok = ok && fold(neighbours[0]) <= fk && neighbours[0] < key;
  if (!next_key.empty()) ok = ok && fk <= fold(next_key) && key < next_key;
  if (!ok)
    return Status::Error(kDifferentSortOrder,
                         {"The language driver " + snap_.header.sort_name +
                              " orders text keys by rules this engine does not have, and the "
                              "place of the new key among its neighbours is not certain.",
                          "Table: " + path_});
  return Status::OK();
}

// Loads the index under a read operation before checking the new record's key.
Status Table::CheckInsert(const std::string& raw) {
  PX_READ_OPERATION();
  PX_RETURN_IF_ERROR(LoadIndex());
  return CheckNewKey(raw);
}

// The read-operation form of FindKey, with the index loaded first.
Status Table::FindRecordByKey(const std::string& key, RecordId* id, bool* exact) {
  PX_READ_OPERATION();
  PX_RETURN_IF_ERROR(LoadIndex());
  return FindKey(key, id, exact);
}

}  // namespace px
