// Rebuilding a damaged table: the salvaged records written into a new family beside the original
// (the original's header with the counters of an empty table, a fresh .MB and .PX), the new
// family checked, and then the swap: the damaged family moves into a folder of its own and the
// new one takes its place (family_swap.cc). Until the swap begins nothing of the original is
// touched, and at every point of the swap each file of both families is whole, under one of its
// two names: the new files are on disk before the first move, and the new .DB moves in last.
#include <algorithm>
#include <ctime>
#include <memory>

#include "engine/check/rebuild.h"
#include "engine/check/verify.h"
#include "engine/format/cipher.h"
#include "engine/format/codepage.h"
#include "engine/table/family_swap.h"
#include "engine/table/lock_bytes.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table_salvage.h"

namespace px {

namespace {

constexpr int kMaxFolderAttempts = 100;

std::string UpperExtension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return ext;
}

bool IsSecondaryIndexFile(const std::string& ext) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  return ext.size() == 3 && (ext[0] == 'X' || ext[0] == 'Y') && (ext[1] == 'G' || hex(ext[1])) && hex(ext[2]);
}

std::string Stamp(std::time_t now) {
  std::tm tm{};
  LocalTimeOf(now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

// A new folder `base` under `parent`, with "-2", "-3", ... when the name is taken.
Status MakeNewFolder(const std::string& parent, const std::string& base, std::string* folder) {
  for (int attempt = 1; attempt <= kMaxFolderAttempts; ++attempt) {
    const std::string path = JoinPath(parent, attempt == 1 ? base : base + "-" + std::to_string(attempt));
    Status s = MakeDirectory(path);
    if (s.ok()) {
      *folder = path;
      return s;
    }
    if (s.code() != kFileExists) return s;
  }
  return Status::Error(kFileExists, {"Every folder name from " + base + " to " + base + "-" +
                                     std::to_string(kMaxFolderAttempts) + " is taken in " + parent + "."});
}

// The first name from `base`, "-2", "-3", ... that nothing under `parent` has.
Status NewFolderName(const std::string& parent, const std::string& base, std::string* folder) {
  for (int attempt = 1; attempt <= kMaxFolderAttempts; ++attempt) {
    const std::string path = JoinPath(parent, attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (FileExists(path)) continue;
    *folder = path;
    return Status::OK();
  }
  return Status::Error(kFileExists, {"Every folder name from " + base + " to " + base + "-" +
                                     std::to_string(kMaxFolderAttempts) + " is taken in " + parent + "."});
}

// Another process of ours with the table open would go on with the files the swap moves away.
std::string CountOfBlocks(size_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }

Status OpenElsewhere(const std::string& path) {
  return Status::Error(kTableBusy, {"Another program of ours has the table open; close it first.", "Table: " + path});
}

Status RefuseWhenOpenElsewhere(const std::string& path) {
  File f;
  PX_RETURN_IF_ERROR(f.Open(path, false));
  bool held = false;
  if (!f.LockHeld(lockbyte::kOpen, &held).ok() || !held) return Status::OK();  // no locks here: nothing to learn
  return OpenElsewhere(path);
}

// Keeps every other open of ours out until the swap is done: `guard` takes exclusively the byte
// that every open of ours holds shared, so a program that opens the table meanwhile is told it
// is busy instead of writing into the family that is moved away. Where the file cannot be
// opened for writing (a read-only backup), or the file system has no locks, only a look is
// possible.
Status HoldAgainstOtherOpens(const std::string& path, File* guard) {
  if (guard->Open(path, true).ok()) {
    Status err;
    if (guard->TryLock(lockbyte::kOpen, true, &err)) return Status::OK();
    guard->Close();
    if (err.ok()) return OpenElsewhere(path);
  }
  return RefuseWhenOpenElsewhere(path);
}

// Every new file and the folder that holds them on disk, before any of them takes the
// original's place.
Status SyncNewFamily(const std::string& work, const std::vector<std::string>& files) {
  for (const std::string& n : files) {
    File f;
    PX_RETURN_IF_ERROR(f.Open(JoinPath(work, n), true));
    PX_RETURN_IF_ERROR(f.Sync());
  }
  return SyncDirectory(work);
}

// The password that opened the original, so that the new family opens without asking again.
class RememberedPassword {
 public:
  PasswordProvider Asking(const PasswordProvider& ask) {
    if (!ask) return nullptr;
    return [this, ask](int attempt, bool wrong, std::string* password) {
      if (!ask(attempt, wrong, password)) return false;
      last_ = *password;
      return true;
    };
  }
  PasswordProvider Replaying() const {
    const std::string p = last_;
    return [p](int attempt, bool, std::string* password) {
      if (attempt > 0) return false;
      *password = p;
      return true;
    };
  }

 private:
  std::string last_;
};

// The names of the new family's files: the original's spelling where it had the file.
struct FamilyNames {
  std::string db, mb, px;
  std::vector<std::string> copied;      // companions carried over byte for byte
};

FamilyNames NamesOf(const Table& t) {
  FamilyNames n;
  n.db = BaseName(t.path());
  const std::string stem = StemOf(n.db);
  for (const std::string& c : t.companions()) {
    const std::string ext = UpperExtension(c);
    if (ext == "MB") n.mb = c;
    else if (ext == "PX") n.px = c;
    else if (!IsSecondaryIndexFile(ext) && ext != "LCK") n.copied.push_back(c);
  }
  if (n.mb.empty()) n.mb = stem + ".MB";
  if (n.px.empty()) n.px = stem + ".PX";
  return n;
}

std::string FirstLine(const Status& s) {
  const auto& l = s.lines();
  return l.size() > 1 ? l[0] + " " + l[1] : l.empty() ? "" : l[0];
}

// A header of `original` with the counters of a file without blocks.
FileHeader EmptiedHeader(const FileHeader& original) {
  FileHeader h = original;
  h.raw.resize(h.header_size);
  h.num_records = 0;
  h.used_blocks = 0;
  h.file_blocks = 0;
  h.first_block = 0;
  h.last_block = 0;
  h.first_free_block = 0;
  h.StoreCounters();
  return h;
}

Status WriteNewFile(const std::string& path, const std::string& bytes) {
  File f;
  PX_RETURN_IF_ERROR(f.Create(path));
  return f.WriteAt(0, bytes.data(), bytes.size());
}

Status ReadHeaderOf(const std::string& path, FileHeader* out) {
  File f;
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(f.Open(path, false));
  PX_RETURN_IF_ERROR(f.Size(&size));
  std::string bytes(size_t(std::min<uint64_t>(size, 0x10000)), '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(f.ReadAt(0, bytes.data(), bytes.size(), &got));
  bytes.resize(got);
  return FileHeader::Parse(std::move(bytes), size, path, out);
}

// An empty secondary index in `work`, from the headers of the original's X and Y files: the X
// file as an empty data file carrying the new .PX's stamp, the Y file as an empty tree.
Status CreateEmptyIndex(const IndexDescription& d, uint8_t primary_stamp, const std::string& work) {
  FileHeader x, y;
  PX_RETURN_IF_ERROR(ReadHeaderOf(d.x_path, &x));
  PX_RETURN_IF_ERROR(ReadHeaderOf(d.y_path, &y));
  x = EmptiedHeader(x);
  x.raw[hdr::kPrimaryStampCopy] = char(primary_stamp);
  y = EmptiedHeader(y);
  y.index_root = 1;
  y.index_levels = 0;
  y.index_stamp = x.change_count;
  y.StoreCounters();
  PX_RETURN_IF_ERROR(WriteNewFile(JoinPath(work, BaseName(d.x_path)), x.raw));
  return WriteNewFile(JoinPath(work, BaseName(d.y_path)), y.raw);
}

// Creates the empty family in `work`: the original's header with the counters of an empty table
// (fields, level, block size, code page, language driver, password code and auto-increment value
// stay as they are), an empty .MB and .PX, and the secondary indexes to rebuild, empty.
Status CreateEmptyFamily(const FileHeader& original, const FamilyNames& names,
                         const std::vector<IndexDescription>& indexes, const std::string& work,
                         uint8_t* write_protected) {
  FileHeader h = EmptiedHeader(original);
  // A write-protected table is built unprotected; the mark goes back once it is filled.
  *write_protected = h.write_protected;
  h.raw[hdr::kWriteProtected] = 0;
  h.write_protected = 0;
  PX_RETURN_IF_ERROR(WriteNewFile(JoinPath(work, names.db), h.raw));
  PX_RETURN_IF_ERROR(CreateMemoFileFor(h, JoinPath(work, names.mb)));
  if (h.file_type == kKeyedTable && h.key_fields > 0) {
    PrimaryIndex index;
    PX_RETURN_IF_ERROR(index.Create(JoinPath(work, names.px), h));
  }
  for (const IndexDescription& d : indexes) PX_RETURN_IF_ERROR(CreateEmptyIndex(d, h.change_count, work));
  return Status::OK();
}

// Writes every salvaged record into the new table, with each memo that reads soundly.
Status FillFamily(Table& old, const std::string& work, const FamilyNames& names, const PasswordProvider& password,
                  RebuildResult* out) {
  std::unique_ptr<Table> t;
  PX_RETURN_IF_ERROR(Table::Open(work, names.db, OpenMode::kWrite, &t, password));
  PX_RETURN_IF_ERROR(t->BeginHold(true));
  // Records that came along the chain, or whose blocks the links put back in line, are in the
  // original engine's order. Under a language driver whose order of text keys is not the byte
  // order, that order is kept as it is rather than sorted again by rules this engine does not have.
  const LanguageDriver* driver = FindLanguageDriver(old.header().sort_name);
  if (old.keyed() && out->scan.engine_order && !(driver && driver->binary_collation))
    t->SetAppendInGivenOrder(true);
  const std::vector<Field>& fields = old.fields();
  for (const SalvagedRecord& r : out->scan.records) {
    Row row;
    PX_RETURN_IF_ERROR(old.DecodeRow(r.raw, false, &row));
    const SalvagePlace place{r.block, r.index + 1, ""};
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!IsBlobType(fields[i].type)) continue;
      const BlobRef ref = ReadBlobRef(fields[i], r.raw.data());
      row[i] = Value::Null();
      if (ref.length == 0) continue;
      std::string value;
      Status s = old.ReadSoundBlob(r.raw, int(i), &value);
      if (!s.ok()) {
        out->lost_memos.push_back({SalvagePlace{r.block, r.index + 1, fields[i].name}, KeyValues(old, r.raw), FirstLine(s)});
        continue;
      }
      if (ref.address != 0) ++out->memos_recovered;
      row[i] = Value::Bytes(std::move(value));
    }
    RecordId id;
    Status s = t->Insert(row, &id);
    if (s.code() == kKeyViolation) {
      out->unwritable.push_back({place, KeyValues(old, r.raw), "another record with the same key values was written"});
      continue;
    }
    // A value no table can store (a NaN in a number field) is refused before anything is
    // written: that record is left out, the others go on.
    if (s.code() == kOutOfRange) {
      out->unwritable.push_back({place, KeyValues(old, r.raw), "a field holds a value no table can store"});
      continue;
    }
    PX_RETURN_IF_ERROR(s);
    ++out->records_recovered;
  }
  return t->EndHold();
}

Status SetWriteProtected(const std::string& path, uint8_t mark) {
  File f;
  PX_RETURN_IF_ERROR(f.Open(path, true));
  return f.WriteAt(hdr::kWriteProtected, &mark, 1);
}

Status CheckNewFamily(const std::string& path, const PasswordProvider& password) {
  std::vector<Finding> findings;
  PX_RETURN_IF_ERROR(VerifyTable(path, password, &findings));
  for (const Finding& f : findings) {
    if (f.severity == Severity::kWarning) continue;
    std::vector<std::string> lines{"The rebuilt table does not pass the check: " + FormatFinding(f)};
    if (IsSecondaryIndexFile(UpperExtension(f.file))) lines.push_back("Index: " + f.file);
    lines.push_back("Table: " + path);
    return Status::Error(kFileCorrupt, lines);
  }
  return Status::OK();
}

// Moves `files` from one folder to another; on a failure moves back what it moved.
Status MoveAll(const std::vector<std::string>& files, const std::string& from, const std::string& to) {
  for (size_t i = 0; i < files.size(); ++i) {
    Status s = MoveFile(JoinPath(from, files[i]), JoinPath(to, files[i]));
    if (!s.ok()) {
      for (size_t j = 0; j < i; ++j) (void)MoveFile(JoinPath(to, files[j]), JoinPath(from, files[j]));
      return s;
    }
  }
  return Status::OK();
}

// "ByCompany (customer.xg0, customer.yg0)".
std::string IndexName(const IndexDescription& d) {
  std::string files = BaseName(d.x_path);
  if (!d.y_path.empty()) files += ", " + BaseName(d.y_path);
  return d.name + " (" + files + ")";
}

// The secondary indexes the new family gets: the maintained ones this engine keeps by the same
// rules as on every write. The others are named in the result as left out; of those, the ones
// that read (not maintained, descending, on a table without a key) go into `carried`, to be
// carried over unchanged: the original engine brings an out-of-date index up to date when it
// is used, but only one whose files are there.
std::vector<IndexDescription> MaintainableIndexes(const Table& t, RebuildResult* out, std::vector<std::string>* carried) {
  std::vector<IndexDescription> list, keep;
  if (t.secondary_index_files().empty()) return keep;
  Status s = ListIndexes(t, &list);
  if (!s.ok()) {
    for (const std::string& f : t.secondary_index_files())
      out->indexes_left_out.push_back(f + ": " + FirstLine(s));
    return keep;
  }
  for (const IndexDescription& d : list) {
    if (d.primary) continue;
    std::string why;
    if (!d.problem.empty()) why = "cannot be read: " + d.problem;
    else if (!d.maintained) why = "not maintained; the original engine rebuilds it when it is used";
    else if (!t.keyed()) why = "on a table without a key, which this engine does not keep";
    else if (d.descending) why = "orders a field descending, which this engine does not keep";
    if (why.empty()) {
      keep.push_back(d);
      continue;
    }
    if (d.problem.empty()) {
      carried->push_back(BaseName(d.x_path));
      if (!d.y_path.empty()) carried->push_back(BaseName(d.y_path));
      why += "; carried over unchanged for the original engine to bring up to date";
    } else {
      why += "; left for the original engine to rebuild";
    }
    out->indexes_left_out.push_back(IndexName(d) + ": " + why);
  }
  return keep;
}

// One attempt at the new family in `work`, from nothing: the empty files, the records, the
// companions copied unchanged, the check.
Status BuildFamily(Table& old, const std::string& dir, const FamilyNames& names,
                   const std::vector<IndexDescription>& indexes, const std::vector<std::string>& carried,
                   const std::string& work, const PasswordProvider& replay, RebuildResult* out) {
  out->records_recovered = 0;
  out->memos_recovered = 0;
  out->lost_memos.clear();
  out->unwritable.clear();
  out->files_copied.clear();
  uint8_t write_protected = 0;
  PX_RETURN_IF_ERROR(CreateEmptyFamily(old.header(), names, indexes, work, &write_protected));
  PX_RETURN_IF_ERROR(FillFamily(old, work, names, replay, out));
  if (write_protected) PX_RETURN_IF_ERROR(SetWriteProtected(JoinPath(work, names.db), write_protected));
  std::vector<std::string> unchanged = names.copied;
  unchanged.insert(unchanged.end(), carried.begin(), carried.end());
  for (const std::string& c : unchanged) {
    CopyMethod method;
    uint64_t bytes = 0;
    PX_RETURN_IF_ERROR(CopyWholeFile(JoinPath(dir, c), JoinPath(work, c), &method, &bytes));
    out->files_copied.push_back(c);
  }
  return CheckNewFamily(JoinPath(work, names.db), replay);
}

// A failure of the new family names its files in the folder it was built in, which is removed
// on the way out: such a line names the file alone, as one of the family that was being built.
Status WithoutWorkFolder(const Status& s, const std::string& work) {
  const std::string probe = JoinPath(work, "x");
  const std::string prefix = probe.substr(0, probe.size() - 1);
  std::vector<std::string> context;
  bool changed = false;
  for (size_t i = 1; i < s.lines().size(); ++i) {
    std::string line = s.lines()[i];
    const size_t at = line.find(prefix);
    if (at != std::string::npos) {
      line.erase(at, prefix.size());
      line += " (in the new family, whose folder was removed)";
      changed = true;
    }
    context.push_back(std::move(line));
  }
  return changed ? Status::Error(s.code(), context) : s;
}

// Opens the original for the rebuild, after finishing a swap a stop cut off, with the byte
// held that keeps other opens of ours away (`guard`). A .MB whose header block does not read is
// read past it; without a readable .MB a rebuild in place is refused.
Status OpenOriginal(const std::string& path, const RebuildOptions& options, RememberedPassword& password,
                    File* guard, std::unique_ptr<Table>* old, std::string* found, RebuildResult* out) {
  const std::string dir = DirName(path);
  PX_RETURN_IF_ERROR(FinishStoppedSwap(dir, BaseName(path)));
  Status s = FindInDirectory(dir, BaseName(path), found);
  if (s.code() == kNoSuchFile) return Status::Error(kNoSuchTable, {"Table: " + path});
  PX_RETURN_IF_ERROR(s);
  PX_RETURN_IF_ERROR(HoldAgainstOtherOpens(*found, guard));
  PX_RETURN_IF_ERROR(Table::Open(dir, BaseName(*found), OpenMode::kCheck, old, password.Asking(options.passwords)));
  Table& t = **old;
  PX_RETURN_IF_ERROR(t.CheckEngineLockFiles());
  const FamilyNames names = NamesOf(t);
  out->key_fields.assign(t.fields().begin(), t.fields().begin() + t.key_fields());
  // A .MB whose header block does not read still holds every value where its record points,
  // each with its own allocation header: it is read as if its header were a new file's, and the
  // new family gets a sound header of its own.
  const bool has_mb = std::any_of(t.companions().begin(), t.companions().end(),
                                  [](const std::string& c) { return UpperExtension(c) == "MB"; });
  if (!t.memo_file_readable() && has_mb) {
    s = t.ReadMemosPastDamagedHeader(JoinPath(dir, names.mb), &out->memo_header_damage);
    if (!s.ok()) out->memo_header_damage.clear();
  }
  // Without its memo file every memo would come out blank: in place, that takes a decision the
  // rebuild does not make alone. Into another folder the original stays as it is.
  if (!t.memo_file_readable() && options.into_dir.empty())
    return Status::Error(kBlobFileMissing,
                         {"The memo file " + JoinPath(dir, names.mb) +
                              " is missing or cannot be read: every memo would be left blank.",
                          "Bring the memo file back, or rebuild into another folder with --into.", "Table: " + *found});
  return Status::OK();
}

// The folder a rebuild --into writes to must be there and hold no file of the new family.
Status CheckTargetFolder(const std::string& target, const FamilyNames& names) {
  PX_RETURN_IF_ERROR(CheckDirectory(target));
  std::string existing;
  if (FindInDirectory(target, names.db, &existing).ok()) return Status::Error(kTableExists, {"Table: " + existing});
  // A companion of that name in any letter case would make the new family fail to open.
  for (const std::string& n : {names.mb, names.px})
    if (FindInDirectory(target, n, &existing).code() != kNoSuchFile)
      return Status::Error(kFileExists, {"File: " + JoinPath(target, n)});
  return Status::OK();
}

// The salvage read, under one view of the original for the whole rebuild: writers of ours wait
// until the swap is done.
Status SalvageOriginal(Table& old, const RebuildOptions& options, const std::string& found, RebuildResult* out) {
  PX_RETURN_IF_ERROR(old.BeginHold(false));
  PX_RETURN_IF_ERROR(old.SalvageRecords(&out->scan));
  // When most of the file does not read as blocks of this table, the header's own facts (block
  // or record size) are the likelier damage: a table put in place from the few blocks that fit
  // would stand for the original. Into another folder the attempt harms nothing.
  const size_t unreadable = out->scan.lost_blocks.size();
  if (options.into_dir.empty() && unreadable > 2 && unreadable * 2 > out->scan.blocks_in_file)
    return Status::Error(
        kFileCorrupt, {CountOfBlocks(unreadable) + " of the " + std::to_string(out->scan.blocks_in_file) +
                           " in the file do not read as blocks of this table: the header's block or record "
                           "size is likely damaged.",
                       "Rebuild into another folder with --into to see what can be saved.", "Table: " + found});
  return Status::OK();
}

// Builds the new family in `work`. An index the new table cannot keep (a value it cannot order,
// an index it refuses) is left out and the family built again without it.
Status BuildLeavingOutIndexes(Table& old, const std::string& dir, const FamilyNames& names,
                              std::vector<IndexDescription>* indexes, const std::vector<std::string>& carried,
                              const std::string& work, const PasswordProvider& replay, RebuildResult* out) {
  for (;;) {
    Status s = BuildFamily(old, dir, names, *indexes, carried, work, replay, out);
    if (s.ok()) return s;
    std::string named;
    for (const std::string& l : s.lines())
      if (l.rfind("Index: ", 0) == 0) named = BaseName(l.substr(7));
    auto it = std::find_if(indexes->begin(), indexes->end(), [&](const IndexDescription& d) {
      return EqualsIgnoreCase(BaseName(d.x_path), named) || EqualsIgnoreCase(BaseName(d.y_path), named);
    });
    if (named.empty() || it == indexes->end()) return s;
    out->indexes_left_out.push_back(IndexName(*it) + ": " + FirstLine(s));
    indexes->erase(it);
    PX_RETURN_IF_ERROR(RemoveDirectoryAndFiles(work));
    PX_RETURN_IF_ERROR(MakeDirectory(work));
  }
}

// The new family's files in `work`, its .DB last: a swap cut off never leaves it without its
// companions.
Status NewFamilyFiles(const std::string& work, const FamilyNames& names, std::vector<std::string>* files) {
  std::vector<std::string> listed;
  PX_RETURN_IF_ERROR(ListDirectory(work, &listed));
  for (const std::string& n : listed)
    if (n != "." && n != "..") files->push_back(n);
  std::stable_partition(files->begin(), files->end(),
                        [&](const std::string& n) { return !EqualsIgnoreCase(n, names.db); });
  return Status::OK();
}

// The original's files that leave the folder: the .DB, its companions but the original engine's
// lock file, and what a stop of ours left beside it (a guard file holding a torn write's
// pre-image, a stamps note), which stands for its files and goes with them: the damaged family,
// opened in its folder, reads as the salvage read it, and the new family has no side file of
// another's.
std::vector<std::string> OriginalFiles(const Table& old, const FamilyNames& names) {
  std::vector<std::string> files{names.db};
  for (const std::string& c : old.companions())
    if (UpperExtension(c) != "LCK") files.push_back(c);
  for (const std::string& side : {WriteGuard::PathFor(old.path()), old.StampNotePath()})
    if (FileExists(side)) files.push_back(BaseName(side));
  return files;
}

}  // namespace

Status RebuildTable(const std::string& path, const RebuildOptions& options, RebuildResult* out) {
  *out = RebuildResult();
  const std::string unchanged = "The table was not rebuilt; nothing was changed.";
  auto fail = [&](Status s) { return s.AddContext(unchanged); };
  const std::string dir = DirName(path);
  File guard;
  RememberedPassword password;
  std::unique_ptr<Table> old;
  std::string found;
  Status s = OpenOriginal(path, options, password, &guard, &old, &found, out);
  if (!s.ok()) return fail(s);
  const FamilyNames names = NamesOf(*old);
  const std::string target = options.into_dir.empty() ? dir : options.into_dir;
  if (!options.into_dir.empty()) {
    s = CheckTargetFolder(target, names);
    if (!s.ok()) return fail(s);
  }
  s = SalvageOriginal(*old, options, found, out);
  if (!s.ok()) return fail(s);

  const std::string stem = StemOf(names.db);
  const std::string stamp = Stamp(std::time(nullptr));
  std::string work;
  s = MakeNewFolder(target, stem + "-rebuilding-" + stamp, &work);
  if (!s.ok()) return fail(s);
  std::vector<std::string> carried;
  std::vector<IndexDescription> indexes = MaintainableIndexes(*old, out, &carried);
  s = BuildLeavingOutIndexes(*old, dir, names, &indexes, carried, work, password.Replaying(), out);
  if (!s.ok()) {
    (void)RemoveDirectoryAndFiles(work);
    return fail(WithoutWorkFolder(s, work));
  }
  for (const IndexDescription& d : indexes) out->indexes_rebuilt.push_back(IndexName(d));

  std::vector<std::string> new_files;
  s = NewFamilyFiles(work, names, &new_files);
  if (s.ok()) s = SyncNewFamily(work, new_files);
  // The original engine may have been started while the salvage ran.
  if (s.ok()) s = old->CheckEngineLockFiles();
  if (!s.ok()) {
    (void)RemoveDirectoryAndFiles(work);
    return fail(s);
  }
  const std::vector<std::string> old_files = OriginalFiles(*old, names);

  if (options.into_dir.empty()) {
    FamilySwap swap{dir, work, "", old_files, new_files};
    s = NewFolderName(dir, stem + "-damaged-" + stamp, &swap.damaged);
    if (!s.ok()) {
      (void)RemoveDirectoryAndFiles(work);
      return fail(s);
    }
    s = SwapFamilies(swap);
    if (!s.ok()) {
      uint64_t size = 0;
      if (FileExists(swap.damaged))
        return s.AddContext("The rebuilt family is in " + work + "; the original is in " +
                            (FileSizeAt(JoinPath(dir, names.db), &size).ok() ? dir : swap.damaged) + ".");
      (void)RemoveDirectoryAndFiles(work);
      return fail(s);
    }
    out->original_folder = swap.damaged;
  } else {
    s = MoveAll(new_files, work, target);
    if (!s.ok()) return s.AddContext("The rebuilt family is in " + work + "; the original is not changed.");
    (void)RemoveDirectory(work);
  }
  s = SyncDirectory(target);
  if (!s.ok()) return s.AddContext("The table was rebuilt in " + target + ".");
  out->table_path = JoinPath(target, names.db);
  return old->EndHold();
}

}  // namespace px
