// Files of a table family: positioned reads and writes on one descriptor per file, and
// name lookup that tolerates the letter case of files copied from Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"

namespace px {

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

  bool is_open() const { return fd_ >= 0; }
  bool writable() const { return writable_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  Status Size(uint64_t* size) const;
  // Reads up to n bytes at offset; *got receives the count actually read (short at end of file).
  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const;
  // Reads exactly n bytes or fails with `corrupt_code` naming what was cut short.
  Status ReadExact(uint64_t offset, void* buf, size_t n, uint16_t corrupt_code,
                   const char* what) const;
  Status WriteAt(uint64_t offset, const void* buf, size_t n);
  Status Truncate(uint64_t size);
  // Open-file-description byte locks (they belong to this descriptor, not to the process, so
  // closing another descriptor of the same file keeps them). Returns false when another holds a
  // conflicting lock; `exclusive` asks for a write lock.
  bool TryLock(uint64_t offset, bool exclusive, Status* error);
  void Unlock(uint64_t offset);
  // Waits for a lock on the byte (the table lock: exclusive for a writer, shared for a reader),
  // at most `timeout_ms`; a lock another keeps longer gives kTableBusy naming the file.
  Status LockWait(uint64_t offset, bool exclusive, int timeout_ms);
  Status Sync();

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
};

// System calls made on table files by this process, counted as they are made (benchmarks show
// them per row; a write operation compares `writes` before and after to know whether it
// changed anything).
struct IoCounters {
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t locks = 0;
};
const IoCounters& GetIoCounters();

// How long an operation waits for another writer's table lock before it gives up (20 s).
int TableLockTimeoutMs();
// Test hook: a shorter wait (a negative value restores the default).
void SetTableLockTimeoutForTesting(int ms);

// Test hook: after `writes` more successful writes, every write fails with a write error (as
// a full disk or a stop would leave the files); a negative value lifts the limit.
void SetWriteBudgetForTesting(long writes);
// Test hook: byte locks fail as on a file system that has none.
void SetNoLocksForTesting(bool no_locks);

// Looks `name` up in directory `dir`, letter case ignored: exactly one entry may match. *path receives the full path of the file found. A missing file gives kNoSuchFile
// (the caller turns it into its own message); two case variants give kInvalidFileName naming both.
Status FindInDirectory(const std::string& dir, const std::string& name, std::string* path);

// Checks that `dir` names an accessible directory.
Status CheckDirectory(const std::string& dir);

// Every entry of `dir` (names only).
Status ListDirectory(const std::string& dir, std::vector<std::string>* names);

std::string JoinPath(const std::string& dir, const std::string& name);
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);
// The name without its last extension ("NFeBase_2013.DB" -> "NFeBase_2013").
std::string StemOf(const std::string& name);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Status for a failed system call on `path`, keeping the reason from errno.
Status ErrnoStatus(int err, const std::string& path, uint16_t fallback_code);

}  // namespace px
