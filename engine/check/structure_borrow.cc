#include "engine/check/structure_borrow.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/format/cipher.h"
#include "engine/format/coding.h"
#include "engine/format/data_block.h"
#include "engine/port/file.h"
#include "engine/table/family_swap.h"

namespace px {

namespace {

std::string Num(uint64_t v) { return std::to_string(v); }

Status ReadPrefix(const std::string& path, size_t n, std::string* bytes, uint64_t* size) {
  File f;
  PX_RETURN_IF_ERROR(f.Open(path, false));
  PX_RETURN_IF_ERROR(f.Size(size));
  bytes->assign(size_t(std::min<uint64_t>(n, *size)), '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(f.ReadAt(0, bytes->data(), bytes->size(), &got));
  bytes->resize(got);
  return Status::OK();
}

// One value of the two headers: equal, or a difference naming both.
void Compare(const std::string& what, const std::string& ours, const std::string& theirs, StructureComparison* out) {
  if (ours == theirs) out->agreements.push_back(what + " " + theirs);
  else out->differences.push_back(what + ": the backup's header has " + theirs + ", the table's " + ours);
}

std::string FieldText(const Field& f) {
  return f.name + " (" + FieldTypeName(f.type) + ", " + Num(f.size) + ")";
}

// Both headers read: the structure they describe.
void CompareParsed(const FileHeader& t, const FileHeader& b, StructureComparison* out) {
  Compare("file type", Num(t.file_type), Num(b.file_type), out);
  Compare("level", t.LevelName(), b.LevelName(), out);
  Compare("block size", Num(t.block_size()), Num(b.block_size()), out);
  Compare("record size", Num(t.record_size), Num(b.record_size), out);
  Compare("key fields", Num(uint64_t(t.key_fields)), Num(uint64_t(b.key_fields)), out);
  Compare("code page", Num(t.code_page), Num(b.code_page), out);
  Compare("language driver", t.sort_name + " (sort order " + Num(t.sort_order) + ")",
          b.sort_name + " (sort order " + Num(b.sort_order) + ")", out);
  Compare("protected", t.encrypted() ? "yes" : "no", b.encrypted() ? "yes" : "no", out);
  std::string tf, bf;
  for (const Field& f : t.fields) tf += (tf.empty() ? "" : ", ") + FieldText(f);
  for (const Field& f : b.fields) bf += (bf.empty() ? "" : ", ") + FieldText(f);
  Compare("fields", tf, bf, out);
}

// The table's header does not read: each value of the fixed part and each field description
// that is not zero must be the backup's (a zeroed value is gone, not different).
void CompareSurvivors(const std::string& t, const FileHeader& b, StructureComparison* out) {
  struct Value {
    const char* what;
    int offset, width;
  } values[] = {
      {"record size", hdr::kRecordSize, 2}, {"header size", hdr::kHeaderSize, 2}, {"file type", hdr::kFileType, 1},
      {"block size (KiB)", hdr::kBlockKiB, 1}, {"number of fields", hdr::kNumFields, 2}, {"key fields", hdr::kKeyFields, 2},
      {"sort order", hdr::kSortOrder, 1}, {"file version", hdr::kFileVersion, 1}, {"code page", hdr::kCodePage, 2},
  };
  int gone = 0;
  for (const Value& v : values) {
    if (size_t(v.offset + v.width) > t.size() || size_t(v.offset + v.width) > b.raw.size()) continue;
    const uint32_t ours = v.width == 1 ? uint8_t(t[size_t(v.offset)]) : GetU16(t.data() + v.offset);
    const uint32_t theirs = v.width == 1 ? uint8_t(b.raw[size_t(v.offset)]) : GetU16(b.raw.data() + v.offset);
    if (ours == 0) {
      ++gone;
      continue;
    }
    Compare(v.what, Num(ours), Num(theirs), out);
  }
  if (gone) out->agreements.push_back(Num(uint64_t(gone)) + " values of the table's fixed header are zero (gone)");
  // The field descriptions (type and size, two bytes a field) follow the extended part.
  const size_t at = b.has_extended() ? hdr::kExtendedEnd : hdr::kFixedEnd;
  int described = 0;
  for (size_t i = 0; i < b.fields.size() && at + 2 * i + 2 <= t.size(); ++i) {
    const uint8_t type = uint8_t(t[at + 2 * i]), size = uint8_t(t[at + 2 * i + 1]);
    if (type == 0 && size == 0) continue;
    ++described;
    if (type != uint8_t(b.raw[at + 2 * i]) || size != uint8_t(b.raw[at + 2 * i + 1]))
      out->differences.push_back("field " + Num(i + 1) + ": the backup's header describes " + FieldText(b.fields[i]) +
                                 ", the table's has type byte " + Num(type) + " and size " + Num(size));
  }
  if (described) out->agreements.push_back(Num(uint64_t(described)) + " field descriptions still in the table's header");
  // A field name that survives must be one of the backup's, in its place.
  const size_t names_from = at, names_to = std::min<size_t>(t.size(), b.header_size);
  for (const Field& f : b.fields) {
    const std::string name = '\0' + f.name + '\0';
    const size_t theirs = b.raw.find(name, names_from);
    if (theirs == std::string::npos || theirs + name.size() > names_to) continue;
    const std::string ours = t.substr(theirs, name.size());
    if (ours == std::string(name.size(), '\0')) continue;
    if (ours != name)
      out->differences.push_back("the backup's field name " + f.name + " is not where the table's header holds its names");
  }
}

// Whether one record's bytes are values of `fields`, by what the writers keep: an alpha value
// that is not blank is padded with zeros (a blank one, which starts with a zero, can keep bytes
// of an older value after it), a logical is 00, 80 or 81, a time is blank or a time of day, and
// a blob's descriptor agrees with its length (blank: all zero; in the leader: no memo-file
// address or modification number, the leader's unused bytes zero; in the memo file: an address
// past the memo file's header with a slot that exists). Numbers and dates (the samples hold
// dates before year 1) can hold any bytes.
bool RecordReads(const std::vector<Field>& fields, const uint8_t* record) {
  for (const Field& f : fields) {
    const uint8_t* p = record + f.offset;
    const auto zero = [](const uint8_t* from, const uint8_t* to) {
      return std::all_of(from, to, [](uint8_t c) { return c == 0; });
    };
    const bool blank = zero(p, p + f.length);
    switch (f.type) {
      case FieldType::kAlpha:
        if (p[0] != 0 && !zero(std::find(p, p + f.length, uint8_t(0)), p + f.length)) return false;
        break;
      case FieldType::kLogical:
        if (p[0] != 0 && p[0] != 0x80 && p[0] != 0x81) return false;
        break;
      case FieldType::kTime:
        if (!blank && (DecodeSortableInt(p, 4) < 0 || DecodeSortableInt(p, 4) >= 86400000)) return false;
        break;
      case FieldType::kMemo: case FieldType::kBinary: case FieldType::kFormattedMemo: case FieldType::kOle:
      case FieldType::kGraphic: {
        if (f.length < 10) break;
        const uint8_t* d = p + f.length - 10;
        const uint32_t address = GetU32(d), length = GetU32(d + 4);
        const uint16_t mod = GetU16(d + 8);
        const uint32_t leader = uint32_t(f.leader());
        if (length == 0) {
          if (!blank) return false;
        } else if (length <= leader && f.type != FieldType::kGraphic) {
          if (address != 0 || mod != 0 || !zero(p + length, d)) return false;
        } else if (length > leader) {
          const uint32_t slot = address & 0xFF;
          if ((address & 0xFFFFFF00u) < 4096 || (slot != 0xFF && slot > 0x3F)) return false;
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// The data blocks under the backup's block and record size: whole blocks after its header size
// (the engine grows a table by whole blocks), most of those that are not blank with a head that
// reads and links that agree both ways, and none whose head reads holding a record that is not
// values of the backup's fields (a block of another table, whose head can read by chance: the
// rebuild would take its bytes for records). A protected backup's cipher opens the blocks first.
void CompareBlocks(const std::string& path, uint64_t size, const FileHeader& b, StructureComparison* out) {
  const uint32_t bs = b.block_size();
  if (size < b.header_size) {
    out->differences.push_back("the file (" + Num(size) + " bytes) is shorter than the backup's header (" + Num(b.header_size) + " bytes)");
    return;
  }
  const uint64_t whole = (size - b.header_size) / bs, rest = (size - b.header_size) % bs;
  if (rest)
    out->differences.push_back("the file ends " + Num(rest) + " bytes into a block after " + Num(whole) +
                               " whole blocks of " + Num(bs) + " bytes from the backup's header size (" +
                               Num(b.header_size) + " bytes)");
  File f;
  if (!f.Open(path, false).ok()) return;
  std::unique_ptr<DataBlockCipher> cipher;
  if (b.encrypted()) cipher = std::make_unique<DataBlockCipher>(b.password_checksum, b.header_size, bs);
  std::vector<std::pair<uint16_t, uint16_t>> links(whole + 1);
  std::vector<bool> fits(whole + 1);
  uint64_t fitting = 0, misfit = 0, foreign = 0;
  std::string foreign_blocks;
  std::string block(bs, '\0');
  const auto blank = [](const char* from, const char* to) { return std::all_of(from, to, [](char c) { return c == 0; }); };
  for (uint64_t i = 1; i <= whole && i <= 0xFFFF; ++i) {
    size_t got = 0;
    if (!f.ReadAt(b.BlockOffset(uint32_t(i)), block.data(), bs, &got).ok() || got != bs) break;
    if (blank(block.data(), block.data() + blk::kHeader)) continue;
    if (cipher) {
      cipher->Decrypt(block.data(), bs, b.BlockOffset(uint32_t(i)));
      if (blank(block.data(), block.data() + blk::kHeader)) continue;
    }
    DataBlockHead h;
    bool ok = DecodeDataBlockHead(block.data(), got, uint16_t(i), bs, b.record_size, path, &h).ok() && h.next <= whole &&
              h.prev <= whole;
    if (ok) {
      for (int r = 0; r < h.count && ok; ++r)
        ok = RecordReads(b.fields, reinterpret_cast<const uint8_t*>(block.data()) + blk::kHeader + size_t(r) * b.record_size);
      if (!ok && ++foreign <= 5) foreign_blocks += (foreign_blocks.empty() ? "" : ", ") + Num(i);
    }
    (ok ? fitting : misfit)++;
    fits[i] = ok;
    links[i] = {h.next, h.prev};
  }
  uint64_t linked = 0, broken = 0;
  for (uint64_t i = 1; i <= whole && i <= 0xFFFF; ++i) {
    if (!fits[i] || links[i].first == 0) continue;
    const uint16_t n = links[i].first;
    (fits[n] && links[n].second == i ? linked : broken)++;
  }
  const std::string shape = "blocks of " + Num(bs) + " bytes with records of " + Num(b.record_size) + " bytes";
  if (fitting + misfit == 0) {
    out->agreements.push_back("the file holds no block that is not blank (" + Num(whole) + " blocks)");
    return;
  }
  if (foreign)
    out->differences.push_back(Num(foreign) + " blocks read as " + shape + " but hold records whose bytes are not values of " +
                               "the backup's fields (block " + foreign_blocks + (foreign > 5 ? ", ..." : "") + ")");
  if (misfit * 2 >= fitting + misfit)
    out->differences.push_back("only " + Num(fitting) + " of the " + Num(fitting + misfit) + " blocks that are not blank read as " + shape);
  else
    out->agreements.push_back(Num(fitting) + " of the " + Num(fitting + misfit) + " blocks that are not blank read as " + shape);
  if (linked + broken > 0 && broken * 2 >= linked + broken)
    out->differences.push_back("only " + Num(linked) + " of " + Num(linked + broken) + " links between those blocks agree both ways");
  else if (linked + broken > 0)
    out->agreements.push_back(Num(linked) + " of " + Num(linked + broken) + " links between those blocks agree both ways");
}

std::string Stamp() {
  std::tm tm;
  LocalTimeOf(std::time(nullptr), &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
  return b;
}

Status NewFolder(const std::string& parent, const std::string& base, std::string* folder) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string p = JoinPath(parent, attempt == 1 ? base : base + "-" + std::to_string(attempt));
    Status s = MakeDirectory(p);
    if (s.ok()) {
      *folder = p;
      return s;
    }
    if (s.code() != kFileExists) return s;
  }
  return Status::Error(kFileExists, {"No free folder name from " + base + " in " + parent + "."});
}

// The first name from `base`, "-2", "-3", ... that nothing in `parent` has: the swap makes it.
Status FreeFolderName(const std::string& parent, const std::string& base, std::string* folder) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string p = JoinPath(parent, attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (FileExists(p)) continue;
    *folder = p;
    return Status::OK();
  }
  return Status::Error(kFileExists, {"No free folder name from " + base + " in " + parent + "."});
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

// The files of the family of `db` in `dir`: the .DB and every file of its stem, in any case.
Status FamilyFiles(const std::string& dir, const std::string& db, std::vector<std::string>* files) {
  std::vector<std::string> names;
  PX_RETURN_IF_ERROR(ListDirectory(dir, &names));
  const std::string stem = StemOf(db);
  for (const std::string& n : names)
    if (n != "." && n != ".." && EqualsIgnoreCase(StemOf(n), stem) && n.size() > stem.size() && n[stem.size()] == '.' &&
        Extension(n) != "LCK")
      files->push_back(n);
  return Status::OK();
}

bool IsIndexFile(const std::string& ext) {
  return ext == "PX" || ((ext.size() == 3 && (ext[0] == 'X' || ext[0] == 'Y')) &&
                         std::isxdigit(static_cast<unsigned char>(ext[1])) && std::isxdigit(static_cast<unsigned char>(ext[2]))) ||
         ((ext.size() == 3) && (ext.substr(0, 2) == "XG" || ext.substr(0, 2) == "YG"));
}

// A copy of the family in `work` that reads: the backup's header with counters that let the
// salvage read every block, then the damaged file's blocks; the memo file and the companions
// other than indexes copied.
Status MakeReadableCopy(const std::string& dir, const std::string& db, const std::vector<std::string>& family,
                        const FileHeader& borrowed, uint64_t size, const std::string& work) {
  FileHeader h = borrowed;
  const uint32_t bs = h.block_size();
  const uint64_t blocks = size > h.header_size ? (size - h.header_size + bs - 1) / bs : 0;
  h.num_records = 0;
  h.file_blocks = uint16_t(std::min<uint64_t>(blocks, 0xFFFF));
  h.used_blocks = h.file_blocks;
  h.first_block = h.file_blocks ? 1 : 0;
  h.last_block = h.file_blocks;
  h.first_free_block = 0;
  h.StoreCounters();
  File from, to;
  PX_RETURN_IF_ERROR(from.Open(JoinPath(dir, db), false));
  PX_RETURN_IF_ERROR(to.Create(JoinPath(work, db)));
  PX_RETURN_IF_ERROR(to.WriteAt(0, h.raw.data(), h.header_size));
  if (size > h.header_size) PX_RETURN_IF_ERROR(to.CopyRangeFrom(from, h.header_size, h.header_size, size - h.header_size));
  for (const std::string& n : family) {
    if (EqualsIgnoreCase(n, db) || IsIndexFile(Extension(n))) continue;
    CopyMethod method;
    uint64_t bytes = 0;
    PX_RETURN_IF_ERROR(CopyWholeFile(JoinPath(dir, n), JoinPath(work, n), &method, &bytes));
  }
  return Status::OK();
}

Status MoveFiles(const std::vector<std::string>& files, const std::string& from, const std::string& to) {
  for (const std::string& n : files) PX_RETURN_IF_ERROR(MoveFile(JoinPath(from, n), JoinPath(to, n)));
  return Status::OK();
}

}  // namespace

Status CompareStructure(const std::string& path, const std::string& structure_path, const PasswordProvider& passwords,
                        StructureComparison* out) {
  *out = StructureComparison();
  // A rebuild of the table cut off while it swapped families is finished first, as an open does.
  PX_RETURN_IF_ERROR(FinishStoppedSwap(DirName(path), BaseName(path)));
  std::unique_ptr<Table> backup;
  PX_RETURN_IF_ERROR(Table::Open(DirName(structure_path), BaseName(structure_path), OpenMode::kCheck, &backup, passwords));
  const FileHeader& b = backup->header();
  std::string found;
  PX_RETURN_IF_ERROR(FindInDirectory(DirName(path), BaseName(path), &found));
  std::string bytes;
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(ReadPrefix(found, std::max<size_t>(b.header_size, 0x10000), &bytes, &size));
  FileHeader t;
  out->header_reads = FileHeader::Parse(bytes, size, found, &t).ok();
  if (out->header_reads) CompareParsed(t, b, out);
  else CompareSurvivors(bytes, b, out);
  CompareBlocks(found, size, b, out);
  return Status::OK();
}

Status RebuildWithStructureFrom(const std::string& path, const std::string& structure_path,
                                const RebuildOptions& options, StructureComparison* comparison, RebuildResult* out) {
  *out = RebuildResult();
  const std::string unchanged = "The table was not rebuilt; nothing was changed.";
  Status s = CompareStructure(path, structure_path, options.passwords, comparison);
  if (!s.ok()) return s.AddContext(unchanged);
  if (!comparison->same_table()) {
    std::vector<std::string> lines{"The header of " + structure_path + " does not describe the table " + path + ":"};
    for (const std::string& d : comparison->differences) lines.push_back("  " + d);
    lines.push_back(unchanged);
    return Status::Error(kHeaderCorrupt, lines);
  }
  // A header that opens needs nothing borrowed: the rebuild reads with it as always.
  if (comparison->header_reads) {
    std::unique_ptr<Table> t;
    if (Table::Open(DirName(path), BaseName(path), OpenMode::kCheck, &t, options.passwords).ok()) {
      t.reset();
      return RebuildTable(path, options, out);
    }
  }
  const std::string dir = DirName(path);
  std::string found;
  PX_RETURN_IF_ERROR(FindInDirectory(dir, BaseName(path), &found));
  const std::string db = BaseName(found);
  // The original engine's lock files: the business application has the folder open.
  for (const char* lock : {"PDOXUSRS.LCK", "PARADOX.LCK"}) {
    std::string held;
    if (FindInDirectory(dir, lock, &held).ok())
      return Status::Error(kLockFailed, {"The original engine's lock file " + held + " is there: close the business application first.", unchanged});
  }
  std::unique_ptr<Table> backup;
  s = Table::Open(DirName(structure_path), BaseName(structure_path), OpenMode::kCheck, &backup, options.passwords);
  if (!s.ok()) return s.AddContext(unchanged);
  const FileHeader borrowed = backup->header();
  backup.reset();
  uint64_t size = 0;
  s = FileSizeAt(found, &size);
  std::vector<std::string> family;
  if (s.ok()) s = FamilyFiles(dir, db, &family);
  if (!s.ok()) return s.AddContext(unchanged);
  const std::string stamp = Stamp();
  std::string readable, built;
  s = NewFolder(dir, StemOf(db) + "-borrowed-" + stamp, &readable);
  if (!s.ok()) return s.AddContext(unchanged);
  auto cleanup = [&] {
    (void)RemoveDirectoryAndFiles(readable);
    if (!built.empty()) (void)RemoveDirectoryAndFiles(built);
  };
  s = MakeReadableCopy(dir, db, family, borrowed, size, readable);
  if (s.ok()) s = NewFolder(dir, StemOf(db) + "-rebuilt-" + stamp, &built);
  if (!s.ok()) {
    cleanup();
    return s.AddContext(unchanged);
  }
  RebuildOptions into = options;
  into.into_dir = built;
  s = RebuildTable(JoinPath(readable, db), into, out);
  if (!s.ok()) {
    cleanup();
    return s;
  }
  for (const std::string& n : family)
    if (IsIndexFile(Extension(n)) && Extension(n) != "PX")
      out->indexes_left_out.push_back(n + ": the damaged header's index; left for the original engine to rebuild");
  std::vector<std::string> made;
  s = FamilyFiles(built, db, &made);
  if (!s.ok()) {
    cleanup();
    return s.AddContext(unchanged);
  }
  // The new .DB takes its place last: a swap cut off never leaves it without its companions.
  std::stable_partition(made.begin(), made.end(), [&](const std::string& n) { return !EqualsIgnoreCase(n, db); });
  // The readable copy has served: what a stop leaves from here on is the swap's to finish.
  (void)RemoveDirectoryAndFiles(readable);
  const std::string target = options.into_dir.empty() ? dir : options.into_dir;
  if (options.into_dir.empty()) {
    // The rebuild's own swap, with its record: a stop at any move is finished by the next open.
    FamilySwap swap{dir, built, "", family, made};
    s = FreeFolderName(dir, StemOf(db) + "-damaged-" + stamp, &swap.damaged);
    if (s.ok()) s = SwapFamilies(swap);
    if (!s.ok()) {
      if (!swap.damaged.empty() && FileExists(swap.damaged))
        return s.AddContext("The rebuilt family is in " + built + "; the original is in " +
                            (FileExists(JoinPath(dir, db)) ? dir : swap.damaged) + ".");
      cleanup();
      return s.AddContext(unchanged);
    }
    out->original_folder = swap.damaged;
  } else {
    s = MoveFiles(made, built, target);
    if (!s.ok()) return s.AddContext("The rebuilt family is in " + built + "; the original is not changed.");
  }
  (void)RemoveDirectory(built);
  out->table_path = JoinPath(target, db);
  return SyncDirectory(target);
}

}  // namespace px
