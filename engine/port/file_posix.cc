// The file layer on POSIX systems (Linux): positioned reads and writes, open-file-description
// byte locks, directory listing, and copies by reflink or in the kernel where the file system
// offers them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/port/file.h"
#include "engine/port/file_internal.h"
#include "engine/port/write_guard.h"

namespace px {

namespace {

// The system's text for an error, as a sentence.
std::string Reason(int err) { return std::string(std::strerror(err)) + "."; }

// ErrnoStatus for a path of the given kind ("File", "Directory").
Status PathErrnoStatus(int err, const char* kind, const std::string& path, uint16_t fallback_code) {
  // Every message names the path with its kind, as "File: /data/x.db"; the listed errnos get their
  // own codes, and any other keeps the system's sentence ahead of the path under `fallback_code`.
  std::string ctx = std::string(kind) + ": " + path;
  switch (err) {
    case ENOENT: return Status::Error(kNoSuchFile, {ctx});
    case EACCES:
    case EPERM: return Status::Error(kPermissionDenied, {ctx});
    case EROFS: return Status::Error(kTableReadOnly, {ctx});
    case ENOSPC:
    case EDQUOT: return Status::Error(kDiskFull, {ctx});
    // A write past the process's file-size limit (RLIMIT_FSIZE) fails with EFBIG; the extra
    // sentence tells that case apart from a full file system.
    case EFBIG:
      return Status::Error(kDiskFull, {"The file has reached the largest size allowed to this process.", ctx});
    case ENOMEM: return Status::Error(kNoMemory, {ctx});
    default: return Status::Error(fallback_code, {Reason(err), ctx});
  }
}

// Status for a failed system call on a file, keeping the reason from errno. A full file system
// and a file that reached the size limit set for the process both read as a full disk.
Status ErrnoStatus(int err, const std::string& path, uint16_t fallback_code) {
  return PathErrnoStatus(err, "File", path, fallback_code);
}

}  // namespace

Status File::Open(const std::string& path, bool writable) {
  Close();
  // O_CLOEXEC keeps the descriptor, and the byte locks on it, out of any program this process
  // starts.
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus(errno, path, kFileNoAccess);
  struct stat st;
  // On Linux, open() with O_RDONLY succeeds on a directory, so the check is made here; if fstat
  // itself fails, the open stands.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::Error(kFileNoAccess, {"Is a directory.", "File: " + path});
  }
  // The members change only after every check has passed, so a failed Open leaves the File closed,
  // because Close ran first.
  handle_ = fd;
  writable_ = writable;
  path_ = path;
  return Status::OK();
}

Status File::Create(const std::string& path) {
  Close();
  // O_EXCL makes creation and the existence check one step, so a file another process has just
  // made is never opened in its place; 0644 is further narrowed by the umask.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Status::Error(kFileExists, {"File: " + path});
    return ErrnoStatus(errno, path, kWriteError);
  }
  handle_ = fd;
  writable_ = true;
  path_ = path;
  return Status::OK();
}

void File::Close() {
  // handle_ -1 marks the File closed, so a second Close, or Open after Close, touches no
  // descriptor.
  if (handle_ != -1) ::close(int(handle_));
  handle_ = -1;
}

Status File::Size(uint64_t* size) const {
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return ErrnoStatus(errno, path_, kReadError);
  *size = uint64_t(st.st_size);
  return Status::OK();
}

Status File::ReadFromSystem(uint64_t offset, void* buf, size_t n, size_t* got) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    // Each pread counts as one read, so a read that the system returns in pieces counts once per
    // piece.
    file_internal::CountRead();
    file_internal::Note(IoCall::kRead, path_, offset + done, n - done);
    ssize_t r = ::pread(int(handle_), p + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(errno, path_, kReadError);
    }
    // End of file: *got then holds fewer than n bytes. Reading 100 bytes at offset 4000 of a
    // 4050-byte file gives *got = 50 with OK.
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return Status::OK();
}

namespace {

// Writes all n bytes at offset (a write the caller has counted).
Status WriteAll(int fd, const char* p, size_t n, uint64_t offset, const std::string& path) {
  size_t done = 0;
  while (done < n) {
    // A short pwrite, such as one that a signal interrupts after part of the data, is continued
    // from where it stopped until every byte is down.
    ssize_t r = ::pwrite(fd, p + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(errno, path, kWriteError);
    }
    done += size_t(r);
  }
  return Status::OK();
}

// The errors by which a file system says it cannot do a reflink or an in-kernel copy between
// these two files (as opposed to a failure of the copy itself).
bool CopyNotOffered(int err) {
  // These errors make the caller fall back to a slower copy; any other errno is a real failure of
  // the copy and is returned.
  return err == EOPNOTSUPP || err == ENOTTY || err == EINVAL || err == EXDEV || err == ENOSYS ||
         err == EBADF;
}

}  // namespace

Status File::WriteThrough(uint64_t offset, const void* buf, size_t n) {
  // The checks run before TakeWrite, so a write to a closed or read-only file uses none of the
  // test budget.
  if (handle_ == -1) return Status::Error(kWriteError, {"A write was addressed to a file that is not open."});
  if (!writable_) return Status::Error(kTableReadOnly, {"File: " + path_});
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path_});
  file_internal::Note(IoCall::kWrite, path_, offset, n);
  // With no page cut pending, whole == n. With a cut, only the bytes before the page boundary are
  // written and the call then fails, as a killed process would leave them.
  const size_t whole = file_internal::WriteLength(offset, n);
  PX_RETURN_IF_ERROR(WriteAll(int(handle_), static_cast<const char*>(buf), whole, offset, path_));
  if (whole != n) return Status::Error(kWriteError, {"The write was cut short at a page boundary.", "File: " + path_});
  return Status::OK();
}

Status File::CopyRangeFrom(const File& src, uint64_t src_offset, uint64_t offset, uint64_t n, bool* in_kernel) {
  if (handle_ == -1 || !src.is_open())
    return Status::Error(kWriteError, {"A copy was addressed to a file that is not open."});
  if (!writable_) return Status::Error(kTableReadOnly, {"File: " + path_});
  // The guard records the bytes about to be overwritten before anything changes, and the whole
  // copy then takes a single write from the budget, whichever path moves the bytes.
  if (guard_) PX_RETURN_IF_ERROR(guard_->BeforeChange(*this, offset, n));
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path_});
  uint64_t done = 0;
  bool counted = false;
  while (done < n) {
    loff_t from = loff_t(src_offset + done), to = loff_t(offset + done);
    ssize_t r = -1;
    // The test hook sets errno as the kernel would, so the refusal below takes the same path as a
    // real one.
    if (file_internal::KernelCopyRefused())
      errno = file_internal::KernelCopyRefused();
    else
      r = ::copy_file_range(int(src.handle_), &from, int(handle_), &to, size_t(n - done), 0);
    if (r > 0) {
      file_internal::Note(IoCall::kKernelCopy, path_, offset + done, uint64_t(r), false, &src.path_, src_offset + done);
      // `counted` makes a call that the kernel finishes in several pieces count as one kernel
      // copy, while each piece is still noted separately for the recorder.
      if (!counted) file_internal::CountKernelCopy();
      counted = true;
      done += uint64_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && !CopyNotOffered(errno)) return ErrnoStatus(errno, path_, kWriteError);
    // The loop also ends when copy_file_range returns 0 because `src` ended; the read below then
    // reports the missing bytes as a read error.
    break;  // refused, or nothing more copied: the rest is read and written
  }
  // Set before the fallback, so a copy the kernel only began reads as false. For n = 3 MiB with 1
  // MiB copied in the kernel, the remaining 2 MiB go through the buffer in two 1 MiB pieces.
  if (in_kernel) *in_kernel = done == n;
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  std::string buf;
  while (done < n) {
    buf.resize(size_t(std::min(kPiece, n - done)));
    size_t got = 0;
    // ReadAt goes through the read overlay of `src` when one is set, unlike copy_file_range, which
    // sees only the file's bytes.
    PX_RETURN_IF_ERROR(src.ReadAt(src_offset + done, buf.data(), buf.size(), &got));
    if (got != buf.size())
      return Status::Error(kReadError, {"The file ends before the " + std::to_string(n) + " bytes from offset " +
                                            std::to_string(src_offset) + " to be copied.",
                                        "File: " + src.path_});
    file_internal::Note(IoCall::kWrite, path_, offset + done, got);
    PX_RETURN_IF_ERROR(WriteAll(int(handle_), buf.data(), got, offset + done, path_));
    done += got;
  }
  return Status::OK();
}

Status File::Truncate(uint64_t size) {
  // The guard is told of every byte from `size` on: offset + length reaches UINT64_MAX and cannot
  // overflow (size 8192 gives length UINT64_MAX - 8192).
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path_});
  if (guard_) PX_RETURN_IF_ERROR(guard_->BeforeChange(*this, size, UINT64_MAX - size));
  if (::ftruncate(int(handle_), off_t(size)) != 0) return ErrnoStatus(errno, path_, kWriteError);
  return Status::OK();
}

bool File::TryLock(uint64_t offset, bool exclusive, Status* error) {
  if (file_internal::LocksDisabled()) {
    *error = Status::Error(kLockFailed, {"The file system offers no file locks.", "File: " + path_});
    return false;
  }
  // A one-byte lock (l_len 1) at `offset`. Locks held by the same open file description merge
  // rather than stack, so locking the same byte again holds it once.
  struct flock fl = {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = 1;
  file_internal::CountLock();
  file_internal::Note(IoCall::kLock, path_, offset, 1, exclusive);
  // F_OFD_SETLK does not wait. EAGAIN or EACCES means a conflicting lock, and *error is left as
  // the caller set it; any other errno is reported through *error.
  if (::fcntl(int(handle_), F_OFD_SETLK, &fl) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) *error = ErrnoStatus(errno, path_, kWriteError);
  return false;
}

void File::Unlock(uint64_t offset) {
  // Unlock is counted and noted even though its result is not looked at.
  file_internal::CountLock();
  file_internal::Note(IoCall::kUnlock, path_, offset, 1);
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = 1;
  (void)::fcntl(int(handle_), F_OFD_SETLK, &fl);
}

Status File::LockHeld(uint64_t offset, uint64_t length, bool* held) const {
  *held = false;
  if (file_internal::LocksDisabled())
    return Status::Error(kLockFailed, {"The file system offers no file locks.", "File: " + path_});
  // The question an exclusive lock would ask, without taking it (a read-only descriptor may ask).
  struct flock fl = {};
  // F_OFD_GETLK reports only locks that conflict with the one described. This descriptor's own
  // locks never conflict, and a write lock conflicts with every other kind, so any lock that
  // another holds is found. A length of 0 would reach to the end of the file.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  file_internal::CountLock();
  file_internal::Note(IoCall::kLockQuery, path_, offset, length);
  if (::fcntl(int(handle_), F_OFD_GETLK, &fl) != 0) return ErrnoStatus(errno, path_, kReadError);
  *held = fl.l_type != F_UNLCK;
  return Status::OK();
}

Status File::Sync() {
  if (file_internal::SyncsSkipped()) return Status::OK();
  // fdatasync flushes the data and the metadata needed to read it back, such as the length, but
  // may leave times unflushed.
  if (::fdatasync(int(handle_)) != 0) return ErrnoStatus(errno, path_, kWriteError);
  return Status::OK();
}

Status CheckDirectory(const std::string& dir) {
  const std::string ctx = "Directory: " + dir;
  struct stat st;
  // An empty path is refused before stat is asked about it.
  if (dir.empty()) return Status::Error(kInvalidDirectory, {ctx});
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == EACCES || errno == EPERM) return Status::Error(kPermissionDenied, {ctx});
    // A missing directory needs no more words; a path too long, a loop of links or a file
    // where a directory should be does.
    if (errno == ENOENT) return Status::Error(kInvalidDirectory, {ctx});
    return Status::Error(kInvalidDirectory, {Reason(errno), ctx});
  }
  if (!S_ISDIR(st.st_mode))
    return Status::Error(kDirNoAccess, {"The path is not a directory.", ctx});
  // Listing needs read permission and opening an entry needs search (X), so both are checked on a
  // path that stat already proved exists.
  if (::access(dir.c_str(), R_OK | X_OK) != 0) return Status::Error(kPermissionDenied, {ctx});
  return Status::OK();
}

Status ListDirectory(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == EACCES || errno == EPERM)
      return Status::Error(kPermissionDenied, {"Directory: " + dir});
    return Status::Error(kInvalidDirectory, {"Directory: " + dir});
  }
  // Names come in the order readdir gives them, with no sorting.
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names->push_back(std::move(n));
  }
  ::closedir(d);
  return Status::OK();
}

namespace {

Status CopyByReadWrite(int in, int out, uint64_t size, const std::string& from, const std::string& to) {
  constexpr size_t kChunk = 1 << 20;
  std::string buf(kChunk, '\0');
  uint64_t done = 0;
  while (done < size) {
    // The loop reads at increasing offsets from 0, each at most kChunk (1 MiB), and the inner loop
    // writes every byte read at the same offset.
    const ssize_t r = ::pread(in, buf.data(), size_t(std::min<uint64_t>(kChunk, size - done)), off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ErrnoStatus(errno, from, kReadError);
    // Reaching end of file before `size` bytes means the source shrank after its size was taken.
    if (r == 0) return Status::Error(kReadError, {"The file became shorter while it was copied.", "File: " + from});
    ssize_t w = 0;
    while (w < r) {
      const ssize_t n = ::pwrite(out, buf.data() + w, size_t(r - w), off_t(done + uint64_t(w)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoStatus(errno, to, kWriteError);
      w += n;
    }
    done += uint64_t(r);
  }
  return Status::OK();
}

}  // namespace

Status CopyWholeFile(const std::string& from, const std::string& to, CopyMethod* method,
                     uint64_t* bytes) {
  File in, out;
  PX_RETURN_IF_ERROR(in.Open(from, false));
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(in.Size(&size));
  // Create fails when `to` exists, so an existing file is never overwritten.
  PX_RETURN_IF_ERROR(out.Create(to));
  *bytes = size;
  // FICLONE shares the source's blocks copy-on-write, so no data is moved and the copy is
  // immediate.
  if (::ioctl(int(out.native_handle()), FICLONE, int(in.native_handle())) == 0) {
    *method = CopyMethod::kReflink;
  } else if (!CopyNotOffered(errno)) {
    return ErrnoStatus(errno, to, kWriteError);
  } else {
    *method = CopyMethod::kInKernel;
    loff_t in_off = 0, out_off = 0;
    while (uint64_t(in_off) < size) {
      // The kernel advances in_off and out_off by what it copied, so each call continues where the
      // last stopped.
      const ssize_t n = ::copy_file_range(int(in.native_handle()), &in_off, int(out.native_handle()), &out_off, size_t(size - uint64_t(in_off)), 0);
      if (n < 0 && errno == EINTR) continue;
      // The read/write fallback is taken only when the very first call is refused. Once bytes have
      // moved, an error is a failure of the copy.
      if (n < 0 && in_off == 0 && CopyNotOffered(errno)) {
        *method = CopyMethod::kReadWrite;
        PX_RETURN_IF_ERROR(CopyByReadWrite(int(in.native_handle()), int(out.native_handle()), size, from, to));
        break;
      }
      if (n < 0) return ErrnoStatus(errno, to, kWriteError);
      if (n == 0)
        return Status::Error(kReadError, {"The file became shorter while it was copied.", "File: " + from});
    }
  }
  // out is closed by its destructor after the sync; in, too.
  return out.Sync();
}

Status MakeDirectory(const std::string& path) {
  // 0755 is narrowed by the umask.
  if (::mkdir(path.c_str(), 0755) == 0) return Status::OK();
  if (errno == EEXIST) return Status::Error(kFileExists, {"Directory: " + path});
  return PathErrnoStatus(errno, "Directory", path, kDirNoAccess);
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return ErrnoStatus(errno, path, kWriteError);
  return Status::OK();
}

Status MoveFile(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE: an existing file at `to` is never replaced; where the file system lacks
  // the flag, a look first (nothing else of ours writes into the folder meanwhile).
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Status::OK();
  // EEXIST comes from RENAME_NOREPLACE itself; `to` is left untouched.
  if (errno == EEXIST) return Status::Error(kFileExists, {"File: " + to});
  // EINVAL or ENOSYS means the flag or the call is not supported here; other errors are real
  // failures.
  if (errno != EINVAL && errno != ENOSYS) return ErrnoStatus(errno, from, kWriteError);
  struct stat st;
  // lstat rather than stat, so a symbolic link at `to`, even one that leads nowhere, counts as an
  // existing entry.
  if (::lstat(to.c_str(), &st) == 0) return Status::Error(kFileExists, {"File: " + to});
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus(errno, from, kWriteError);
  return Status::OK();
}

Status MakeTemporaryDirectory(const std::string& parent, const std::string& prefix, std::string* path) {
  std::string pattern = JoinPath(parent, prefix + "XXXXXX");
  // mkdtemp replaces the six X's in `pattern` in place and creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return PathErrnoStatus(errno, "Directory", parent, kDirNoAccess);
  *path = pattern;
  return Status::OK();
}

std::string SystemTemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset.
  return dir && *dir ? dir : "/tmp";
}

Status RemoveDirectory(const std::string& path) {
  // rmdir fails with ENOTEMPTY on a directory that still has entries; that falls to the
  // kWriteError fallback with the system's reason.
  if (::rmdir(path.c_str()) != 0) return PathErrnoStatus(errno, "Directory", path, kWriteError);
  return Status::OK();
}

Status SyncDirectory(const std::string& path) {
  if (file_internal::SyncsSkipped()) return Status::OK();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathErrnoStatus(errno, "Directory", path, kDirNoAccess);
  const int rc = ::fsync(fd);
  // errno is saved before close, which could change it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return PathErrnoStatus(err, "Directory", path, kWriteError);
  return Status::OK();
}

Status File::Identity(FileIdentity* out) const {
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return ErrnoStatus(errno, path_, kReadError);
  *out = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return Status::OK();
}

Status FileIdentityAt(const std::string& path, FileIdentity* out) {
  struct stat st;
  // stat follows symbolic links, so a link and its target give the same identity.
  if (::stat(path.c_str(), &st) != 0) return ErrnoStatus(errno, path, kReadError);
  *out = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return Status::OK();
}

Status FileSizeAt(const std::string& path, uint64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoStatus(errno, path, kReadError);
  *size = uint64_t(st.st_size);
  return Status::OK();
}

// POSIX paths have one separator; '\\' is an ordinary character in a name.
bool IsPathSeparator(char c) { return c == '/'; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// access checks against the real user and group IDs of the process.
bool FileIsWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// localtime_r applies the TZ time zone and writes into *out rather than into shared storage.
void LocalTimeOf(std::time_t t, std::tm* out) { localtime_r(&t, out); }

}  // namespace px
