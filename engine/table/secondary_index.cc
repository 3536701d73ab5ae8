/*
 * Lists a table's indexes and opens, checks and reads its secondary indexes. ListIndexes gives the
 * primary index from the table's key fields, then one entry per X file beside the table, paired
 * with its Y file and described from the X header, with any reason it cannot be used kept in
 * `problem`. SecondaryIndex::Open refuses such an entry, opens the X file as a keyed table and
 * checks its fields against the base fields they stand for. RecordFor builds X records, Verify and
 * CompareWith compare the keys the table calls for with those the X file holds, and BaseRecord
 * finds a base record again through the primary key.
 */
#include "engine/table/secondary_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/format/coding.h"
#include "engine/port/file.h"

namespace px {

namespace {


// The text after the last dot, upper-cased byte by byte so names match in any letter case:
// "orders.xg0" gives "XG0", a name without a dot gives "".
std::string ExtUpper(const std::string& name) {
  auto pos = name.find_last_of('.');
  std::string e = pos == std::string::npos ? "" : name.substr(pos + 1);
  for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

Status ListIndexes(const Table& table, std::vector<IndexDescription>* out) {
  out->clear();
  const FileHeader& h = table.header();
  if (table.keyed()) {
    IndexDescription p;
    p.name = "Primary";
    p.primary = true;
    for (int i = 0; i < table.key_fields(); ++i) {
      if (i) p.field_list += ";";
      p.field_list += h.fields[size_t(i)].name;
      p.columns.push_back(i);
      p.descending_fields.push_back(false);
    }
    out->push_back(p);
  }
  const std::string dir = DirName(table.path());
  std::vector<std::string> files = table.secondary_index_files();
  // Ordering by upper-cased extension makes the list order independent of the files' letter case.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return ExtUpper(a) < ExtUpper(b);
  });
  for (const std::string& x : files) {
    const std::string ext = ExtUpper(x);
    // Y files are reached only through their X file; an empty extension reads ext[0] as the
    // string's terminating null and is skipped.
    if (ext[0] != 'X') continue;
    IndexDescription d;
    d.x_path = JoinPath(dir, x);
    // The Y file shares the X file's extension after its first letter (X05 with Y05, XG1 with
    // YG1); when several match, the last in the list wins.
    std::string want_y = "Y" + ext.substr(1);
    for (const std::string& y : files)
      if (ExtUpper(y) == want_y) d.y_path = JoinPath(dir, y);
    d.name = x;
    File f;
    std::string bytes;
    uint64_t size = 0;
    Status s = f.Open(d.x_path, false);
    if (s.ok()) s = f.Size(&size);
    if (s.ok()) {
      // At most the first 64 KiB are read for the header; Parse is still given the whole file's
      // size.
      bytes.resize(std::min<uint64_t>(size, 0x10000));
      size_t got = 0;
      s = f.ReadAt(0, bytes.data(), bytes.size(), &got);
      bytes.resize(got);
    }
    FileHeader xh;
    // A file that does not open, read or parse still gets an entry, its error text as the problem.
    if (s.ok()) s = FileHeader::Parse(bytes, size, d.x_path, &xh);
    if (!s.ok()) {
      d.problem = s.text();
      out->push_back(d);
      continue;
    }
    if (xh.file_type < kSecondaryDataNonMaintained || xh.file_type == kSecondaryIndex ||
        xh.file_type == kCompositeIndex || xh.file_type > kCompositeDataMaintained) {
      d.problem = "The file is not the data file of a secondary index.";
      out->push_back(d);
      continue;
    }
    d.maintained = xh.file_type == kSecondaryDataMaintained || xh.file_type == kCompositeDataMaintained;
    const uint8_t options = uint8_t(xh.raw[0x55]);
    d.case_insensitive = options & 0x01;
    d.unique = options & 0x20;
    // The X key is the index fields followed by the base key (its key fields, or 2 fields for an
    // unkeyed table), so m counts the index fields: an X key of 3 fields over a table with 1 key
    // field gives m = 2.
    const int extra = table.keyed() ? table.key_fields() : 2;
    const int m = xh.key_fields - extra;
    if (m <= 0 || !xh.has_extended()) {
      d.problem = "The index header does not describe its fields.";
      out->push_back(d);
      continue;
    }
    // Each 16-bit field id has its top bit set for a descending field and the 1-based base field
    // position below it: 0x8003 is the third field, descending.
    const size_t ids = hdr::kFixedEnd + GetU16(xh.raw.data() + hdr::kFieldIdsOffset);
    for (int i = 0; i < m; ++i) {
      uint16_t v = GetU16(xh.raw.data() + ids + 2 * size_t(i));
      bool desc = v & 0x8000;
      int pos = int(v & 0x7FFF) - 1;
      if (pos < 0 || pos >= int(h.fields.size())) {
        d.problem = "The index names field position " + std::to_string(pos + 1) + ", outside the table.";
        // The columns read so far stay in the entry; the problem set here keeps the later checks
        // from replacing it.
        break;
      }
      d.columns.push_back(pos);
      d.descending_fields.push_back(desc);
      d.descending = d.descending || desc;
      if (i) d.field_list += ";";
      d.field_list += h.fields[size_t(pos)].name;
    }
    // XGn files keep their own name in the extended header (offset 0 means none), read up to its
    // null or the header's end; other X files take their first field's name.
    if (ext[1] == 'G') {
      const size_t at = hdr::kFixedEnd + GetU16(xh.raw.data() + hdr::kIndexNameOffset);
      if (GetU16(xh.raw.data() + hdr::kIndexNameOffset) != 0 && at < xh.raw.size())
        d.name = std::string(xh.raw.data() + at, strnlen(xh.raw.data() + at, xh.raw.size() - at));
    } else if (!d.columns.empty()) {
      d.name = h.fields[size_t(d.columns[0])].name;
    }
    // Only the first problem found is kept: a missing Y file, then language drivers that differ.
    if (d.problem.empty() && d.y_path.empty()) d.problem = "The index has no Y file.";
    if (d.problem.empty() && (xh.sort_order != h.sort_order || xh.sort_name != h.sort_name))
      d.problem = "Language Drivers of Table and Index do not match";
    out->push_back(d);
  }
  return Status::OK();
}

Status SecondaryIndex::Open(const Table& base, const IndexDescription& d, bool writable,
                            std::unique_ptr<SecondaryIndex>* out) {
  // An entry ListIndexes marked unusable is refused with its own problem text.
  if (!d.problem.empty())
    return Status::Error(kIndexCorrupt, {d.problem, "Index: " + BaseName(d.x_path)});
  auto idx = std::make_unique<SecondaryIndex>();
  idx->d_ = d;
  idx->base_key_fields_ = base.key_fields();
  PX_RETURN_IF_ERROR(Table::OpenIndexData(d.x_path, d.y_path, writable, base.header().password_checksum, &idx->x_));
  if (writable) idx->x_->UseWriteGuard(base.write_guard());
  // A check's view of a torn write is passed on, so the X file reads the same pending bytes as the
  // table.
  if (base.guard_pending().torn) idx->x_->UseGuardView(&base.guard_pending());
  // The X fields must be the base fields they stand for.
  const auto& xf = idx->x_->fields();
  std::vector<int> cols = d.columns;
  for (int i = 0; i < base.key_fields(); ++i) cols.push_back(i);
  // The X fields must be the index fields, the base key fields and one more, the block hint.
  if (xf.size() < cols.size() + 1)
    return Status::Error(kIndexCorrupt, {"The index has fewer fields than it needs.", "Index: " + BaseName(d.x_path)});
  for (size_t i = 0; i < cols.size(); ++i) {
    const Field& b = base.fields()[size_t(cols[i])];
    if (xf[i].type != b.type || xf[i].size != b.size)
      return Status::Error(kIndexCorrupt, {"Index field " + std::to_string(i + 1) + " differs from table field " + b.name + ".",
                                           "Index: " + BaseName(d.x_path)});
  }
  *out = std::move(idx);
  return Status::OK();
}

Status SecondaryIndex::RecordFor(const Table& base, const std::string& base_raw, uint16_t block,
                                 std::string* out) const {
  // The record starts zeroed, so the hint stays 0 when no hint is given.
  out->assign(x_->header().record_size, '\0');
  size_t pos = 0;
  std::vector<int> cols = d_.columns;
  for (int i = 0; i < base_key_fields_; ++i) cols.push_back(i);
  for (size_t i = 0; i < cols.size(); ++i) {
    const Field& b = base.fields()[size_t(cols[i])];
    std::string v = base_raw.substr(b.offset, b.length);
    // Only the index fields, not the base key after them, are upper-cased, and only Alpha ones.
    if (i < d_.columns.size() && d_.case_insensitive && b.type == FieldType::kAlpha) {
      for (char& c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') c = char(u - 'a' + 'A');
        if (u >= 0x80)
          return Status::Error(kNotSupported, {"The index " + d_.name + " ignores letter case, and this engine knows "
                                               "how the language driver " + base.header().sort_name +
                                               " upper-cases only the letters a to z.",
                                               "Index: " + BaseName(d_.x_path)});
      }
    }
    std::memcpy(out->data() + pos, v.data(), v.size());
    pos += v.size();
  }
  // The block hint, as a Short field (a table of more than 32767 blocks gives no hint).
  const Field& hint = x_->fields()[cols.size()];
  if (block <= 32767) EncodeSortableInt(out->data() + hint.offset, 2, block);
  return Status::OK();
}

Status SecondaryIndex::KeysOfBoth(Table& base, std::vector<std::string>* want, std::vector<std::string>* have) const {
  std::string x;
  // A value this engine cannot order as the index does fails the comparison (kNotSupported).
  PX_RETURN_IF_ERROR(base.Scan([&](const std::string& raw) {
    // Block 0 is passed because KeyOf drops the hint.
    PX_RETURN_IF_ERROR(RecordFor(base, raw, 0, &x));
    want->push_back(KeyOf(x));
    return Status::OK();
  }));
  // `want` is sorted here; `have` keeps the X file's order so callers can test it.
  std::sort(want->begin(), want->end());
  return x_->Scan([&](const std::string& raw) {
    have->push_back(KeyOf(raw));
    return Status::OK();
  });
}

Status SecondaryIndex::Verify(Table& base, std::string* difference) const {
  difference->clear();
  std::vector<std::string> want, have;
  PX_RETURN_IF_ERROR(KeysOfBoth(base, &want, &have));
  // Order is checked first, since the entry-by-entry comparison below needs both lists sorted;
  // count and entries follow, the Y file last.
  if (!std::is_sorted(have.begin(), have.end())) {
    *difference = "its entries are out of order";
    return Status::OK();
  }
  if (have.size() != want.size()) {
    *difference = "it has " + std::to_string(have.size()) + " entries for " + std::to_string(want.size()) + " records";
    return Status::OK();
  }
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != have[i]) {
      *difference = "entry " + std::to_string(i + 1) + " differs from the table";
      return Status::OK();
    }
  PX_RETURN_IF_ERROR(x_->OpenIndex());
  if (x_->primary_index()->stale()) *difference = "its Y file does not match its X file";
  return Status::OK();
}

Status SecondaryIndex::CompareWith(Table& base, Lag* out) const {
  *out = Lag();
  std::vector<std::string> want, have;
  PX_RETURN_IF_ERROR(KeysOfBoth(base, &want, &have));
  if (!std::is_sorted(have.begin(), have.end())) {
    out->out_of_order = true;
    return Status::OK();
  }
  // Both lists are sorted here, and duplicates count one by one: want {a, a, b} against have {a,
  // b} gives missing {a}, extra none.
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(out->missing));
  std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(out->extra));
  PX_RETURN_IF_ERROR(x_->OpenIndex());
  out->y_behind = x_->primary_index()->stale();
  return Status::OK();
}

Status SecondaryIndex::BaseRecord(Table& base, const std::string& x_raw, RecordId* id, bool* found) const {
  Row key;
  size_t off = 0;
  // Skips the index fields' bytes to reach the base key that follows them in the X record.
  for (int c : d_.columns) off += base.fields()[size_t(c)].length;
  std::string rec(base.header().record_size, '\0');
  for (int i = 0; i < base_key_fields_; ++i) {
    const Field& f = base.fields()[size_t(i)];
    // Each key field goes to its own offset in a zeroed record of the base size, so DecodeField
    // reads it as the base table lays it out.
    std::memcpy(rec.data() + f.offset, x_raw.data() + off, f.length);
    off += f.length;
    key.push_back(DecodeField(f, rec.data()));
  }
  return base.SeekKey(key, id, found);
}

}  // namespace px
