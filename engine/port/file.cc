// The file layer's common part: counters, test hooks, the bounded lock wait, path names and the
// letter-case lookup in a directory. The system calls are in file_posix.cc / file_win32.cc.
#include "engine/port/file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/port/file_internal.h"
#include "engine/port/write_guard.h"

namespace px {

// Calls Close, also for a moved-from File, which is left with handle -1 and no held locks.
File::~File() { Close(); }

// Delegates to move assignment, which first closes this object's own, still default, state.
File::File(File&& other) noexcept { *this = std::move(other); }

// Self-move does nothing. Otherwise this object's file is closed before it takes over. Afterwards
// other has handle -1 and an empty lock list, so only this object owns the handle and the locks.
// The guard and overlay are copied over and also stay set in other.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    writable_ = other.writable_;
    path_ = std::move(other.path_);
    guard_ = other.guard_;
    overlay_ = other.overlay_;
    held_locks_ = std::move(other.held_locks_);
    other.handle_ = -1;
    other.held_locks_.clear();
  }
  return *this;
}

namespace {
// Process-wide state shared by every File: the I/O counters and the test switches set below, where
// -1 means unset.
IoCounters io_counters;
// -1 allows unlimited writes; 0 refuses every write; n > 0 allows n more.
long write_budget = -1;
bool no_locks = false;
bool syncs_skipped = false;
int lock_timeout_ms = -1;
int hold_slice_ms = -1;
int kernel_copy_refused = 0;
std::vector<IoCall>* recorder = nullptr;
// Writes that still pass whole before the cut, or -1 when no cut is armed.
long page_cut_write = -1;
int page_cut_boundary = 0;
PageCutState page_cut_state = PageCutState::kWaiting;
}  // namespace

namespace file_internal {

void CountRead() { ++io_counters.reads; }
void CountLock() { ++io_counters.locks; }
void CountKernelCopy() { ++io_counters.kernel_copies; }

// Counts every write attempt, refused or not. For example, with a budget of 2, the first two
// writes pass and leave 0, and the third returns false.
bool TakeWrite() {
  ++io_counters.writes;
  if (write_budget == 0) return false;
  if (write_budget > 0) --write_budget;
  return true;
}

// Records a call only when a recorder is set; src_path is copied only when one is given.
void Note(IoCall::Op op, const std::string& path, uint64_t offset, uint64_t n, bool exclusive,
          const std::string* src_path, uint64_t src_offset) {
  if (!recorder) return;
  IoCall c;
  c.op = op;
  c.path = path;
  c.offset = offset;
  c.n = n;
  c.exclusive = exclusive;
  if (src_path) c.src_path = *src_path;
  c.src_offset = src_offset;
  recorder->push_back(std::move(c));
}

// Returns how many of the n bytes a write at offset may write. An armed cut lets page_cut_write
// writes pass whole. It then cuts the next write, disarms itself and sets the budget to 0, so
// every later write is refused.
size_t WriteLength(uint64_t offset, size_t n) {
  if (page_cut_write < 0) return n;
  if (page_cut_write > 0) {
    --page_cut_write;
    return n;
  }
  page_cut_write = -1;
  // The k-th page boundary after the write's first byte.
  const uint64_t boundary = (offset / kPageBytes + uint64_t(page_cut_boundary)) * kPageBytes;
  // An empty write, or one that ends at or before the boundary, is written whole; the cut is still
  // used up, and the state tells the test why.
  if (n == 0 || boundary >= offset + n) {
    page_cut_state = PageCutState::kTooFewBoundaries;
    return n;
  }
  page_cut_state = PageCutState::kCut;
  write_budget = 0;
  return size_t(boundary - offset);
}

bool LocksDisabled() { return no_locks; }
bool SyncsSkipped() { return syncs_skipped; }
int KernelCopyRefused() { return kernel_copy_refused; }

}  // namespace file_internal

const IoCounters& GetIoCounters() { return io_counters; }

void SetWriteBudgetForTesting(long writes) { write_budget = writes; }
// Arms one cut and resets the state to kWaiting; a boundary below 1 counts as 1.
void SetPageCutForTesting(long writes, int boundary) {
  page_cut_write = writes;
  page_cut_boundary = boundary < 1 ? 1 : boundary;
  page_cut_state = PageCutState::kWaiting;
}
PageCutState GetPageCutStateForTesting() { return page_cut_state; }

// The overlay's bytes replace what the system read where the two ranges meet, limited to the *got
// bytes actually read. For example, a read at 100 that gets 50 bytes covers [100, 150), so a
// 10-byte overlay at 120 is copied into buf[20..29].
Status File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const {
  PX_RETURN_IF_ERROR(ReadFromSystem(offset, buf, n, got));
  if (overlay_) {
    const uint64_t from = std::max(offset, overlay_->offset);
    const uint64_t to = std::min<uint64_t>(offset + *got, overlay_->offset + overlay_->bytes.size());
    if (from < to)
      std::memcpy(static_cast<char*>(buf) + (from - offset), overlay_->bytes.data() + (from - overlay_->offset),
                  size_t(to - from));
  }
  return Status::OK();
}

// When a write guard is set, the guard performs the write and is given now; otherwise the bytes go
// straight to the system.
Status File::WriteAt(uint64_t offset, const void* buf, size_t n, const void* now) {
  if (guard_) return guard_->Write(*this, offset, static_cast<const char*>(buf), n, static_cast<const char*>(now));
  return WriteThrough(offset, buf, n);
}
void SetIoRecorderForTesting(std::vector<IoCall>* calls) { recorder = calls; }

void SetNoLocksForTesting(bool value) { no_locks = value; }
void SetSyncsSkippedForTesting(bool skipped) { syncs_skipped = skipped; }

// A negative setting means none is set, and the wait then lasts 20000 ms.
int TableLockTimeoutMs() { return lock_timeout_ms < 0 ? 20000 : lock_timeout_ms; }
void SetTableLockTimeoutForTesting(int ms) { lock_timeout_ms = ms; }

// The same rule applies here, with a default slice of 20 ms.
int HoldSliceMs() { return hold_slice_ms < 0 ? 20 : hold_slice_ms; }
void SetHoldSliceForTesting(int ms) { hold_slice_ms = ms; }

void SetKernelCopyRefusedForTesting(int err) { kernel_copy_refused = err; }

namespace {
// A function-local static, so the watcher exists at its first use whatever the order of static
// initialization.
LockWaitWatcher& Watcher() {
  static LockWaitWatcher watcher;
  return watcher;
}
void (*stop_point_hook)(const std::string&) = nullptr;
}  // namespace

void SetLockWaitWatcher(LockWaitWatcher watcher) { Watcher() = std::move(watcher); }

void SetStopPointForTesting(void (*hook)(const std::string& step)) { stop_point_hook = hook; }

// Does nothing unless a test has set a hook.
void StopPoint(const std::string& step) {
  if (stop_point_hook) stop_point_hook(step);
}

Status File::LockWait(uint64_t offset, bool exclusive, int timeout_ms) {
  // Polled rather than blocking, so that the wait is bounded: another writer holds the lock for
  // one operation at a time, a few milliseconds.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  // Pauses double from 200 us up to a cap of 10 ms: 200, 400, 800, 1600, 3200 and 6400 us, then
  // 10000 us each time.
  int pause_us = 200;
  bool told = false;
  auto next_notice = start + std::chrono::milliseconds(kLockWaitNoticeMs);
  // The watcher hears that the wait is over (0 ms, done) only if it was told earlier that the wait
  // had begun.
  auto end_notice = [&] {
    if (told && Watcher()) Watcher()(path_, 0, timeout_ms, true);
  };
  while (true) {
    Status err;
    if (TryLock(offset, exclusive, &err)) {
      end_notice();
      return Status::OK();
    }
    // TryLock reports through err any failure other than the lock being busy, and such a failure
    // ends the wait at once.
    if (!err.ok()) {
      end_notice();
      return err;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      end_notice();
      // The message rounds the timeout down to whole seconds, so 20000 ms gives 20.
      return Status::Error(kTableBusy, {"Another process has kept the table locked for more than " +
                                            std::to_string(timeout_ms / 1000) + " seconds.",
                                        "File: " + path_});
    }
    // The first notice comes after kLockWaitNoticeMs and later ones every 100 ms; a watcher that
    // returns false gives up the wait.
    if (now >= next_notice && Watcher()) {
      told = true;
      next_notice = now + std::chrono::milliseconds(100);
      const int waited = int(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
      if (!Watcher()(path_, waited, timeout_ms, false)) {
        end_notice();
        return Status::Error(kTableBusy, {"The wait for the table lock was given up.", "File: " + path_});
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    pause_us = std::min(pause_us * 2, 10000);
  }
}

namespace {

// Windows paths: a backslash separates too, and a drive's root (C:\) is a root.
bool WindowsPaths() { return IsPathSeparator('\\'); }

// Scans from the end and returns npos when the path has no separator.
size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsPathSeparator(path[i])) return i;
  return std::string::npos;
}

}  // namespace

// On Windows a backslash joins when dir has one or has no forward slash: "C:\data" with "a.db"
// gives "C:\data\a.db", and "C:/data" gives "C:/data/a.db". Elsewhere '/' always joins. An empty
// dir gives name alone, and a dir that already ends in a separator is used as it stands.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (IsPathSeparator(dir.back())) return dir + name;
  const bool backslash = WindowsPaths() && (dir.find('\\') != std::string::npos || dir.find('/') == std::string::npos);
  return dir + (backslash ? "\\" : "/") + name;
}

std::string BaseName(const std::string& path) {
  auto pos = LastSeparator(path);
  // On Windows a drive-relative "C:a.db" gives "a.db".
  if (pos == std::string::npos && WindowsPaths() && path.size() >= 2 && path[1] == ':') return path.substr(2);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string DirName(const std::string& path) {
  auto pos = LastSeparator(path);
  // With no separator the result is ".", or "C:" for "C:a.db" on Windows.
  if (pos == std::string::npos) return WindowsPaths() && path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  // A path whose only separator comes first gives that root, so "/a.db" gives "/".
  if (pos == 0) return path.substr(0, 1);
  // C:\NFeBase_2013.DB lies in the drive's root C:\, not in C: (the drive's current folder).
  if (WindowsPaths() && pos == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, pos);
}

// Cuts at the last dot: "a.b.db" gives "a.b", and a name without a dot comes back whole.
std::string StemOf(const std::string& name) {
  auto pos = name.find_last_of('.');
  return pos == std::string::npos ? name : name.substr(0, pos);
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  // ASCII letters only, as the original engine compares file and language driver names.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only A-Z match a-z; any other bytes must be equal.
    if (x != y && !(x >= 'A' && x <= 'Z' && x + 32 == y) && !(y >= 'A' && y <= 'Z' && y + 32 == x)) return false;
  }
  return true;
}

Status FindInDirectory(const std::string& dir, const std::string& name, std::string* path) {
  // The whole directory is read even when the exact name exists: a second entry that differs
  // only in letter case would take this one's companions, so twins are an error.
  std::vector<std::string> names;
  PX_RETURN_IF_ERROR(ListDirectory(dir, &names));
  std::string found;
  for (const auto& n : names) {
    if (!EqualsIgnoreCase(n, name)) continue;
    if (!found.empty())
      return Status::Error(kInvalidFileName,
                           {"Two files differ only in letter case: " + JoinPath(dir, found) +
                            " and " + JoinPath(dir, n) + "."});
    found = n;
  }
  if (found.empty()) return Status::Error(kNoSuchFile, {"File: " + JoinPath(dir, name)});
  *path = JoinPath(dir, found);
  return Status::OK();
}

// Every entry except . and .. is removed first; the first failed removal stops the work and leaves
// the directory in place.
Status RemoveDirectoryAndFiles(const std::string& path) {
  std::vector<std::string> names;
  PX_RETURN_IF_ERROR(ListDirectory(path, &names));
  for (const std::string& n : names)
    if (n != "." && n != "..") PX_RETURN_IF_ERROR(RemoveFile(JoinPath(path, n)));
  return RemoveDirectory(path);
}

const char* CopyMethodName(CopyMethod method) {
  switch (method) {
    case CopyMethod::kReflink: return "reflink";
    case CopyMethod::kInKernel: return "in-kernel copy";
    case CopyMethod::kReadWrite: return "read and write";
  }
  // A value outside the three methods gives an empty name.
  return "";
}

}  // namespace px
