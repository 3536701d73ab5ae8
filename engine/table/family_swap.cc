// The swap of a rebuilt family into the table's folder and its record. The record is written
// whole under another name, locked, and only then given its name, so that whoever finds it finds
// it complete; the rebuild keeps it locked while it moves files, and an open that finds it
// locked waits. Each move is one rename, whole or not made, so that the files' places tell how
// far a swap got: while every new file is still in its folder the original is moving out;
// once one has come in, the original is out.
#include "engine/table/family_swap.h"

#include <algorithm>

#include "engine/port/file.h"
#include "engine/table/lock_bytes.h"

namespace px {

namespace {

constexpr const char* kRecordSuffix = "-rebuild.swap";
constexpr const char* kHeading = "corrigexml family swap\n";

std::string RecordName(const std::string& table_name) { return StemOf(table_name) + kRecordSuffix; }

// One name a line, its length first: a name may hold any byte.
void Put(std::string* out, const char* tag, const std::string& name) {
  *out += std::string(tag) + " " + std::to_string(name.size()) + " " + name + "\n";
}

std::string Encode(const FamilySwap& s) {
  std::string out = kHeading;
  Put(&out, "work", BaseName(s.work));
  Put(&out, "damaged", BaseName(s.damaged));
  for (const std::string& n : s.old_files) Put(&out, "old", n);
  for (const std::string& n : s.new_files) Put(&out, "new", n);
  return out;
}

bool Decode(const std::string& text, const std::string& dir, FamilySwap* s) {
  const std::string heading = kHeading;
  if (text.compare(0, heading.size(), heading) != 0) return false;
  *s = FamilySwap();
  s->dir = dir;
  size_t at = heading.size();
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    if (space == std::string::npos) return false;
    const std::string tag = text.substr(at, space - at);
    size_t length = 0, digits = space + 1;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
      length = length * 10 + size_t(text[digits++] - '0');
    if (digits == space + 1 || digits >= text.size() || text[digits] != ' ') return false;
    const size_t start = digits + 1;
    if (start + length >= text.size() || text[start + length] != '\n' || length == 0) return false;
    const std::string name = text.substr(start, length);
    at = start + length + 1;
    if (tag == "work") s->work = JoinPath(dir, name);
    else if (tag == "damaged") s->damaged = JoinPath(dir, name);
    else if (tag == "old") s->old_files.push_back(name);
    else if (tag == "new") s->new_files.push_back(name);
    else return false;
  }
  return !s->work.empty() && !s->damaged.empty() && !s->new_files.empty();
}

// Writes the record under a name of its own, takes its lock, then gives it the record's name.
Status WriteRecord(const FamilySwap& s, const std::string& record, File* held) {
  const std::string draft = record + ".new";
  Status r = RemoveFile(draft);  // what a stop left of an earlier draft
  if (!r.ok() && r.code() != kNoSuchFile) return r;
  File f;
  PX_RETURN_IF_ERROR(f.Create(draft));
  const std::string text = Encode(s);
  PX_RETURN_IF_ERROR(f.WriteAt(0, text.data(), text.size()));
  PX_RETURN_IF_ERROR(f.Sync());
  // Where the file system has no locks the record is still there for a later open to finish.
  Status no_locks;
  (void)f.TryLock(lockbyte::kOpen, true, &no_locks);
  PX_RETURN_IF_ERROR(MoveFile(draft, record));
  PX_RETURN_IF_ERROR(SyncDirectory(s.dir));
  *held = std::move(f);
  return Status::OK();
}

// The record goes once the files are where it says (the work folder, empty by then, first).
Status DropRecord(const FamilySwap& s, const std::string& record, File* held) {
  (void)RemoveDirectory(s.work);
  held->Close();
  StopPoint("swap: remove the record");
  Status r = RemoveFile(record);
  if (!r.ok() && r.code() != kNoSuchFile) return r;
  return SyncDirectory(s.dir);
}

Status MoveUnlessMoved(const std::string& from, const std::string& to) {
  if (!FileExists(from)) return Status::OK();
  return MoveFile(from, to);
}

// The swap's moves from wherever a stop left them.
Status MoveForward(const FamilySwap& s) {
  bool coming_in = false;
  for (const std::string& n : s.new_files) coming_in = coming_in || !FileExists(JoinPath(s.work, n));
  if (!coming_in) {
    if (!FileExists(s.damaged)) PX_RETURN_IF_ERROR(MakeDirectory(s.damaged));
    for (const std::string& n : s.old_files)
      PX_RETURN_IF_ERROR(MoveUnlessMoved(JoinPath(s.dir, n), JoinPath(s.damaged, n)));
  }
  for (const std::string& n : s.new_files) PX_RETURN_IF_ERROR(MoveUnlessMoved(JoinPath(s.work, n), JoinPath(s.dir, n)));
  PX_RETURN_IF_ERROR(SyncDirectory(s.dir));
  return FileExists(s.damaged) ? SyncDirectory(s.damaged) : Status::OK();
}

// Moves files[0, count) back from `to` to `from`; false when one would not go.
bool MoveBack(const std::vector<std::string>& files, size_t count, const std::string& from, const std::string& to) {
  bool all = true;
  for (size_t i = 0; i < count; ++i) all = MoveFile(JoinPath(to, files[i]), JoinPath(from, files[i])).ok() && all;
  return all;
}

}  // namespace

Status SwapFamilies(const FamilySwap& s) {
  const std::string record = JoinPath(s.dir, RecordName(s.new_files.back()));
  File held;
  StopPoint("swap: write the record");
  PX_RETURN_IF_ERROR(WriteRecord(s, record, &held));
  StopPoint("swap: make the original's folder");
  Status st = MakeDirectory(s.damaged);
  if (!st.ok()) {
    (void)DropRecord(s, record, &held);
    return st;
  }
  size_t out = 0;
  for (; out < s.old_files.size(); ++out) {
    StopPoint("swap: move out " + s.old_files[out]);
    st = MoveFile(JoinPath(s.dir, s.old_files[out]), JoinPath(s.damaged, s.old_files[out]));
    if (!st.ok()) break;
  }
  if (!st.ok()) {
    if (MoveBack(s.old_files, out, s.dir, s.damaged)) {
      (void)RemoveDirectory(s.damaged);
      (void)DropRecord(s, record, &held);
    }
    return st;
  }
  size_t in = 0;
  for (; in < s.new_files.size(); ++in) {
    StopPoint("swap: move in " + s.new_files[in]);
    st = MoveFile(JoinPath(s.work, s.new_files[in]), JoinPath(s.dir, s.new_files[in]));
    if (!st.ok()) break;
  }
  if (!st.ok()) {
    // The original goes back where it was; the new family stays in its folder. Where that fails
    // too, the record stays: the next open finishes the swap.
    if (MoveBack(s.new_files, in, s.work, s.dir) && MoveBack(s.old_files, s.old_files.size(), s.dir, s.damaged)) {
      (void)RemoveDirectory(s.damaged);
      held.Close();
      (void)RemoveFile(record);
    }
    return st;
  }
  StopPoint("swap: sync the folders");
  PX_RETURN_IF_ERROR(SyncDirectory(s.dir));
  PX_RETURN_IF_ERROR(SyncDirectory(s.damaged));
  return DropRecord(s, record, &held);
}

bool SwapRecordFound(const std::string& dir, const std::string& name, std::string* record) {
  record->clear();
  std::vector<std::string> names;
  if (!ListDirectory(dir, &names).ok()) return false;
  for (const std::string& n : names)
    if (EqualsIgnoreCase(n, RecordName(name))) *record = JoinPath(dir, n);
  return !record->empty();
}

Status FinishStoppedSwap(const std::string& dir, const std::string& name) {
  // A folder that cannot be listed is for the open to report.
  std::string record;
  if (!SwapRecordFound(dir, name, &record)) return Status::OK();
  const std::string context = "A rebuild of the table was cut off during its swap; its record is " + record + ".";
  File f;
  Status s = f.Open(record, true);
  if (s.code() == kNoSuchFile) return Status::OK();
  if (!s.ok()) return s.AddContext(context);
  // A rebuild still swapping holds the record's lock for a few moves.
  s = f.LockWait(lockbyte::kOpen, true, TableLockTimeoutMs());
  if (!s.ok() && s.code() != kLockFailed) return s.AddContext(context);
  // Finished and removed by another while this one waited.
  FileIdentity opened, named;
  if (!f.Identity(&opened).ok() || !FileIdentityAt(record, &named).ok() || opened != named) return Status::OK();
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(f.Size(&size));
  std::string text(size_t(std::min<uint64_t>(size, 1 << 20)), '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(f.ReadAt(0, text.data(), text.size(), &got));
  text.resize(got);
  FamilySwap swap;
  if (!Decode(text, dir, &swap)) return Status::Error(kFileCorrupt, {"The record does not read.", context});
  s = MoveForward(swap);
  if (!s.ok()) return s.AddContext("The swap could not be finished.").AddContext(context);
  return DropRecord(swap, record, &f);
}

}  // namespace px
