// The file layer on Win32. Names arrive in UTF-8 and go to the wide-character calls as UTF-16
// (long ones with the \\?\ prefix); names read from a directory come back as UTF-8. Files are
// opened sharing read, write and delete, so that the original engine and other readers keep the
// table open beside us. Byte locks are LockFileEx locks on the same bytes as on POSIX: they lie
// far beyond any data, so Windows' mandatory locks never stand in a reader's way.
#include <windows.h>
// The engine's own RemoveDirectory, not the macro for RemoveDirectoryW.
#undef RemoveDirectory
#undef MoveFile

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/port/file.h"
#include "engine/port/file_internal.h"
#include "engine/port/write_guard.h"

namespace px {

namespace {

// The engine keeps a handle as an intptr_t, with -1 meaning none is open (see Close), and H turns
// it back into the HANDLE that the Win32 calls take.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  // Conversion takes two passes. The first call, with a null buffer, returns how many UTF-16 units
  // are needed, and the second fills a string of that size. If conversion fails, n is 0 and the
  // result is empty rather than partial. For example, "é" (two UTF-8 bytes) gives n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Utf8(const wchar_t* w, size_t len) {
  if (len == 0) return std::string();
  // This is the same two-pass sizing as in Wide. len counts wchar_t units, not bytes, and need not
  // include a terminator, so no trailing NUL ends up in the string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, int(len), s.data(), n, nullptr, nullptr);
  return s;
}

// The name as the wide calls take it: separators made backslashes; a path near or past
// MAX_PATH made absolute and prefixed with \\?\ (\\?\UNC\ for a share), which lifts the limit.
std::wstring SystemPath(const std::string& path) {
  std::wstring w = Wide(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.size() < 240 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  // With a zero-length buffer, GetFullPathNameW returns the size needed, counting the terminator.
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  // On success the second call returns the length without the terminator. If got is n or more, the
  // result did not fit. Either failure falls back to the unprefixed name.
  if (got == 0 || got >= n) return w;
  full.resize(got);
  // A share name loses its two leading backslashes: "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The system's text for an error, as a sentence.
std::string Reason(DWORD err) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER, the system allocates the text itself and stores its address in buf. That
  // is why &buf is passed, cast, as the buffer, and why it must be given back with LocalFree.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? Utf8(buf, n) : std::string();
  if (buf) LocalFree(buf);
  // Trailing newlines, spaces and periods are stripped and one period is put back, so "Access is
  // denied.\r\n" becomes "Access is denied.".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // A code with no system text still reads as a sentence, for example "Windows error 12345.".
  if (text.empty()) text = "Windows error " + std::to_string(err);
  return text + ".";
}

// Common Win32 errors are mapped to the engine's own codes, each carrying a context line such as
// "File: C:\t\a.px". Sharing and lock violations, and any unlisted error, take the caller's
// fallback_code, so the same error reads as a read or a write failure depending on where it arose.
Status PathErrorStatus(DWORD err, const char* kind, const std::string& path, uint16_t fallback_code) {
  std::string ctx = std::string(kind) + ": " + path;
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Status::Error(kNoSuchFile, {ctx});
    case ERROR_ACCESS_DENIED: return Status::Error(kPermissionDenied, {ctx});
    case ERROR_WRITE_PROTECT: return Status::Error(kTableReadOnly, {ctx});
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Status::Error(kDiskFull, {ctx});
    case ERROR_FILE_TOO_LARGE:
      return Status::Error(kDiskFull, {"The file has reached the largest size the file system allows.", ctx});
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Status::Error(kNoMemory, {ctx});
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Status::Error(fallback_code, {"Another program holds the file without sharing it.", ctx});
    default: return Status::Error(fallback_code, {Reason(err), ctx});
  }
}

Status LastErrorStatus(const std::string& path, uint16_t fallback_code) {
  // This must run right after the failing call, because any Win32 call in between can overwrite
  // the thread's last error.
  return PathErrorStatus(GetLastError(), "File", path, fallback_code);
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov = {};
  // The 64-bit position is split into two 32-bit halves: offset 0x100000010 gives Offset 0x10 and
  // OffsetHigh 1. The rest of the structure stays zeroed, with no event.
  ov.Offset = DWORD(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = DWORD(offset >> 32);
  return ov;
}

// Reads up to n bytes at offset from a handle; *got is short at the end of the file.
bool ReadHandle(HANDLE h, uint64_t offset, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    file_internal::CountRead();
    OVERLAPPED ov = At(offset + done);
    DWORD r = 0;
    // Each call asks for at most 1 GiB, because ReadFile's count is a DWORD. A 3 GiB read
    // therefore takes three calls, and each pass is counted as a read.
    const DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(h, p + done, want, &r, &ov)) {
      // A read at or past the end of the file may fail with ERROR_HANDLE_EOF, or succeed with zero
      // bytes. Both end the loop as a short read, not as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (r == 0) break;
    done += r;
  }
  *got = done;
  return true;
}

bool WriteHandle(HANDLE h, uint64_t offset, const void* buf, size_t n) {
  size_t done = 0;
  const auto* p = static_cast<const char*>(buf);
  while (done < n) {
    OVERLAPPED ov = At(offset + done);
    DWORD w = 0;
    // These are the same 1 GiB pieces as in ReadHandle. The loop keeps writing until all n bytes
    // have gone out.
    const DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
    if (!WriteFile(h, p + done, want, &w, &ov)) return false;
    // A write that succeeds with zero bytes would loop forever. It is turned into a disk-full
    // error instead, which PathErrorStatus then reports as kDiskFull.
    if (w == 0) {
      SetLastError(ERROR_HANDLE_DISK_FULL);
      return false;
    }
    done += w;
  }
  return true;
}

// Returns INVALID_FILE_ATTRIBUTES when the path cannot be queried, with GetLastError holding the
// reason.
DWORD Attributes(const std::string& path) { return GetFileAttributesW(SystemPath(path).c_str()); }

}  // namespace

Status File::Open(const std::string& path, bool writable) {
  Close();
  const DWORD attrs = Attributes(path);
  // A directory is refused before CreateFileW, so it gets its own message instead of whatever
  // error the open would give.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return Status::Error(kFileNoAccess, {"Is a directory.", "File: " + path});
  // OPEN_EXISTING never makes a file. A missing name fails with ERROR_FILE_NOT_FOUND, which
  // becomes kNoSuchFile.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorStatus(path, kFileNoAccess);
  handle_ = reinterpret_cast<intptr_t>(h);
  writable_ = writable;
  path_ = path;
  return Status::OK();
}

Status File::Create(const std::string& path) {
  Close();
  // CREATE_NEW fails on an existing name, so Create never truncates or reuses a file.
  // WriteGuard::OpenFile relies on this: on kFileExists it falls back to Open.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return Status::Error(kFileExists, {"File: " + path});
    return PathErrorStatus(err, "File", path, kWriteError);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  writable_ = true;
  path_ = path;
  return Status::OK();
}

void File::Close() {
  // Closing the handle frees every byte lock Windows holds for it, so the list of held locks is
  // cleared along with it. A second Close finds -1 and closes nothing.
  if (handle_ != -1) CloseHandle(H(handle_));
  handle_ = -1;
  held_locks_.clear();
}

Status File::Size(uint64_t* size) const {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(H(handle_), &li)) return LastErrorStatus(path_, kReadError);
  *size = uint64_t(li.QuadPart);
  return Status::OK();
}

Status File::ReadFromSystem(uint64_t offset, void* buf, size_t n, size_t* got) const {
  file_internal::Note(IoCall::kRead, path_, offset, n);
  // The end of the file shows only as *got < n, with an OK status.
  if (!ReadHandle(H(handle_), offset, buf, n, got)) return LastErrorStatus(path_, kReadError);
  return Status::OK();
}

Status File::WriteThrough(uint64_t offset, const void* buf, size_t n) {
  // A closed or read-only file is refused before TakeWrite, so only a write that would really go
  // out is counted and can be stopped by the test hook.
  if (handle_ == -1) return Status::Error(kWriteError, {"A write was addressed to a file that is not open."});
  if (!writable_) return Status::Error(kTableReadOnly, {"File: " + path_});
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path_});
  file_internal::Note(IoCall::kWrite, path_, offset, n);
  // WriteLength may return less than n. In that case only that prefix reaches the file and the
  // call then fails, leaving the range part new and part old.
  const size_t whole = file_internal::WriteLength(offset, n);
  if (!WriteHandle(H(handle_), offset, buf, whole)) return LastErrorStatus(path_, kWriteError);
  if (whole != n) return Status::Error(kWriteError, {"The write was cut short at a page boundary.", "File: " + path_});
  return Status::OK();
}

Status File::CopyRangeFrom(const File& src, uint64_t src_offset, uint64_t offset, uint64_t n, bool* in_kernel) {
  if (handle_ == -1 || !src.is_open())
    return Status::Error(kWriteError, {"A copy was addressed to a file that is not open."});
  if (!writable_) return Status::Error(kTableReadOnly, {"File: " + path_});
  // The guard is told first, so a live slot covering the target range is made void before those
  // bytes change.
  if (guard_) PX_RETURN_IF_ERROR(guard_->BeforeChange(*this, offset, n));
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path_});
  // Windows copies no byte range between two open files: the bytes are read and written.
  if (in_kernel) *in_kernel = false;
  // The copy goes in 1 MiB pieces: 2.5 MiB takes pieces of 1, 1 and 0.5 MiB.
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  std::string buf;
  uint64_t done = 0;
  while (done < n) {
    buf.resize(size_t(std::min(kPiece, n - done)));
    size_t got = 0;
    PX_RETURN_IF_ERROR(src.ReadAt(src_offset + done, buf.data(), buf.size(), &got));
    // If src ends inside the range, the copy stops with an error, and the bytes already copied
    // stay written.
    if (got != buf.size())
      return Status::Error(kReadError, {"The file ends before the " + std::to_string(n) + " bytes from offset " +
                                            std::to_string(src_offset) + " to be copied.",
                                        "File: " + src.path_});
    file_internal::Note(IoCall::kWrite, path_, offset + done, got);
    if (!WriteHandle(H(handle_), offset + done, buf.data(), got)) return LastErrorStatus(path_, kWriteError);
    done += got;
  }
  return Status::OK();
}

Status File::Truncate(uint64_t size) {
  if (!file_internal::TakeWrite()) return Status::Error(kWriteError, {"File: " + path_});
  // The length UINT64_MAX - size marks everything from the new end onward as changing, without
  // offset + length overflowing. Any slot past the new end is therefore voided.
  if (guard_) PX_RETURN_IF_ERROR(guard_->BeforeChange(*this, size, UINT64_MAX - size));
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = LONGLONG(size);
  // FileEndOfFileInfo sets the end of the file to size, shrinking or extending it.
  if (!SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &info, sizeof info))
    return LastErrorStatus(path_, kWriteError);
  return Status::OK();
}

// Returns true when the one-byte lock is held. It returns false, leaving *error untouched, when
// another holder blocks the lock. Callers tell contention from failure by whether *error was set.
bool File::TryLock(uint64_t offset, bool exclusive, Status* error) {
  if (file_internal::LocksDisabled()) {
    *error = Status::Error(kLockFailed, {"The file system offers no file locks.", "File: " + path_});
    return false;
  }
  // As with POSIX locks, a byte this handle holds already is held: Windows would stack a second
  // lock (or refuse an exclusive one over our own shared lock) where POSIX keeps one.
  for (const auto& [held, held_exclusive] : held_locks_)
    if (held == offset && (held_exclusive || !exclusive)) return true;
  file_internal::CountLock();
  file_internal::Note(IoCall::kLock, path_, offset, 1, exclusive);
  OVERLAPPED ov = At(offset);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  // The lock covers one byte (low length 1, high 0) at the OVERLAPPED's offset. With
  // FAIL_IMMEDIATELY, a byte held elsewhere fails at once instead of waiting.
  if (LockFileEx(H(handle_), flags, 0, 1, 0, &ov)) {
    // A shared lock later upgraded on the same byte leaves two entries for that byte.
    held_locks_.emplace_back(offset, exclusive);
    return true;
  }
  const DWORD err = GetLastError();
  if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING && err != ERROR_SHARING_VIOLATION)
    *error = PathErrorStatus(err, "File", path_, kWriteError);
  return false;
}

void File::Unlock(uint64_t offset) {
  file_internal::CountLock();
  file_internal::Note(IoCall::kUnlock, path_, offset, 1);
  // Only the first entry for the offset is removed, and one lock is released. With two entries on
  // one byte, each Unlock gives back one of them. An offset not held changes nothing beyond the
  // counters.
  for (auto it = held_locks_.begin(); it != held_locks_.end(); ++it) {
    if (it->first != offset) continue;
    held_locks_.erase(it);
    OVERLAPPED ov = At(offset);
    (void)UnlockFileEx(H(handle_), 0, 1, 0, &ov);
    return;
  }
}

Status File::LockHeld(uint64_t offset, uint64_t length, bool* held) const {
  *held = false;
  if (file_internal::LocksDisabled())
    return Status::Error(kLockFailed, {"The file system offers no file locks.", "File: " + path_});
  // Windows has no call that only asks: an exclusive lock is tried and given back at once. A
  // byte this handle holds itself would answer for its own lock: a single byte is not asked
  // of, and a span that holds one is answered as held.
  for (const auto& lock : held_locks_) {
    // The test subtracts only once lock.first >= offset, so a huge length cannot overflow. For
    // example, an own lock at 100 lies in offset 90, length 20 (100 - 90 = 10 < 20).
    if (lock.first < offset || lock.first - offset >= length) continue;
    if (length > 1) {
      *held = true;
      return Status::OK();
    }
    return Status::Error(kLockFailed, {"A lock this table object holds cannot be probed here.", "File: " + path_});
  }
  file_internal::CountLock();
  file_internal::Note(IoCall::kLockQuery, path_, offset, length);
  // The span's length goes to LockFileEx as two DWORD halves, like the offset in At.
  const DWORD low = DWORD(length & 0xFFFFFFFFu), high = DWORD(length >> 32);
  OVERLAPPED ov = At(offset);
  if (LockFileEx(H(handle_), LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, low, high, &ov)) {
    OVERLAPPED un = At(offset);
    // A probe that succeeds is unlocked at once, so the query leaves no lock behind.
    UnlockFileEx(H(handle_), 0, low, high, &un);
    return Status::OK();
  }
  const DWORD err = GetLastError();
  // These are the same three errors TryLock treats as busy. Here they mean that someone else holds
  // a byte in the span.
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING || err == ERROR_SHARING_VIOLATION) {
    *held = true;
    return Status::OK();
  }
  return PathErrorStatus(err, "File", path_, kReadError);
}

Status File::Sync() {
  if (file_internal::SyncsSkipped()) return Status::OK();
  // FlushFileBuffers sends the file's cached data and metadata to the device. SyncsSkipped turns
  // this into a no-op.
  if (!FlushFileBuffers(H(handle_))) return LastErrorStatus(path_, kWriteError);
  return Status::OK();
}

// Windows takes both separators, so both count.
bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

Status CheckDirectory(const std::string& dir) {
  const std::string ctx = "Directory: " + dir;
  // An empty name is refused before any system call.
  if (dir.empty()) return Status::Error(kInvalidDirectory, {ctx});
  const DWORD attrs = Attributes(dir);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) return Status::Error(kPermissionDenied, {ctx});
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Status::Error(kInvalidDirectory, {ctx});
    return Status::Error(kInvalidDirectory, {Reason(err), ctx});
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Status::Error(kDirNoAccess, {"The path is not a directory.", ctx});
  // Listable: the engine finds a family's files by listing the directory.
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((SystemPath(dir) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    // Only access denied fails here. Any other error from the listing probe lets the check pass.
    if (GetLastError() == ERROR_ACCESS_DENIED) return Status::Error(kPermissionDenied, {ctx});
  } else {
    FindClose(h);
  }
  return Status::OK();
}

Status ListDirectory(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW fd;
  // FindExInfoBasic skips the short 8.3 names, and LARGE_FETCH asks for bigger batches per call.
  HANDLE h = FindFirstFileExW((SystemPath(dir) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // ERROR_FILE_NOT_FOUND means no entry matched the pattern, which is read as an empty
    // directory.
    if (err == ERROR_FILE_NOT_FOUND) return Status::OK();
    if (err == ERROR_ACCESS_DENIED) return Status::Error(kPermissionDenied, {"Directory: " + dir});
    return Status::Error(kInvalidDirectory, {"Directory: " + dir});
  }
  do {
    std::string n = Utf8(fd.cFileName, wcslen(fd.cFileName));
    // Names come in the order the file system returns them, not sorted.
    if (n != "." && n != "..") names->push_back(std::move(n));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return Status::OK();
}

Status CopyWholeFile(const std::string& from, const std::string& to, CopyMethod* method, uint64_t* bytes) {
  File in, out;
  PX_RETURN_IF_ERROR(in.Open(from, false));
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(in.Size(&size));
  // Create fails when to exists, so an existing file is never overwritten. The size is read once,
  // before the copy, and *bytes holds it even if the copy then fails.
  PX_RETURN_IF_ERROR(out.Create(to));
  *bytes = size;
  // Windows has no copy of a file's extents between two open handles: the bytes are read and
  // written.
  *method = CopyMethod::kReadWrite;
  constexpr size_t kChunk = 1 << 20;
  std::string buf(kChunk, '\0');
  uint64_t done = 0;
  while (done < size) {
    size_t got = 0;
    // The copy goes through ReadHandle and WriteHandle directly, so its writes are not counted by
    // TakeWrite or noted.
    if (!ReadHandle(H(in.native_handle()), done, buf.data(), size_t(std::min<uint64_t>(kChunk, size - done)), &got))
      return LastErrorStatus(from, kReadError);
    // got == 0 means the source ended before the size read at the start.
    if (got == 0) return Status::Error(kReadError, {"The file became shorter while it was copied.", "File: " + from});
    if (!WriteHandle(H(out.native_handle()), done, buf.data(), got)) return LastErrorStatus(to, kWriteError);
    done += got;
  }
  // The copy is flushed before returning. On any earlier failure, to is left behind partly
  // written.
  return out.Sync();
}

Status MakeDirectory(const std::string& path) {
  // Only one level is made. A missing parent fails with ERROR_PATH_NOT_FOUND, which becomes
  // kNoSuchFile.
  if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return Status::OK();
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Status::Error(kFileExists, {"Directory: " + path});
  return PathErrorStatus(err, "Directory", path, kDirNoAccess);
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(SystemPath(path).c_str())) return LastErrorStatus(path, kWriteError);
  return Status::OK();
}

Status MoveFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing file at `to` is never replaced.
  if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), 0)) return Status::OK();
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Status::Error(kFileExists, {"File: " + to});
  return PathErrorStatus(err, "File", from, kWriteError);
}

Status MakeTemporaryDirectory(const std::string& parent, const std::string& prefix, std::string* path) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The process id sits in the high bits, so two processes starting on the same tick draw
  // different names.
  uint64_t seed = GetTickCount64() ^ (uint64_t(GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      // Each character takes a linear congruential step. The letter comes from the high bits (seed
      // >> 33), since the low bits of such a generator repeat on short cycles.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // sizeof kLetters - 1 is 36, which leaves out the string's NUL. Six characters give 36^6
      // names.
      name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
    }
    const std::string candidate = JoinPath(parent, name);
    if (CreateDirectoryW(SystemPath(candidate).c_str(), nullptr)) {
      *path = candidate;
      return Status::OK();
    }
    const DWORD err = GetLastError();
    // Only a name clash tries another name. Any other error stops at once, and after 1000 clashes
    // the call gives up.
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) return PathErrorStatus(err, "Directory", parent, kDirNoAccess);
  }
  return Status::Error(kDirNoAccess, {"No free name for a new folder was found.", "Directory: " + parent});
}

std::string SystemTemporaryDirectory() {
  // The folder comes with a closing backslash; a drive's root keeps it ("C:\").
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // n counts the characters written, without the NUL. A value over MAX_PATH is the size the buffer
  // would have needed, and then "." is used.
  if (n == 0 || n > MAX_PATH) return ".";
  std::string dir = Utf8(buffer, n);
  // "C:\Temp\" becomes "C:\Temp". "C:\" has only three characters and keeps its backslash.
  if (dir.size() > 3 && IsPathSeparator(dir.back())) dir.pop_back();
  return dir;
}

Status RemoveDirectory(const std::string& path) {
  // RemoveDirectoryW removes only an empty directory. A non-empty one falls through to the
  // system's text under kWriteError.
  if (!RemoveDirectoryW(SystemPath(path).c_str())) return PathErrorStatus(GetLastError(), "Directory", path, kWriteError);
  return Status::OK();
}

Status SyncDirectory(const std::string& path) {
  // NTFS journals a directory's entries itself and Windows has no call that flushes them: the
  // directory is only checked to be there.
  if (Attributes(path) == INVALID_FILE_ATTRIBUTES) return PathErrorStatus(GetLastError(), "Directory", path, kDirNoAccess);
  return Status::OK();
}

namespace {

bool HandleIdentity(HANDLE h, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  *out = FileIdentity{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace

Status File::Identity(FileIdentity* out) const {
  if (!HandleIdentity(H(handle_), out)) return LastErrorStatus(path_, kReadError);
  return Status::OK();
}

Status FileIdentityAt(const std::string& path, FileIdentity* out) {
  // No access asked: only the file's information is read, whoever else has it open.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorStatus(path, kReadError);
  const bool ok = HandleIdentity(h, out);
  // The error is saved before CloseHandle, which could replace it.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return PathErrorStatus(err, "File", path, kReadError);
  return Status::OK();
}

Status FileSizeAt(const std::string& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data))
    return LastErrorStatus(path, kReadError);
  *size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return Status::OK();
}

// This is also true for a directory, and false on any failure, access denied included.
bool FileExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool FileIsWritable(const std::string& path) {
  // Writability is tested by a real open for writing. A read-only file, a denied write, a missing
  // file, or a file another program holds without sharing writes all give false.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Microsoft's localtime_s takes the output first and the time second.
void LocalTimeOf(std::time_t t, std::tm* out) { localtime_s(out, &t); }

}  // namespace px
