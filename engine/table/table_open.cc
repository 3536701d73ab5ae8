// Finding and opening a table family (the .DB, its .MB and .PX, secondary indexes, the original
// engine's lock files), unlocking a protected table, and creating a new table.
#include "engine/table/table.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "engine/format/codepage.h"
#include "engine/format/coding.h"
#include "engine/table/family_swap.h"
#include "engine/table/lock_bytes.h"
#include "engine/table/secondary_index.h"

namespace px {

namespace {

// Lock files of the original engine's own protocol (directory, old protocol).
const char* const kEngineDirectoryLockFiles[] = {"PDOXUSRS.LCK", "PARADOX.LCK"};

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string ExtensionOf(const std::string& name) {
  auto pos = name.find_last_of('.');
  return pos == std::string::npos ? "" : UpperAscii(name.substr(pos + 1));
}

bool IsSecondaryIndexExtension(const std::string& ext) {
  if (ext.size() != 3) return false;
  if (ext[0] != 'X' && ext[0] != 'Y') return false;
  if (ext[1] == 'G') return std::isxdigit(static_cast<unsigned char>(ext[2])) != 0;
  return std::isxdigit(static_cast<unsigned char>(ext[1])) && std::isxdigit(static_cast<unsigned char>(ext[2]));
}

}  // namespace

Table::~Table() {
  // Stamps of a stretch still held are written before the files close.
  if (hold_) (void)EndHold();
}

int Table::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < snap_.header.fields.size(); ++i)
    if (EqualsIgnoreCase(snap_.header.fields[i].name, name)) return int(i);
  return -1;
}

Status Table::Open(const std::string& dir, const std::string& name, OpenMode mode,
                   std::unique_ptr<Table>* out, const PasswordProvider& passwords) {
  std::unique_ptr<Table> t(new Table);
  PX_RETURN_IF_ERROR(t->OpenFiles(dir, name, mode, passwords));
  *out = std::move(t);
  return Status::OK();
}

Status Table::Unlock(const PasswordProvider& passwords) {
  bool wrong = false;
  for (int attempt = 0; passwords; ++attempt) {
    std::string password;
    if (!passwords(attempt, wrong, &password)) break;
    const uint32_t code = PasswordChecksum(password);
    // The typed text is not kept: only the stored code's key bytes are needed from here on.
    std::fill(password.begin(), password.end(), '\0');
    if (code == snap_.header.password_checksum) {
      cipher_ = std::make_unique<DataBlockCipher>(code, snap_.header.header_size, snap_.header.block_size());
      memo_cipher_ = std::make_unique<MemoFileCipher>(code);
      return Status::OK();
    }
    wrong = true;
  }
  return Status::Error(wrong ? kInvalidPassword : kNeedPassword, {"Table: " + path_});
}

Status Table::OpenIndexData(const std::string& x_path, const std::string& y_path, bool writable,
                            uint32_t password_code, std::unique_ptr<Table>* out) {
  std::unique_ptr<Table> t(new Table);
  PX_RETURN_IF_ERROR(t->OpenFiles(DirName(x_path), BaseName(x_path), writable ? OpenMode::kWrite : OpenMode::kRead,
                                  nullptr, &y_path, password_code));
  *out = std::move(t);
  return Status::OK();
}

Status Table::OpenTableFile(const std::string& path, OpenMode mode, bool* write) {
  // A rebuild swaps families while it holds the byte below exclusively: the byte is taken before
  // anything is read (or a password asked for), and the path must still name the file opened
  // once it is held, else this open would go on with a family moved away.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    file_.Close();
    has_locks_ = true;
    Status s;
    if (*write) {
      s = file_.Open(path, true);
      if (!s.ok()) {
        if (s.code() != kPermissionDenied && s.code() != kTableReadOnly) return s;
        read_only_reason_ = "The file cannot be opened for writing (" + s.lines()[0] + ")";
        *write = false;
      }
    }
    if (!file_.is_open()) {
      s = file_.Open(path, false);
      if (!s.ok()) {
        if (s.code() == kPermissionDenied) return Status::Error(kPermissionDenied, {"Table: " + path});
        return s;
      }
    }
    // Every open of ours holds a shared lock; a table held exclusively is busy. Where the file
    // system has no locks at all (some network mounts), the table can only be read: writing
    // without them could not keep other writers out.
    Status err;
    if (!file_.TryLock(lockbyte::kOpen, false, &err) && !(err.ok() && mode == OpenMode::kCheck)) {
      // A check reads a table held so as it stands (a rebuild holds the table it salvages).
      if (err.ok()) return Status::Error(kTableBusy, {"Table: " + path});
      if (*write) read_only_reason_ = "The file system offers no file locks";
      *write = false;
      has_locks_ = false;
    }
    FileIdentity opened, named;
    PX_RETURN_IF_ERROR(file_.Identity(&opened));
    s = FileIdentityAt(path, &named);
    if (s.ok() && opened == named) return Status::OK();
    if (attempt == kAttempts)
      return Status::Error(kTableBusy, {"The table file was replaced while it was being opened.", "Table: " + path});
  }
}

Status Table::OpenFiles(const std::string& dir, const std::string& name, OpenMode mode,
                        const PasswordProvider& passwords, const std::string* index_file,
                        uint32_t password_code) {
  const bool index_data = index_file != nullptr;
  PX_RETURN_IF_ERROR(CheckDirectory(dir));
  // A rebuild cut off while it swapped families left neither whole in place: finished first.
  if (!index_data) PX_RETURN_IF_ERROR(FinishStoppedSwap(dir, name));
  std::string path;
  Status s = FindInDirectory(dir, name, &path);
  if (!s.ok()) {
    if (s.code() == kNoSuchFile) return Status::Error(kNoSuchTable, {"Table: " + JoinPath(dir, name)});
    return s;
  }
  path_ = path;
  bool write = mode == OpenMode::kWrite;
  checking_ = mode == OpenMode::kCheck && !index_data;
  PX_RETURN_IF_ERROR(OpenTableFile(path, mode, &write));
  // What a stop cut short is undone before anything is read (a secondary index's data file
  // is the base table's to mend); a check reads it as it will be and writes nothing.
  if (!index_data) PX_RETURN_IF_ERROR(checking_ ? LookAtGuard() : RecoverTornWrite(false));
  PX_RETURN_IF_ERROR(LoadSnapshot());
  const bool table_type = snap_.header.file_type == kKeyedTable || snap_.header.file_type == kUnkeyedTable;
  const bool index_type = snap_.header.file_type == kSecondaryDataNonMaintained ||
                          snap_.header.file_type == kSecondaryDataMaintained ||
                          snap_.header.file_type == kCompositeDataNonMaintained ||
                          snap_.header.file_type == kCompositeDataMaintained;
  if (index_data ? !index_type : !table_type)
    return Status::Error(kUnknownTableType, {index_data ? "The file is not the data file of a secondary index (file type " +
                                                              std::to_string(snap_.header.file_type) + ")."
                                                        : "The file is an index file, not a table (file type " +
                                                              std::to_string(snap_.header.file_type) + ").",
                                             "Table: " + path});
  if (snap_.header.encrypted()) {
    if (!index_data) {
      PX_RETURN_IF_ERROR(Unlock(passwords));
    } else if (snap_.header.password_checksum == password_code) {
      cipher_ = std::make_unique<DataBlockCipher>(password_code, snap_.header.header_size, snap_.header.block_size());
    } else {
      return Status::Error(kInvalidPassword, {"Index: " + path});
    }
  }
  code_page_ = TableCodePage(snap_.header);
  key_size_ = 0;
  for (int i = 0; i < key_fields(); ++i) key_size_ += snap_.header.fields[size_t(i)].length;

  if (!index_data && keyed()) PX_RETURN_IF_ERROR(CheckIndexLayout(snap_.header, path));

  if (index_data) {
    index_path_ = *index_file;
    if (write && !index_path_.empty() && !FileIsWritable(index_path_)) write = false;
    writable_ = write;
    return Status::OK();
  }
  // Family files: same stem, any letter case.
  std::vector<std::string> names;
  PX_RETURN_IF_ERROR(ListDirectory(dir, &names));
  std::sort(names.begin(), names.end());
  const std::string base = BaseName(path);
  const std::string stem = StemOf(base);
  std::string mb_name, px_name;
  for (const auto& n : names) {
    if (n == base || !EqualsIgnoreCase(StemOf(n), stem) || n.size() == stem.size()) continue;
    const std::string ext = ExtensionOf(n);
    if (ext == "DB") continue;
    companions_.push_back(n);
    std::string* slot = ext == "MB" ? &mb_name : ext == "PX" ? &px_name : nullptr;
    if (slot) {
      if (!slot->empty())
        return Status::Error(kInvalidFileName, {"Two files differ only in letter case: " +
                                                    JoinPath(dir, *slot) + " and " +
                                                    JoinPath(dir, n) + "."});
      *slot = n;
    }
    if (IsSecondaryIndexExtension(ext)) secondary_indexes_.push_back(n);
  }
  for (const Field& f : snap_.header.fields) has_blobs_ = has_blobs_ || IsBlobType(f.type);
  const bool checking = mode == OpenMode::kCheck;
  if (has_blobs_ && !(checking && mb_name.empty())) {
    if (mb_name.empty())
      return Status::Error(kBlobFileMissing, {"File: " + JoinPath(dir, stem + ".MB")});
    s = blobs_.Open(JoinPath(dir, mb_name), write, memo_cipher_.get());
    if (!s.ok() && checking) {
      blobs_.Close();
      s = Status::OK();
    }
    if (!s.ok() && write && (s.code() == kPermissionDenied || s.code() == kTableReadOnly)) {
      read_only_reason_ = "The memo file cannot be opened for writing";
      write = false;
      s = blobs_.Open(JoinPath(dir, mb_name), false, memo_cipher_.get());
    }
    PX_RETURN_IF_ERROR(s);
    blobs_.SetReadAhead(!write);
  }
  if (keyed() && !px_name.empty()) index_path_ = JoinPath(dir, px_name);
  if (write && snap_.header.write_protected) {
    read_only_reason_ = "The table is write-protected";
    write = false;
  }
  if (write && keyed() && !index_path_.empty() && !FileIsWritable(index_path_)) {
    read_only_reason_ = "The primary index cannot be opened for writing";
    write = false;
  }
  writable_ = write;
  if (writable_) {
    own_guard_ = std::make_unique<WriteGuard>(path_);
    UseWriteGuard(own_guard_.get());
  }
  // The original engine's lock files: reading goes on, writing will be refused.
  for (const auto& n : names) {
    bool hit = EqualsIgnoreCase(n, stem + ".LCK");
    for (const char* f : kEngineDirectoryLockFiles) hit = hit || EqualsIgnoreCase(n, f);
    if (hit && lock_file_.empty()) lock_file_ = n;
  }
  return Status::OK();
}

void Table::UseWriteGuard(WriteGuard* guard) {
  guard_ = guard;
  file_.SetWriteGuard(guard);
  if (snap_.index) snap_.index->SetWriteGuard(guard);
}

void Table::UseGuardView(const WriteGuard::Pending* view) {
  guard_view_ = view;
  file_.SetReadOverlay(OverlayFor(path_));
  if (snap_.index) snap_.index->SetReadOverlay(OverlayFor(index_path_));
  snapshot_stale_ = true;
}

const ReadOverlay* Table::OverlayFor(const std::string& path) const {
  const WriteGuard::Pending& p = *guard_view_;
  if (!p.torn || path.empty() || BaseName(p.member) != BaseName(path)) return nullptr;
  return &p.undo;
}

Status Table::LookAtGuard() {
  WriteGuard::Pending now;
  PX_RETURN_IF_ERROR(WriteGuard::Inspect(path_, &now).AddContext("Table: " + path_));
  const bool same = now.present == guard_pending_.present && now.torn == guard_pending_.torn &&
                    now.member == guard_pending_.member && now.undo.offset == guard_pending_.undo.offset &&
                    now.undo.bytes == guard_pending_.undo.bytes;
  if (same) return Status::OK();
  guard_pending_ = std::move(now);
  file_.SetReadOverlay(OverlayFor(path_));
  if (snap_.index) snap_.index->SetReadOverlay(OverlayFor(index_path_));
  snapshot_stale_ = true;
  return Status::OK();
}

Status Table::RecoverTornWrite(bool locked) {
  if (!FileExists(WriteGuard::PathFor(path_))) return Status::OK();
  bool restored = false;
  if (locked) {
    PX_RETURN_IF_ERROR(WriteGuard::Recover(path_, &restored).AddContext("Table: " + path_));
  } else {
    // A descriptor of its own (a write lock needs one open for writing): the lock byte is
    // taken exclusively only for the while.
    File db;
    Status opened = db.Open(path_, true);
    if (!opened.ok())
      return opened.AddContext("A write of ours that a stop cut short must be undone first, and the table cannot be written.");
    Status s = db.LockWait(lockbyte::kTable, true, TableLockTimeoutMs());
    if (!s.ok() && s.code() != kLockFailed) return s.AddContext("Table: " + path_);
    const bool held = s.ok();
    s = WriteGuard::Recover(path_, &restored);
    if (held) db.Unlock(lockbyte::kTable);
    PX_RETURN_IF_ERROR(s.AddContext("Table: " + path_));
  }
  // A write put back or not, the file tells that a hold of ours stopped after it had written:
  // what this object knew may lag what that hold left (a data block written, its header not).
  snapshot_stale_ = true;
  return Status::OK();
}

Status Table::Create(const std::string& dir, const std::string& name, const NewTableSpec& spec,
                     std::unique_ptr<Table>* out) {
  PX_RETURN_IF_ERROR(CheckDirectory(dir));
  std::string existing;
  if (FindInDirectory(dir, name, &existing).ok())
    return Status::Error(kTableExists, {"Table: " + existing});
  NewTableSpec s = spec;
  if (s.table_name.empty()) s.table_name = name;
  FileHeader h;
  PX_RETURN_IF_ERROR(BuildTableHeader(s, uint32_t(std::time(nullptr)), &h));
  const std::string path = JoinPath(dir, name);
  if (s.key_fields > 0) PX_RETURN_IF_ERROR(CheckIndexLayout(h, path));
  {
    File f;
    PX_RETURN_IF_ERROR(f.Create(path));
    PX_RETURN_IF_ERROR(f.WriteAt(0, h.raw.data(), h.raw.size()));
  }
  const std::string stem = StemOf(name);
  PX_RETURN_IF_ERROR(CreateMemoFileFor(h, JoinPath(dir, stem + ".MB")));
  if (s.key_fields > 0) {
    PrimaryIndex index;
    PX_RETURN_IF_ERROR(index.Create(JoinPath(dir, stem + ".PX"), h));
  }
  const std::string password = s.password;
  return Open(dir, name, OpenMode::kWrite, out, [password](int attempt, bool, std::string* p) {
    if (attempt > 0) return false;
    *p = password;
    return true;
  });
}

}  // namespace px
