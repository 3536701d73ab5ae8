// The write guard's slot: written before an overwrite that crosses a page boundary, read back
// by the next exclusive hold (write_guard.h).
//
// Slot layout, little-endian, at offset 0 of the guard file:
//   "PXGUARD2", u32 name length, the member file's name (in the table's folder), u64 offset,
//   u64 length, the pre-image (length bytes), the bytes the write leaves (length bytes), u64
//   checksum of everything before it. A slot of another version is ignored like a cut one.
#include "engine/port/write_guard.h"

#include <cstring>

#include "engine/format/coding.h"
#include "engine/port/file_internal.h"

namespace px {

namespace {

constexpr char kMagic[8] = {'P', 'X', 'G', 'U', 'A', 'R', 'D', '2'};
constexpr size_t kFixed = 8 + 4 + 8 + 8 + 8;  // everything but the name and the two images
// No slot is larger: a block is at most 32 KiB, a header write a few.
constexpr uint64_t kLargestSlot = uint64_t(1) << 20;

uint64_t Hash(const char* p, size_t n) {
  uint64_t h = 0x243F6A8885A308D3ull ^ (uint64_t(n) * 0x9E3779B97F4A7C15ull);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) {
    h = (h ^ uint8_t(p[i])) * 0x100000001B3ull;
    h ^= h >> 31;
  }
  return h ^ (h >> 33);
}

void PutU64(std::string* s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s->push_back(char(uint8_t(v >> (8 * i))));
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

// How many bytes x and y have in common from their start, and from their end.
size_t CommonPrefix(const char* x, const char* y, size_t n) {
  size_t i = 0;
  for (uint64_t a, b; i + 8 <= n; i += 8) {
    std::memcpy(&a, x + i, 8);
    std::memcpy(&b, y + i, 8);
    if (a != b) break;
  }
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

size_t CommonSuffix(const char* x, const char* y, size_t n) {
  size_t i = 0;
  for (uint64_t a, b; i + 8 <= n; i += 8) {
    std::memcpy(&a, x + n - i - 8, 8);
    std::memcpy(&b, y + n - i - 8, 8);
    if (a != b) break;
  }
  while (i < n && x[n - i - 1] == y[n - i - 1]) ++i;
  return i;
}

bool Overlaps(uint64_t a, uint64_t an, uint64_t b, uint64_t bn) { return a < b + bn && b < a + an; }

// The guard file goes the way of the data it guards: counted as a write, and refused once the
// page-cut test hook has ended the "process".
Status RemoveGuardFile(const std::string& path) {
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path});
  return RemoveFile(path);
}

struct Slot {
  std::string name;
  uint64_t offset = 0, length = 0;
  std::string before, after;
};

// False for anything but a whole, valid slot (a guard file whose own write was cut).
bool ParseSlot(const std::string& bytes, Slot* slot) {
  if (bytes.size() < kFixed || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
  const uint32_t name_len = GetU32(bytes.data() + 8);
  if (name_len == 0 || name_len > 1024 || bytes.size() < kFixed + name_len) return false;
  const char* p = bytes.data() + 12 + name_len;
  slot->name.assign(bytes.data() + 12, name_len);
  slot->offset = GetU64(p);
  slot->length = GetU64(p + 8);
  if (slot->length > kLargestSlot || bytes.size() < kFixed + name_len + 2 * slot->length) return false;
  const size_t body = 12 + name_len + 16 + 2 * size_t(slot->length);
  if (GetU64(bytes.data() + body) != Hash(bytes.data(), body)) return false;
  // A name is a name in the table's folder, never a path.
  for (char c : slot->name)
    if (IsPathSeparator(c) || c == '\0') return false;
  if (slot->name == "." || slot->name == "..") return false;
  slot->before.assign(p + 16, size_t(slot->length));
  slot->after.assign(p + 16 + size_t(slot->length), size_t(slot->length));
  return true;
}

// Whether `now`, read from the range at `offset`, is what a write of `after` over `before` cut
// short leaves: the pieces between page boundaries of the file hold the new bytes up to the
// cut and the old ones from there, and the cut came before the last piece. Anything else was
// written by someone after the stop (or put back from a copy) and is not ours to undo.
bool TornWrite(uint64_t offset, const std::string& now, const std::string& before, const std::string& after) {
  size_t i = 0;
  bool cut = false;
  while (i < now.size()) {
    const size_t end = size_t(std::min<uint64_t>(now.size(), ((offset + i) / kPageBytes + 1) * kPageBytes - offset));
    const size_t n = end - i;
    const bool is_after = now.compare(i, n, after, i, n) == 0;
    const bool is_before = now.compare(i, n, before, i, n) == 0;
    if (!cut && !is_after) cut = true;
    if (cut && !is_before) return false;
    i = end;
  }
  return cut;
}

}  // namespace

WriteGuard::WriteGuard(const std::string& table_path) : path_(PathFor(table_path)), dir_(DirName(table_path)) {}

WriteGuard::~WriteGuard() = default;

std::string WriteGuard::PathFor(const std::string& table_path) { return table_path + ".guard"; }

Status WriteGuard::OpenFile() {
  if (file_.is_open()) return Status::OK();
  Status s = file_.Create(path_);
  if (s.code() == kFileExists) s = file_.Open(path_, true);
  if (!s.ok()) return s.AddContext("The file that keeps a write safe from a stop cannot be made beside the table.");
  return Status::OK();
}

Status WriteGuard::WriteSlot(const File& f, uint64_t offset, const char* before, const char* after, size_t n) {
  PX_RETURN_IF_ERROR(OpenFile());
  const std::string name = BaseName(f.path());
  std::string& slot = slot_buffer_;
  slot.assign(kMagic, 8);
  slot.resize(12);
  PutU32(slot.data() + 8, uint32_t(name.size()));
  slot += name;
  PutU64(&slot, offset);
  PutU64(&slot, n);
  slot.append(before, n);
  slot.append(after, n);
  PutU64(&slot, Hash(slot.data(), slot.size()));
  // One write: cut short, the checksum at its end does not match and the slot is ignored. A
  // slot valid before is void from the moment this write starts, and its own write was whole.
  slot_live_ = false;
  PX_RETURN_IF_ERROR(file_.WriteThrough(0, slot.data(), slot.size()));
  slot_live_ = true;
  slot_file_ = f.path();
  slot_offset_ = offset;
  slot_length_ = n;
  return Status::OK();
}

Status WriteGuard::VoidSlot() {
  static const char zeros[8] = {};
  // Within one page: it cannot be cut.
  PX_RETURN_IF_ERROR(file_.WriteThrough(0, zeros, sizeof zeros));
  slot_live_ = false;
  return Status::OK();
}

Status WriteGuard::BeforeChange(const File& f, uint64_t offset, uint64_t n) {
  if (armed_) PX_RETURN_IF_ERROR(OpenFile());
  if (!slot_live_ || f.path() != slot_file_ || !Overlaps(offset, n, slot_offset_, slot_length_)) return Status::OK();
  return VoidSlot();
}

Status WriteGuard::Write(File& f, uint64_t offset, const char* buf, size_t n, const char* now) {
  const bool crosses = n > 0 && offset / kPageBytes != (offset + n - 1) / kPageBytes;
  // The file is there from a hold's first write on, slot or none: a stop anywhere after it
  // leaves it, and the next hold of any object of ours reads the table again from the files.
  if (armed_) PX_RETURN_IF_ERROR(OpenFile());
  if (!armed_ || !crosses) {
    if (armed_) PX_RETURN_IF_ERROR(BeforeChange(f, offset, n));
    return f.WriteThrough(offset, buf, n);
  }
  const char* before = now;
  size_t got = n;
  if (!now) {
    if (read_buffer_.size() < n) read_buffer_.resize(n);
    PX_RETURN_IF_ERROR(f.ReadAt(offset, read_buffer_.data(), n, &got));
    before = read_buffer_.data();
  }
  // The bytes that change where the file holds some ([a, b)), and what goes past its end.
  const size_t a = CommonPrefix(before, buf, got);
  const size_t b = got - CommonSuffix(before + a, buf + a, got - a);
  size_t from, to;
  if (a == got) {
    if (got == n) return Status::OK();  // the file holds these bytes already
    from = got;
    to = n;
  } else {
    from = a;
    to = got < n ? n : b;
  }
  const size_t in_place_end = std::min(to, got);
  const bool slot = from < in_place_end && (offset + from) / kPageBytes != (offset + in_place_end - 1) / kPageBytes;
  if (slot) {
    PX_RETURN_IF_ERROR(WriteSlot(f, offset + from, before + from, buf + from, in_place_end - from));
  } else {
    PX_RETURN_IF_ERROR(BeforeChange(f, offset + from, to - from));
  }
  Status s = f.WriteThrough(offset + from, buf + from, to - from);
  if (!s.ok() && slot) keep_ = true;
  return s;
}

Status WriteGuard::Release() {
  armed_ = false;
  if (!file_.is_open()) return Status::OK();
  Status s;
  if (!keep_) {
    s = RemoveGuardFile(path_);
    // A slot left valid could undo a later write of another process: made void instead.
    if (!s.ok() && slot_live_ && VoidSlot().ok()) s = Status::OK();
  }
  file_.Close();
  slot_live_ = false;
  keep_ = false;
  return s;
}

Status WriteGuard::Inspect(const std::string& table_path, Pending* pending) {
  *pending = Pending();
  const std::string path = PathFor(table_path);
  if (!FileExists(path)) return Status::OK();
  std::string bytes;
  {
    File g;
    Status s = g.Open(path, false);
    if (s.code() == kNoSuchFile) return Status::OK();
    PX_RETURN_IF_ERROR(s);
    uint64_t size = 0;
    PX_RETURN_IF_ERROR(g.Size(&size));
    bytes.resize(size_t(std::min(size, 2 * kLargestSlot + kFixed + 1024)));
    size_t got = 0;
    PX_RETURN_IF_ERROR(g.ReadAt(0, bytes.data(), bytes.size(), &got));
    bytes.resize(got);
  }
  pending->present = true;
  Slot slot;
  if (!ParseSlot(bytes, &slot)) return Status::OK();
  const std::string member = JoinPath(DirName(table_path), slot.name);
  File m;
  Status s = m.Open(member, false);
  if (s.code() == kNoSuchFile) return Status::OK();
  PX_RETURN_IF_ERROR(s);
  std::string now(size_t(slot.length), '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(m.ReadAt(slot.offset, now.data(), now.size(), &got));
  // A range that still holds every old byte (the write had not begun) has nothing to undo.
  if (got != now.size() || now == slot.before || !TornWrite(slot.offset, now, slot.before, slot.after))
    return Status::OK();
  pending->torn = true;
  pending->member = member;
  pending->undo.offset = slot.offset;
  pending->undo.bytes = std::move(slot.before);
  return Status::OK();
}

Status WriteGuard::Recover(const std::string& table_path, bool* restored) {
  *restored = false;
  Pending pending;
  PX_RETURN_IF_ERROR(Inspect(table_path, &pending));
  if (!pending.present) return Status::OK();
  if (pending.torn) {
    File m;
    Status s = m.Open(pending.member, true);
    if (!s.ok())
      return s.AddContext("A write of ours that a stop cut short must be undone first, and the file cannot be written.");
    PX_RETURN_IF_ERROR(m.WriteThrough(pending.undo.offset, pending.undo.bytes.data(), pending.undo.bytes.size()));
    *restored = true;
  }
  return RemoveGuardFile(PathFor(table_path));
}

}  // namespace px
