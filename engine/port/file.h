// Files of a table family: positioned reads and writes on one descriptor per file, and
// name lookup that tolerates the letter case of files copied from Windows. This is everything
// the engine (and the layers above it) asks of the operating system: the calls themselves are in
// file_posix.cc and file_win32.cc, one of which a build takes; file.cc holds what both share.
// Names are UTF-8 on every system.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/status.h"

namespace px {

class WriteGuard;

// Bytes that reads of a file give in place of what the file holds from `offset` on: a check's
// view of a write that a stop cut short, the bytes it overwrote put back in memory only
// (write_guard.h).
struct ReadOverlay {
  uint64_t offset = 0;
  std::string bytes;
};

// What names one file whatever the path that leads to it (another spelling, a symbolic link,
// letter case where the file system ignores it): the device or volume and the file's number on it.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file; `writable` asks for read-write access.
  Status Open(const std::string& path, bool writable);
  // Creates a new file; fails when it exists.
  Status Create(const std::string& path);
  void Close();

  bool is_open() const { return handle_ != -1; }
  bool writable() const { return writable_; }
  // The descriptor (POSIX) or HANDLE (Windows).
  intptr_t native_handle() const { return handle_; }
  const std::string& path() const { return path_; }

  Status Size(uint64_t* size) const;
  // The identity of the open file (which a rename or a move of its name does not change).
  Status Identity(FileIdentity* out) const;
  // Reads up to n bytes at offset; *got receives the count actually read (short at end of file).
  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const;
  // Through the write guard when one is set (SetWriteGuard): an overwrite that could be cut at
  // a page boundary is recorded first, and only the bytes that change are written. `now`, when
  // given, is what the n bytes at offset hold (a block read under the lock held): the guard then
  // reads nothing.
  Status WriteAt(uint64_t offset, const void* buf, size_t n, const void* now = nullptr);
  // The write as the system makes it, past any guard.
  Status WriteThrough(uint64_t offset, const void* buf, size_t n);
  // The guard of the table family this file belongs to (write_guard.h); nullptr writes
  // straight through. The guard must outlive the file's writes.
  void SetWriteGuard(WriteGuard* guard) { guard_ = guard; }
  // Reads give the overlay's bytes where it lies (nullptr: none). It must outlive the reads.
  void SetReadOverlay(const ReadOverlay* overlay) { overlay_ = overlay; }
  // Writes n bytes of `src` from src_offset into this file at offset, copied inside the kernel
  // (copy_file_range; Windows has no such call) where it can, else read and written through a
  // buffer: where the kernel or
  // the file system refuses (two file systems, an old kernel, a file system without the call)
  // and for what a short copy left. Counts and fails as one write (the write budget included);
  // `src` ending before src_offset + n fails with a read error. *in_kernel (when given) tells
  // whether the kernel moved every byte.
  Status CopyRangeFrom(const File& src, uint64_t src_offset, uint64_t offset, uint64_t n,
                       bool* in_kernel = nullptr);
  // Sets the file's length (longer: the new bytes read as zeros). Counts and fails as one write,
  // the write budget included: a stop may fall before it as before any other change.
  Status Truncate(uint64_t size);
  // Byte locks that belong to this descriptor, not to the process, so that closing another
  // descriptor of the same file keeps them (open-file-description locks on POSIX, LockFileEx
  // on Windows). Returns false when another holds a conflicting lock; `exclusive` asks for a
  // write lock. A byte this descriptor holds already is held (no second lock), and one Unlock
  // frees it; a shared lock is not turned into an exclusive one (nothing here asks for that).
  bool TryLock(uint64_t offset, bool exclusive, Status* error);
  void Unlock(uint64_t offset);
  // Whether another descriptor holds any lock on the byte (fails where there are no locks).
  Status LockHeld(uint64_t offset, bool* held) const { return LockHeld(offset, 1, held); }
  // The same for any byte of `length` bytes from `offset`, in one question.
  Status LockHeld(uint64_t offset, uint64_t length, bool* held) const;
  // Waits for a lock on the byte (the table lock: exclusive for a writer, shared for a reader),
  // at most `timeout_ms`; a lock another keeps longer gives kTableBusy naming the file.
  Status LockWait(uint64_t offset, bool exclusive, int timeout_ms);
  Status Sync();

 private:
  // ReadAt as the system makes it (file_posix.cc, file_win32.cc).
  Status ReadFromSystem(uint64_t offset, void* buf, size_t n, size_t* got) const;

  intptr_t handle_ = -1;
  bool writable_ = false;
  std::string path_;
  WriteGuard* guard_ = nullptr;
  const ReadOverlay* overlay_ = nullptr;
  // Windows: the bytes this handle holds locked, and whether exclusively (its locks stack
  // where POSIX keeps one per byte).
  std::vector<std::pair<uint64_t, bool>> held_locks_;
};

// System calls made on table files by this process, counted as they are made (benchmarks show
// them per row; a write operation compares `writes` before and after to know whether it
// changed anything).
struct IoCounters {
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t locks = 0;
  // Of the writes: calls that copied bytes from file to file inside the kernel.
  uint64_t kernel_copies = 0;
};
const IoCounters& GetIoCounters();

// Benchmark hook: each call counted above is also noted in *calls (nullptr stops it), so that a
// benchmark can make the same calls again without the work between them.
struct IoCall {
  enum Op : uint8_t { kRead, kWrite, kKernelCopy, kLock, kUnlock, kLockQuery };
  Op op = kRead;
  std::string path;
  uint64_t offset = 0, n = 0;
  std::string src_path;  // kKernelCopy: the file copied from, at src_offset
  uint64_t src_offset = 0;
  bool exclusive = false;  // kLock
};
void SetIoRecorderForTesting(std::vector<IoCall>* calls);

// How long an operation waits for another writer's table lock before it gives up (20 s).
int TableLockTimeoutMs();
// Test hook: a shorter wait (a negative value restores the default).
void SetTableLockTimeoutForTesting(int ms);

// Told while an operation waits for another program's table lock, so that a window can show what
// it waits for and let the operator end it: once the wait has lasted kLockWaitNoticeMs, and
// again about every 100 ms, with the file, the milliseconds waited and the time-out; and once
// more with `ended` when such a wait is over (the lock taken, or given up). Returning false
// gives the wait up at once: the operation fails with kTableBusy. One watcher for the process,
// called on the thread that waits; none (the default) waits without a word.
using LockWaitWatcher = std::function<bool(const std::string& path, int waited_ms, int timeout_ms, bool ended)>;
inline constexpr int kLockWaitNoticeMs = 300;
void SetLockWaitWatcher(LockWaitWatcher watcher);

// How long a run of operations keeps the table lock before it lets other processes have a turn
// (20 ms; Table::YieldHold).
int HoldSliceMs();
// Test hook: another slice (0 gives the lock up at every chance; a negative value restores the
// default), so that tests do not depend on the machine's speed for where the turns fall.
void SetHoldSliceForTesting(int ms);

// Test hook: after `writes` more successful writes, every write fails with a write error (as
// a full disk or a stop would leave the files); a negative value lifts the limit.
void SetWriteBudgetForTesting(long writes);
// Test hook: the write call `writes` calls from now (0: the next) is cut short at its
// `boundary`-th page boundary (1: the first), as Linux ends a write between two pages when a
// fatal signal is pending: the bytes before that boundary are written, the call fails, and so
// does every write after it, as if the process had ended there. A write that crosses fewer
// boundaries is made whole and the hook lifted. A negative `writes` lifts it.
void SetPageCutForTesting(long writes, int boundary);
enum class PageCutState { kWaiting, kCut, kTooFewBoundaries };
PageCutState GetPageCutStateForTesting();
// The page size by which the system may cut a write short.
inline constexpr uint64_t kPageBytes = 4096;
// Test hook: CopyRangeFrom finds the in-kernel copy refused (with EXDEV, as between two file
// systems, or with whatever errno is given; 0 lifts it) and reads and writes instead.
void SetKernelCopyRefusedForTesting(int err);
// Test hook: byte locks fail as on a file system that has none.
void SetNoLocksForTesting(bool no_locks);
// Test hook: File::Sync and SyncDirectory return at once. The suites stop processes, they never
// cut a machine's power, so what they see does not depend on the syncs; on a slow disk the
// thousands of rebuilds and stops they make would spend most of their time waiting for them.
void SetSyncsSkippedForTesting(bool skipped);

// Test hook: called with the step's name before each step of a change made of several moves or
// copies of files (a rebuild's swap, a safety copy), so that a test can end the process there as
// a kill would; nullptr removes it.
void SetStopPointForTesting(void (*hook)(const std::string& step));
// Where such a step begins.
void StopPoint(const std::string& step);

// Looks `name` up in directory `dir`, letter case ignored: exactly one entry may match. *path receives the full path of the file found. A missing file gives kNoSuchFile
// (the caller turns it into its own message); two case variants give kInvalidFileName naming both.
Status FindInDirectory(const std::string& dir, const std::string& name, std::string* path);

// Checks that `dir` names an accessible directory.
Status CheckDirectory(const std::string& dir);

// Every entry of `dir` (names only).
Status ListDirectory(const std::string& dir, std::vector<std::string>* names);

// Paths split at '/' and, on Windows, at '\\' too. JoinPath adds the separator `dir` already
// uses ('\\' on Windows when it uses none).
bool IsPathSeparator(char c);
std::string JoinPath(const std::string& dir, const std::string& name);
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);
// The name without its last extension ("NFeBase_2013.DB" -> "NFeBase_2013").
std::string StemOf(const std::string& name);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// How CopyWholeFile moved the bytes: a reflink shares the source's blocks copy-on-write; an
// in-kernel copy (copy_file_range) moves them inside the kernel; where the file system refuses
// both (some network mounts, two file systems of different kinds) they are read and written.
enum class CopyMethod { kReflink, kInKernel, kReadWrite };
const char* CopyMethodName(CopyMethod method);

// Copies the whole of file `from` into `to`, which must not exist yet, and syncs the copy to
// disk. *bytes receives the length copied. A failure leaves whatever part of `to` was written.
Status CopyWholeFile(const std::string& from, const std::string& to, CopyMethod* method,
                     uint64_t* bytes);
// Creates directory `path`; an existing entry of that name gives kFileExists.
Status MakeDirectory(const std::string& path);
// Removes a file, or an empty directory.
Status RemoveFile(const std::string& path);
Status RemoveDirectory(const std::string& path);
// Moves a file to another name on the same file system; an existing file at `to` gives
// kFileExists and is left as it is.
Status MoveFile(const std::string& from, const std::string& to);
// Creates a new directory under `parent` whose name is `prefix` and six characters no other
// directory there has.
Status MakeTemporaryDirectory(const std::string& parent, const std::string& prefix, std::string* path);
// The system's folder for temporary files: GetTempPathW's on Windows (TMP, TEMP, the user's
// profile or the Windows folder), TMPDIR or else /tmp on POSIX systems.
std::string SystemTemporaryDirectory();
// Removes the files of a directory (not subdirectories), then the directory.
Status RemoveDirectoryAndFiles(const std::string& path);
// Syncs a directory's entries to disk (after files were created in it).
Status SyncDirectory(const std::string& path);
// The length of the file at `path`, following symbolic links.
Status FileSizeAt(const std::string& path, uint64_t* size);
// The identity of the file `path` names now, following symbolic links.
Status FileIdentityAt(const std::string& path, FileIdentity* out);
// Whether an entry of that name exists.
bool FileExists(const std::string& path);
// Whether the file at `path` may be opened for writing.
bool FileIsWritable(const std::string& path);
// The local time (time zone and summer time applied) at `t`.
void LocalTimeOf(std::time_t t, std::tm* out);

}  // namespace px
