// Write order. A table is changed by one process of ours at a time, through positioned writes
// that reach the files in program order; a stop between any two of them must leave every record
// that was written before readable. The rules:
//  1. A new memo reaches the .MB (its data, then the .MB header) before the record that points
//     to it; a replaced or deleted memo is freed only after the record no longer points to it.
//     A stop in between leaves an unreferenced memo, never a record pointing at freed space.
//  2. A block taken for the chain is first recorded in the .DB header (the file block count, or
//     the free list without it), then filled, then linked. A stop leaves at worst a block that
//     neither the chain nor the free list reaches.
//  3. A split writes the new block with the moved records before the old block gives them up,
//     so a stop before the old block is rewritten leaves the records once in the chain (the new
//     block is not linked yet).
//  4. The data block is written before the .DB header counters and before the .PX entries that
//     describe it. A stop in between leaves counters or a .PX that lag the chain by the one
//     change: the chain is what a reader trusts, and the next write rebuilds what lags.
#include "engine/table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include "engine/codepage.h"
#include "engine/coding.h"
#include "engine/secondary_index.h"

namespace px {

namespace {

// Data block header: the next block (16-bit at 0), the previous block (16-bit at 2) and the signed
// offset of the last record (at 4), from which ReadBlock derives the count.
constexpr int kBlockHeader = 6;
// Our locks lie far beyond any data a table file can hold (block numbers are 16-bit): the byte
// kOpenLockByte marks an open table (shared), the range above it holds record locks.
constexpr uint64_t kOpenLockByte = uint64_t(1) << 40;
// Held, by waiting, for the whole of one Locked operation, so that writers of this table take
// turns; the open byte below it is only ever held shared.
constexpr uint64_t kWriteLockByte = kOpenLockByte + 1;
// Record locks start 16 bytes past the open-lock byte, clear of the open and write bytes. Each
// record maps to one byte in the span below.
constexpr uint64_t kRecordLockBase = kOpenLockByte + 16;
// The record hash is reduced modulo 2^36. Two different records can land on the same byte; the
// second lock then reports kRecordLocked although the record itself is free.
constexpr uint64_t kRecordLockSpan = uint64_t(1) << 36;

// Lock files of the original engine's own protocol (directory, old protocol).
const char* const kEngineDirectoryLockFiles[] = {"PDOXUSRS.LCK", "PARADOX.LCK"};

// Only ASCII a..z change; bytes above 0x7F pass through as they are.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Upper-cased text after the last dot, or "" when the name has no dot: "cust.px" gives "PX",
// "a.b.xg1" gives "XG1".
std::string ExtensionOf(const std::string& name) {
  auto pos = name.find_last_of('.');
  return pos == std::string::npos ? "" : UpperAscii(name.substr(pos + 1));
}

// Accepts X or Y followed by either G and one hex digit or two hex digits: "X01", "YG3" and "XGA"
// pass; "PX", "XGZ" and "X0G" do not.
bool IsSecondaryIndexExtension(const std::string& ext) {
  if (ext.size() != 3) return false;
  if (ext[0] != 'X' && ext[0] != 'Y') return false;
  if (ext[1] == 'G') return std::isxdigit(static_cast<unsigned char>(ext[2])) != 0;
  return std::isxdigit(static_cast<unsigned char>(ext[1])) && std::isxdigit(static_cast<unsigned char>(ext[2]));
}

// Base letters for the Latin-1 letters U+00C0..U+00FF, upper-cased ('\0': no folding).
const char kLatinFold[65] =
    "AAAAAAACEEEEIIII"  // C0-CF
    "DNOOOOO\0OUUUUY\0S"  // D0-DF
    "AAAAAAACEEEEIIII"  // E0-EF
    "DNOOOOO\0OUUUUY\0Y";  // F0-FF

}  // namespace

Table::~Table() = default;

// Wraps a description as kFileCorrupt, with the table's path as a second context line.
Status Table::Corrupt(const std::string& what) const {
  return Status::Error(kFileCorrupt, {what, "Table: " + path_});
}

// Case-insensitive linear search; the first matching field wins, and -1 means no field has that
// name.
int Table::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < header_.fields.size(); ++i)
    if (EqualsIgnoreCase(header_.fields[i].name, name)) return int(i);
  return -1;
}

// The Table is handed to `out` only after every file opened and checked; on failure `out` is left
// as it was.
Status Table::Open(const std::string& dir, const std::string& name, OpenMode mode,
                   std::unique_ptr<Table>* out, const PasswordProvider& passwords) {
  std::unique_ptr<Table> t(new Table);
  PX_RETURN_IF_ERROR(t->OpenFiles(dir, name, mode, passwords));
  *out = std::move(t);
  return Status::OK();
}

// Asks the provider for one password per attempt, telling it whether the previous one was wrong,
// until it gives up. The result is kInvalidPassword after any wrong try, or kNeedPassword when
// none was offered.
Status Table::Unlock(const PasswordProvider& passwords) {
  bool wrong = false;
  // An empty provider ends the loop before the first attempt, so an encrypted table then fails
  // with kNeedPassword.
  for (int attempt = 0; passwords; ++attempt) {
    std::string password;
    if (!passwords(attempt, wrong, &password)) break;
    // Only this checksum is compared with the header; a match builds both ciphers from it: one for
    // data blocks, one for the memo file.
    const uint32_t code = PasswordChecksum(password);
    // The typed text is not kept: only the stored code's key bytes are needed from here on.
    std::fill(password.begin(), password.end(), '\0');
    if (code == header_.password_checksum) {
      cipher_ = std::make_unique<DataBlockCipher>(code, header_.header_size, header_.block_size());
      memo_cipher_ = std::make_unique<MemoFileCipher>(code);
      return Status::OK();
    }
    wrong = true;
  }
  return Status::Error(wrong ? kInvalidPassword : kNeedPassword, {"Table: " + path_});
}

// Opens the data file of a secondary index: `y_path` becomes its index file, and the password code
// comes from the owning table instead of a provider.
Status Table::OpenIndexData(const std::string& x_path, const std::string& y_path, bool writable,
                            uint32_t password_code, std::unique_ptr<Table>* out) {
  std::unique_ptr<Table> t(new Table);
  PX_RETURN_IF_ERROR(t->OpenFiles(DirName(x_path), BaseName(x_path), writable ? OpenMode::kWrite : OpenMode::kRead,
                                  nullptr, &y_path, password_code));
  *out = std::move(t);
  return Status::OK();
}

// Opens the .DB (writable if asked and allowed), checks its header and locks, then, for a table,
// finds its family files. Each refused form of writing falls back to reading with
// read_only_reason_ set, rather than failing the open.
Status Table::OpenFiles(const std::string& dir, const std::string& name, OpenMode mode,
                        const PasswordProvider& passwords, const std::string* index_file,
                        uint32_t password_code) {
  const bool index_data = index_file != nullptr;
  PX_RETURN_IF_ERROR(CheckDirectory(dir));
  std::string path;
  Status s = FindInDirectory(dir, name, &path);
  if (!s.ok()) {
    // A missing file is reported as a missing table, named by the path that was asked for.
    if (s.code() == kNoSuchFile) return Status::Error(kNoSuchTable, {"Table: " + JoinPath(dir, name)});
    return s;
  }
  path_ = path;
  bool write = mode == OpenMode::kWrite;
  if (write) {
    s = file_.Open(path, true);
    if (!s.ok()) {
      // Only permission and read-only refusals fall back to reading; any other error of the
      // writable open fails the whole open.
      if (s.code() != kPermissionDenied && s.code() != kTableReadOnly) return s;
      read_only_reason_ = "The file cannot be opened for writing (" + s.lines()[0] + ")";
      write = false;
    }
  }
  // Reached both for a read-mode open and after the writable open fell back.
  if (!file_.is_open()) {
    s = file_.Open(path, false);
    if (!s.ok()) {
      if (s.code() == kPermissionDenied) return Status::Error(kPermissionDenied, {"Table: " + path});
      return s;
    }
  }
  // The header first, then the length: a writer of ours adds a block to the file before the
  // header counts it, so read in this order the length always covers the counted blocks.
  std::string bytes(0x10000, '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(0, bytes.data(), bytes.size(), &got));
  bytes.resize(got);
  PX_RETURN_IF_ERROR(file_.Size(&file_size_));
  PX_RETURN_IF_ERROR(FileHeader::Parse(std::move(bytes), std::max<uint64_t>(file_size_, got), path, &header_));
  const bool table_type = header_.file_type == kKeyedTable || header_.file_type == kUnkeyedTable;
  const bool index_type = header_.file_type == kSecondaryDataNonMaintained ||
                          header_.file_type == kSecondaryDataMaintained ||
                          header_.file_type == kCompositeDataNonMaintained ||
                          header_.file_type == kCompositeDataMaintained;
  // A table open accepts only the keyed and unkeyed types; an index-data open accepts only the
  // four secondary-data types, so neither can open the other's file.
  if (index_data ? !index_type : !table_type)
    return Status::Error(kUnknownTableType, {index_data ? "The file is not the data file of a secondary index (file type " +
                                                              std::to_string(header_.file_type) + ")."
                                                        : "The file is an index file, not a table (file type " +
                                                              std::to_string(header_.file_type) + ").",
                                             "Table: " + path});
  // A table asks its provider for the password; index data must carry the same checksum as the
  // code its table was unlocked with, or the open fails.
  if (header_.encrypted()) {
    if (!index_data) {
      PX_RETURN_IF_ERROR(Unlock(passwords));
    } else if (header_.password_checksum == password_code) {
      cipher_ = std::make_unique<DataBlockCipher>(password_code, header_.header_size, header_.block_size());
    } else {
      return Status::Error(kInvalidPassword, {"Index: " + path});
    }
  }
  code_page_ = TableCodePage(header_);
  key_size_ = 0;
  // The key is the leading key_fields() fields laid end to end: key fields of lengths 4 and 10
  // give key_size_ = 14.
  for (int i = 0; i < key_fields(); ++i) key_size_ += header_.fields[size_t(i)].length;

  const uint32_t bs = header_.block_size();
  // These checks run only when the header counts blocks; an empty table has none to check.
  if (header_.file_blocks > 0) {
    const uint64_t need = uint64_t(header_.header_size) + uint64_t(header_.file_blocks) * bs;
    // Some DOS-era files end inside their last block, after its last used byte.
    if (file_size_ + bs <= need)
      return Corrupt("The header counts " + std::to_string(header_.file_blocks) +
                     " blocks but the file holds only " + std::to_string(file_size_) + " bytes.");
    // The chain must start at a counted block, 1..file_blocks; 0 is refused here because blocks
    // exist.
    if (header_.first_block == 0 || header_.first_block > header_.file_blocks)
      return Corrupt("The first block " + std::to_string(header_.first_block) +
                     " at offset 0x0E is outside the file.");
    // A free-list head of 0 means an empty free list; anything else must name a counted block.
    if (header_.first_free_block > header_.file_blocks)
      return Corrupt("The free-list head " + std::to_string(header_.first_free_block) +
                     " at offset 0x4D is outside the file.");
  }

  {
    // Every open of ours holds a shared lock; a table held exclusively is busy. Where the file
    // system has no locks at all (some network mounts), the table can only be read: writing
    // without them could not keep other writers out.
    Status err;
    // TryLock reports a conflict with an OK err: someone holds the byte exclusively. A non-OK err
    // means locks are unavailable, and the table is opened for reading only.
    if (!file_.TryLock(kOpenLockByte, false, &err)) {
      if (err.ok()) return Status::Error(kTableBusy, {"Table: " + path});
      if (write) read_only_reason_ = "The file system offers no file locks";
      write = false;
    }
  }
  // Index data stops here: no family scan, no memo file and no lock-file search. It is writable
  // only if its index file can be written too.
  if (index_data) {
    index_path_ = *index_file;
    if (write && !index_path_.empty() && ::access(index_path_.c_str(), W_OK) != 0) write = false;
    writable_ = write;
    return Status::OK();
  }
  // Family files: same stem, any letter case.
  std::vector<std::string> names;
  PX_RETURN_IF_ERROR(ListDirectory(dir, &names));
  // Sorting fixes the order of companions_ and secondary_indexes_, and which spelling of a lock
  // file is remembered below.
  std::sort(names.begin(), names.end());
  const std::string base = BaseName(path);
  const std::string stem = StemOf(base);
  std::string mb_name, px_name;
  for (const auto& n : names) {
    // Skips the table file itself, files of other stems, and a file named exactly as the stem with
    // no extension.
    if (n == base || !EqualsIgnoreCase(StemOf(n), stem) || n.size() == stem.size()) continue;
    const std::string ext = ExtensionOf(n);
    // Another spelling of the .DB itself is not a companion.
    if (ext == "DB") continue;
    companions_.push_back(n);
    // .MB and .PX must each exist in one spelling only; a second spelling that differs only in
    // case fails the open.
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
  for (const Field& f : header_.fields) has_blobs_ = has_blobs_ || IsBlobType(f.type);
  // A table with memo fields needs its .MB. If the .MB cannot be written, the table falls back to
  // reading rather than failing.
  if (has_blobs_) {
    if (mb_name.empty())
      return Status::Error(kBlobFileMissing, {"File: " + JoinPath(dir, stem + ".MB")});
    s = blobs_.Open(JoinPath(dir, mb_name), write, memo_cipher_.get());
    if (!s.ok() && write && (s.code() == kPermissionDenied || s.code() == kTableReadOnly)) {
      read_only_reason_ = "The memo file cannot be opened for writing";
      write = false;
      s = blobs_.Open(JoinPath(dir, mb_name), false, memo_cipher_.get());
    }
    PX_RETURN_IF_ERROR(s);
  }
  // Only a keyed table uses a .PX; an unkeyed table's .PX is listed as a companion but never
  // opened.
  if (keyed() && !px_name.empty()) index_path_ = JoinPath(dir, px_name);
  if (write && header_.write_protected) {
    read_only_reason_ = "The table is write-protected";
    write = false;
  }
  // access() only checks permission; the .PX itself is opened later by OpenIndex.
  if (write && keyed() && !index_path_.empty() && ::access(index_path_.c_str(), W_OK) != 0) {
    read_only_reason_ = "The primary index cannot be opened for writing";
    write = false;
  }
  writable_ = write;
  // The original engine's lock files: reading goes on, writing will be refused.
  for (const auto& n : names) {
    bool hit = EqualsIgnoreCase(n, stem + ".LCK");
    for (const char* f : kEngineDirectoryLockFiles) hit = hit || EqualsIgnoreCase(n, f);
    if (hit && lock_file_.empty()) lock_file_ = n;
  }
  return Status::OK();
}

// At most one check per second: within 1000 ms of the last check, the cached result is returned. A
// few stat calls replace a directory listing.
Status Table::CheckEngineLockFiles() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now - lock_check_ms_ < 1000) return lock_check_;
  lock_check_ms_ = now;
  lock_check_ = Status::OK();
  const std::string dir = DirName(path_);
  const std::string stem = StemOf(BaseName(path_));
  // The spelling the open found, then the common ones: a few stats, no directory scan.
  std::string found;
  const std::string candidates[] = {lock_file_, "PDOXUSRS.LCK", "pdoxusrs.lck", "PARADOX.LCK",
                                    "paradox.lck", stem + ".LCK", stem + ".lck"};
  for (const auto& c : candidates) {
    struct stat st;
    // Only existence counts: the first candidate that stat finds is taken, and the lock file's
    // contents are not read.
    if (found.empty() && !c.empty() && ::stat(JoinPath(dir, c).c_str(), &st) == 0) found = c;
  }
  if (found.empty()) return Status::OK();
  // The table's own lock file means this table is busy; a directory lock file means the whole
  // directory is busy.
  const bool table_lock = EqualsIgnoreCase(found, stem + ".LCK");
  return lock_check_ = Status::Error(table_lock ? kTableBusy : kDirectoryBusy,
                       {"The lock file " + JoinPath(dir, found) +
                            " of the database engine was found: the business application must be closed "
                            "on every computer first.",
                        "Table: " + path_});
}

// Reads the record's current bytes so that a keyed record is locked by the key it holds now.
Status Table::LockRecord(const RecordId& id, uint64_t* token) {
  std::string raw;
  PX_RETURN_IF_ERROR(ReadRecord(id, &raw));
  return LockRecordBytes(id, raw, token);
}

// Maps the record to one byte of the record-lock range and takes it exclusively without waiting. A
// keyed record is named by its key bytes, so the lock follows it when it moves between blocks; an
// unkeyed one is named by its place.
Status Table::LockRecordBytes(const RecordId& id, const std::string& raw, uint64_t* token) {
  PX_RETURN_IF_ERROR(CheckWritable());
  // Keyed records are named by their key, others by their place.
  uint64_t h = 14695981039346656037ull;
  // Per byte: xor the byte into h, then multiply by the 64-bit constant.
  auto mix = [&](const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 1099511628211ull;
  };
  if (keyed()) {
    // `raw` must hold at least key_size_ bytes.
    mix(raw.data(), key_size_);
  } else {
    // Block 3, index 5 gives 0x00030005. The hash mixes the four bytes of this value in the host's
    // byte order.
    const uint32_t place = (uint32_t(id.block) << 16) | uint32_t(id.index);
    mix(reinterpret_cast<const char*>(&place), sizeof place);
  }
  const uint64_t offset = kRecordLockBase + h % kRecordLockSpan;
  Status err;
  if (!file_.TryLock(offset, true, &err)) {
    if (!err.ok()) return Status::Error(kLockFailed, {err.lines()[0], "Table: " + path_});
    return Status::Error(kRecordLocked, {"Table: " + path_});
  }
  *token = offset;
  return Status::OK();
}

void Table::UnlockRecord(uint64_t token) {
  if (token) file_.Unlock(token);
}

// Writes the header, an empty .MB when any field is a memo, and an empty .PX when the table is
// keyed. It then opens the result for writing with the spec's password.
Status Table::Create(const std::string& dir, const std::string& name, const NewTableSpec& spec,
                     std::unique_ptr<Table>* out) {
  PX_RETURN_IF_ERROR(CheckDirectory(dir));
  std::string existing;
  // Any existing table of that name, found by FindInDirectory, refuses the create before a file is
  // made.
  if (FindInDirectory(dir, name, &existing).ok())
    return Status::Error(kTableExists, {"Table: " + existing});
  NewTableSpec s = spec;
  if (s.table_name.empty()) s.table_name = name;
  FileHeader h;
  PX_RETURN_IF_ERROR(BuildTableHeader(s, uint32_t(std::time(nullptr)), &h));
  const std::string path = JoinPath(dir, name);
  {
    File f;
    PX_RETURN_IF_ERROR(f.Create(path));
    PX_RETURN_IF_ERROR(f.WriteAt(0, h.raw.data(), h.raw.size()));
  }
  const std::string stem = StemOf(name);
  bool blobs = false;
  for (const Field& f : h.fields) blobs = blobs || IsBlobType(f.type);
  if (blobs) {
    BlobStore store;
    std::unique_ptr<MemoFileCipher> cipher;
    // An encrypted table's memo file is created with the cipher built from the same checksum the
    // header stores.
    if (h.encrypted()) cipher = std::make_unique<MemoFileCipher>(h.password_checksum);
    PX_RETURN_IF_ERROR(store.Create(JoinPath(dir, stem + ".MB"), cipher.get()));
  }
  if (s.key_fields > 0) {
    PrimaryIndex index;
    PX_RETURN_IF_ERROR(index.Create(JoinPath(dir, stem + ".PX"), h));
  }
  const std::string password = s.password;
  // The provider answers only attempt 0, so a password that does not match ends at
  // kInvalidPassword instead of asking again.
  return Open(dir, name, OpenMode::kWrite, out, [password](int attempt, bool, std::string* p) {
    if (attempt > 0) return false;
    *p = password;
    return true;
  });
}

// With a cipher, the request is rounded up to whole cipher chunks so that each chunk can be
// decrypted at its own file offset.
Status Table::ReadBlockBytes(uint16_t number, size_t len, std::string* out, size_t* got) const {
  if (cipher_) len = (len + kCipherChunk - 1) / kCipherChunk * kCipherChunk;
  out->assign(len, '\0');
  const uint64_t off = header_.BlockOffset(number);
  PX_RETURN_IF_ERROR(file_.ReadAt(off, out->data(), len, got));
  // After a short read near the end of the file, only the whole chunks are decrypted; any trailing
  // partial chunk stays as read.
  if (cipher_) cipher_->Decrypt(out->data(), *got / kCipherChunk * kCipherChunk, off);
  return Status::OK();
}

// Decodes block `number` whole: its links, its record count and its used record bytes.
Status Table::ReadBlock(uint16_t number, DataBlock* block) const {
  // A block past the header's count may have been added by another writer. The header is reread
  // once, keeping the index, and any error of that reread is ignored here; the range check below
  // still decides.
  if (number > header_.file_blocks && number != 0) {
    // The table may have grown under another writer since this object read the header.
    (void)const_cast<Table*>(this)->RefreshFromDisk(false, /*keep_index=*/true);
  }
  if (number == 0 || number > header_.file_blocks)
    return Corrupt("Block " + std::to_string(number) + " is outside the file's " +
                   std::to_string(header_.file_blocks) + " blocks.");
  const uint32_t bs = header_.block_size();
  const uint16_t rs = header_.record_size;
  std::string buf;
  size_t got = 0;
  const uint64_t off = header_.BlockOffset(number);
  PX_RETURN_IF_ERROR(ReadBlockBytes(number, bs, &buf, &got));
  if (got < kBlockHeader) return Corrupt("Block " + std::to_string(number) + " is cut short by the end of the file.");
  const int16_t add = GetS16(buf.data() + 4);
  // The last-record offset must be at least -record_size, a multiple of record_size, and leave the
  // last record inside the block. Example: block 2048, record 20: offsets -20..2020 give 0..102
  // records.
  if (add < -int(rs) || (add + int(rs)) % int(rs) != 0 || add + int(rs) + kBlockHeader > int(bs))
    return Corrupt("Block " + std::to_string(number) + " has an invalid record count (" +
                   std::to_string(add) + " at offset " + std::to_string(off + 4) + ").");
  block->number = number;
  block->next = GetU16(buf.data());
  block->prev = GetU16(buf.data() + 2);
  // An offset of 40 with 20-byte records gives 3 records; -20 gives 0, an empty block.
  block->count = add / int(rs) + 1;
  const size_t used = size_t(block->count) * rs;
  if (kBlockHeader + used > got)
    return Corrupt("Block " + std::to_string(number) + " is cut short by the end of the file.");
  // Only the used record bytes are kept, so data.size() is count * record_size.
  block->data.assign(buf.data() + kBlockHeader, used);
  return Status::OK();
}

// Walks the chain reading only each block's header and first key, collecting non-empty blocks as
// leaves and summing every block's count into `records`.
Status Table::WalkChain(std::vector<LeafInfo>* leaves, uint64_t* records) const {
  leaves->clear();
  *records = 0;
  if (header_.file_blocks == 0) return Status::OK();
  uint16_t n = header_.first_block;
  uint16_t prev = 0, prev_prev = 0;
  uint32_t visited = 0;
  const uint16_t rs = header_.record_size;
  // Only the header and the first key's bytes are needed; at least one byte past the header is
  // asked for even when there is no key.
  const size_t want = kBlockHeader + std::max<uint32_t>(key_size_, 1);
  std::string buf;
  while (n != 0) {
    // More steps than counted blocks can only mean a block was visited twice.
    if (++visited > header_.file_blocks) return Corrupt("The block chain runs in a loop.");
    if (n > header_.file_blocks)
      return Corrupt("Block " + std::to_string(prev) + " links to block " + std::to_string(n) +
                     ", outside the file.");
    size_t got = 0;
    PX_RETURN_IF_ERROR(ReadBlockBytes(n, want, &buf, &got));
    if (got < kBlockHeader) return Corrupt("Block " + std::to_string(n) + " is cut short by the end of the file.");
    const int16_t add = GetS16(buf.data() + 4);
    if (add < -int(rs) || (add + int(rs)) % int(rs) != 0 ||
        add + int(rs) + kBlockHeader > int(header_.block_size()))
      return Corrupt("Block " + std::to_string(n) + " has an invalid record count.");
    // A back link that does not name the predecessor is accepted only in the forms
    // BackLinkAcceptable describes.
    if (!BackLinkAcceptable(GetU16(buf.data() + 2), prev, prev_prev))
      return Corrupt("Block " + std::to_string(n) + " links back to block " +
                     std::to_string(GetU16(buf.data() + 2)) + " instead of " + std::to_string(prev) + ".");
    const uint32_t count = uint32_t(add / int(rs) + 1);
    // Empty blocks, such as an emptied first block, add no leaf, so the index never names them.
    if (count > 0) leaves->push_back({n, count, buf.substr(kBlockHeader, key_size_)});
    *records += count;
    prev_prev = prev;
    prev = n;
    n = GetU16(buf.data());
  }
  return Status::OK();
}

// Calls `fn` for each record in chain order with full blocks read; the first non-OK Status from
// `fn` ends the scan and is returned.
Status Table::Scan(const std::function<Status(const std::string& raw)>& fn) const {
  if (header_.file_blocks == 0) return Status::OK();
  uint16_t n = header_.first_block;
  uint16_t prev = 0, prev_prev = 0;
  uint32_t visited = 0;
  DataBlock b;
  std::string raw;
  const uint16_t rs = header_.record_size;
  while (n != 0) {
    if (++visited > header_.file_blocks) return Corrupt("The block chain runs in a loop.");
    if (n > header_.file_blocks)
      return Corrupt("Block " + std::to_string(prev) + " links to block " + std::to_string(n) +
                     ", outside the file.");
    PX_RETURN_IF_ERROR(ReadBlock(n, &b));
    if (!BackLinkAcceptable(b.prev, prev, prev_prev))
      return Corrupt("Block " + std::to_string(n) + " links back to block " +
                     std::to_string(b.prev) + " instead of " + std::to_string(prev) + ".");
    for (int i = 0; i < b.count; ++i) {
      raw.assign(b.record(i, rs), rs);
      PX_RETURN_IF_ERROR(fn(raw));
    }
    prev_prev = prev;
    prev = n;
    n = b.next;
  }
  return Status::OK();
}

// Example: block 9 is split in between 5 and 7 by writing 9 (prev 5), then 7's prev = 9, then 5's
// next = 9. A stop before the last write leaves 5 -> 7 with 7 naming 9, and 9 names 5: accepted.
bool Table::BackLinkAcceptable(uint16_t link, uint16_t pred, uint16_t pred_pred) const {
  if (link == pred) return true;
  // A stop between the two link writes of a split or an unlink leaves the back link one step
  // behind: it names the block before the predecessor, or the block that is being linked in or
  // out, whose own back link names the predecessor.
  if (pred == 0 || link == 0 || link > header_.file_blocks) return false;
  if (link == pred_pred) return true;
  std::string head;
  size_t got = 0;
  // A block that cannot be read, or is cut short, counts as not acceptable.
  if (!ReadBlockBytes(link, kBlockHeader, &head, &got).ok() || got < kBlockHeader) return false;
  return GetU16(head.data() + 2) == pred;
}

// Follows next or prev links from `n` to the first block that holds records; `found` stays false
// when the chain ends first.
Status Table::FirstNonEmpty(uint16_t n, bool forward, DataBlock* b, bool* found) const {
  *found = false;
  uint32_t guard = 0;
  while (n != 0) {
    if (++guard > header_.file_blocks) return Corrupt("The block chain runs in a loop.");
    PX_RETURN_IF_ERROR(ReadBlock(n, b));
    if (b->count > 0) {
      *found = true;
      return Status::OK();
    }
    n = forward ? b->next : b->prev;
  }
  return Status::OK();
}

// Empty blocks at the front of the chain, such as an emptied first block, are skipped.
Status Table::First(RecordId* id, bool* found) const {
  *found = false;
  if (header_.file_blocks == 0) return Status::OK();
  DataBlock b;
  PX_RETURN_IF_ERROR(FirstNonEmpty(header_.first_block, true, &b, found));
  if (*found) *id = RecordId{b.number, 0};
  return Status::OK();
}

// `id` must name an existing block. The next record in the same block is taken when there is one;
// otherwise it is record 0 of the next non-empty block.
Status Table::Next(RecordId* id, bool* found) const {
  *found = false;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(id->block, &b));
  if (id->index + 1 < b.count) {
    id->index++;
    *found = true;
    return Status::OK();
  }
  PX_RETURN_IF_ERROR(FirstNonEmpty(b.next, true, &b, found));
  if (*found) *id = RecordId{b.number, 0};
  return Status::OK();
}

// Stepping back inside a block does not read it; only a step out of record 0 reads the block to
// follow its back link.
Status Table::Prev(RecordId* id, bool* found) const {
  *found = false;
  if (id->index > 0) {
    id->index--;
    *found = true;
    return Status::OK();
  }
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(id->block, &b));
  PX_RETURN_IF_ERROR(FirstNonEmpty(b.prev, false, &b, found));
  if (*found) *id = RecordId{b.number, b.count - 1};
  return Status::OK();
}

// When the last block is empty, the search starts from its record 0, so Prev looks at the blocks
// before it.
Status Table::Last(RecordId* id, bool* found) const {
  *found = false;
  if (header_.file_blocks == 0 || header_.last_block == 0) return Status::OK();
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(header_.last_block, &b));
  if (b.count > 0) {
    *id = RecordId{b.number, b.count - 1};
    *found = true;
    return Status::OK();
  }
  *id = RecordId{b.number, 0};
  return Prev(id, found);
}

Status Table::ReadRecord(const RecordId& id, std::string* raw) const {
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(id.block, &b));
  // An index outside the block's records, negative included, is kRecordNotFound, not corruption.
  if (id.index < 0 || id.index >= b.count)
    return Status::Error(kRecordNotFound, {"Table: " + path_});
  raw->assign(b.record(id.index, header_.record_size), header_.record_size);
  return Status::OK();
}

// Length 0 gives an empty value. Address 0 means the bytes lie wholly in the record's leader, so
// they must fit it; otherwise they come from the memo file.
Status Table::ReadBlob(const std::string& raw, int field, std::string* out) const {
  const Field& f = header_.fields[size_t(field)];
  out->clear();
  BlobRef ref = ReadBlobRef(f, raw.data());
  if (ref.length == 0) return Status::OK();
  const size_t leader = size_t(f.leader());
  if (ref.address == 0) {
    if (ref.length > leader)
      return Status::Error(kMemoCorrupt, {"Field " + f.name + " holds " + std::to_string(ref.length) +
                                              " bytes but no pointer into the memo file.",
                                          "Table: " + path_});
    out->assign(raw.data() + f.offset, ref.length);
    return Status::OK();
  }
  if (!blobs_.is_open()) return Status::Error(kBlobFileMissing, {"Table: " + path_});
  return blobs_.Read(ref, "field " + f.name, out);
}

// Empty alpha fields decode as null. Memo fields are either read in full or left as keep_blob
// markers, so that EncodeRecord copies the old reference instead of storing again.
Status Table::DecodeRow(const std::string& raw, bool load_blobs, Row* row) const {
  row->assign(header_.fields.size(), Value());
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    const Field& f = header_.fields[i];
    if (!IsBlobType(f.type)) {
      (*row)[i] = DecodeField(f, raw.data());
      if (f.type == FieldType::kAlpha && !(*row)[i].null && (*row)[i].bytes.empty())
        (*row)[i] = Value::Null();
      continue;
    }
    if (load_blobs) {
      std::string v;
      PX_RETURN_IF_ERROR(ReadBlob(raw, int(i), &v));
      BlobRef ref = ReadBlobRef(f, raw.data());
      (*row)[i] = ref.length == 0 ? Value::Null() : Value::Bytes(std::move(v));
    } else {
      Value v = DecodeField(f, raw.data());
      v.keep_blob = true;
      (*row)[i] = std::move(v);
    }
  }
  return Status::OK();
}

// Values fill the leading key fields in order; fewer values than key fields give a shorter prefix
// for prefix searches. Key lengths 4 and 10 with one value give a 4-byte prefix.
Status Table::EncodeKeyPrefix(const Row& values, std::string* prefix) const {
  if (!keyed()) return Status::Error(kNotSupported, {"The table has no primary key.", "Table: " + path_});
  if (values.size() > size_t(key_fields()))
    return Status::Error(kInvalidParameter, {"More key values than key fields.", "Table: " + path_});
  std::string rec(header_.record_size, '\0');
  prefix->clear();
  for (size_t i = 0; i < values.size(); ++i) {
    const Field& f = header_.fields[i];
    // Each value is encoded into a scratch record, and only its field's bytes are appended, so the
    // prefix has the same byte form the records hold.
    if (!EncodeField(f, values[i], rec.data()))
      return Status::Error(kOutOfRange, {"Field: " + f.name, "Table: " + path_});
    prefix->append(rec.data() + f.offset, f.length);
  }
  return Status::OK();
}

// Loaded once, on first use. The chain is walked first so that Load can check the .PX against it;
// a keyed table without a .PX gets an index built from the chain alone.
Status Table::OpenIndex() {
  if (index_ || !keyed()) return Status::OK();
  std::vector<LeafInfo> leaves;
  uint64_t records = 0;
  PX_RETURN_IF_ERROR(WalkChain(&leaves, &records));
  auto index = std::make_unique<PrimaryIndex>();
  if (index_path_.empty()) {
    index->BuildInMemory(header_, leaves);
  } else {
    PX_RETURN_IF_ERROR(index->Load(index_path_, writable_, header_, leaves));
  }
  index_ = std::move(index);
  return Status::OK();
}

// The index picks the block, and a binary search finds the first record whose key is >= key. Keys
// 10, 20, 30 with key 25 give index 2, not exact; key 40 gives index 3, the end of the block,
// which InsertRaw uses as the place to insert.
Status Table::FindKey(const std::string& key, RecordId* id, bool* exact, DataBlock* block) const {
  *exact = false;
  *id = RecordId{};
  uint16_t blk = index_->FindBlock(key);
  if (blk == 0) return Status::OK();
  DataBlock local;
  // A caller that passes `block` gets the block read here and need not read it again.
  DataBlock& b = block ? *block : local;
  PX_RETURN_IF_ERROR(ReadBlock(blk, &b));
  const uint16_t rs = header_.record_size;
  int lo = 0, hi = b.count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (std::memcmp(b.record(mid, rs), key.data(), key_size_) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *id = RecordId{blk, lo};
  *exact = lo < b.count && std::memcmp(b.record(lo, rs), key.data(), key_size_) == 0;
  return Status::OK();
}

// Sets `id` to the first record not below the prefix and `found` to whether that record starts
// with it. When no record lies at or past the boundary, `id` is left as it was.
Status Table::SeekKey(const Row& values, RecordId* id, bool* found, std::string* raw_out) const {
  *found = false;
  std::string prefix;
  PX_RETURN_IF_ERROR(EncodeKeyPrefix(values, &prefix));
  PX_RETURN_IF_ERROR(RefreshForLookup());
  PX_RETURN_IF_ERROR(const_cast<Table*>(this)->OpenIndex());
  PrimaryIndex::Position pos = index_->Locate(prefix, false);
  RecordId at;
  bool any = false;
  std::string raw;
  // Block 0: the boundary lies before every record, so the search starts at the table's first
  // record.
  if (pos.block == 0) {
    PX_RETURN_IF_ERROR(First(&at, &any));
    if (any) PX_RETURN_IF_ERROR(ReadRecord(at, &raw));
  } else {
    DataBlock b;
    PX_RETURN_IF_ERROR(ReadBlock(pos.block, &b));
    int i = 0;
    while (i < b.count && std::memcmp(b.record(i, header_.record_size), prefix.data(), prefix.size()) < 0) ++i;
    at = RecordId{pos.block, i};
    any = true;
    if (i < b.count) {
      raw.assign(b.record(i, header_.record_size), header_.record_size);
    } else {
      // The search passes no expected key, so NextRecord never clears `valid` here.
      bool valid = true;
      PX_RETURN_IF_ERROR(NextRecord(RecordId{pos.block, b.count - 1}, nullptr, &at, &any, &raw, &valid));
    }
  }
  if (!any) return Status::OK();
  *id = at;
  *found = std::memcmp(raw.data(), prefix.data(), prefix.size()) == 0;
  if (raw_out) *raw_out = std::move(raw);
  return Status::OK();
}

// With `expected_key`, `at` is first checked to still hold that key: another write may have moved
// it. If it does not, `at_valid` is false and nothing else is set.
Status Table::NextRecord(const RecordId& at, const std::string* expected_key, RecordId* next, bool* found,
                         std::string* raw, bool* at_valid) const {
  *found = false;
  *at_valid = true;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(at.block, &b));
  const uint16_t rs = header_.record_size;
  if (expected_key && keyed() &&
      (at.index >= b.count || std::memcmp(b.record(at.index, rs), expected_key->data(), key_size_) != 0)) {
    *at_valid = false;
    return Status::OK();
  }
  if (at.index + 1 < b.count) {
    *next = RecordId{at.block, at.index + 1};
    raw->assign(b.record(at.index + 1, rs), rs);
    *found = true;
    return Status::OK();
  }
  PX_RETURN_IF_ERROR(FirstNonEmpty(b.next, true, &b, found));
  if (*found) {
    *next = RecordId{b.number, 0};
    raw->assign(b.record(0, rs), rs);
  }
  return Status::OK();
}

// Counts the records whose leading key bytes equal the prefix, as the rank of "<= prefix" minus
// the rank of "< prefix". Example: 100 records before the block, 3 below and 2 equal in it, give
// 103 and 105, so 2.
Status Table::CountKey(const Row& values, uint64_t* count) const {
  std::string prefix;
  PX_RETURN_IF_ERROR(EncodeKeyPrefix(values, &prefix));
  PX_RETURN_IF_ERROR(RefreshForLookup());
  PX_RETURN_IF_ERROR(const_cast<Table*>(this)->OpenIndex());
  uint64_t rank[2] = {0, 0};
  DataBlock b;
  for (int inclusive = 0; inclusive < 2; ++inclusive) {
    PrimaryIndex::Position pos = index_->Locate(prefix, inclusive != 0);
    // Block 0 leaves that rank at 0: no record lies before the boundary.
    if (pos.block == 0) continue;
    if (b.number != pos.block) PX_RETURN_IF_ERROR(ReadBlock(pos.block, &b));
    uint64_t in_block = 0;
    // The scan stops at the first record not counted; records are in key order, so none after it
    // would be.
    for (int i = 0; i < b.count; ++i) {
      int c = std::memcmp(b.record(i, header_.record_size), prefix.data(), prefix.size());
      if (c < 0 || (inclusive && c == 0))
        ++in_block;
      else
        break;
    }
    rank[inclusive] = pos.before + in_block;
  }
  *count = rank[1] - rank[0];
  return Status::OK();
}

// Checks in order: the open mode, a remembered refusal of the secondary indexes, lock files of the
// database engine (for tables only), and the .PX that a keyed table needs before it can be
// changed.
Status Table::CheckWritable() const {
  if (!writable_) {
    std::vector<std::string> ctx;
    if (!read_only_reason_.empty()) ctx.push_back(read_only_reason_ + ".");
    ctx.push_back("Table: " + path_);
    return Status::Error(kTableReadOnly, ctx);
  }
  if (!secondary_refusal_.ok()) return secondary_refusal_;
  if (!is_index_data()) PX_RETURN_IF_ERROR(CheckEngineLockFiles());
  if (keyed() && index_path_.empty())
    return Status::Error(kFamilyMemberNotFound,
                         {"File: " + JoinPath(DirName(path_), StemOf(BaseName(path_)) + ".PX")});
  return Status::OK();
}

// Before every write: an index, the secondary indexes checked once, and, once per header read,
// counters set from the chain.
Status Table::BeginWrite() {
  PX_RETURN_IF_ERROR(CheckWritable());
  PX_RETURN_IF_ERROR(OpenIndex());
  if (!secondary_prepared_) PX_RETURN_IF_ERROR(PrepareSecondaryIndexes());
  // counters_checked_ is cleared by every RefreshFromDisk that sees a new header, so the recount
  // runs again after another process wrote.
  if (!counters_checked_) {
    // The chain is the truth: counters that lag it (a stop between writes) are set right.
    std::vector<LeafInfo> leaves;
    uint64_t records = 0;
    PX_RETURN_IF_ERROR(WalkChain(&leaves, &records));
    header_.num_records = uint32_t(records);
    if (header_.file_blocks > 0) {
      uint16_t used = 0, last = header_.first_block, n = header_.first_block, pred = 0;
      DataBlock b;
      while (n != 0) {
        PX_RETURN_IF_ERROR(ReadBlock(n, &b));
        // Back links left one step behind by a stop are rewritten to name the true predecessor;
        // BackLinkAcceptable had only tolerated them.
        if (b.prev != pred) {
          b.prev = pred;
          PX_RETURN_IF_ERROR(WriteBlock(b));
        }
        ++used;
        last = n;
        pred = n;
        n = b.next;
      }
      header_.used_blocks = used;
      header_.last_block = last;
    }
    counters_checked_ = true;
  }
  return Status::OK();
}

// The memo file is flushed first, then the table header with a new change count, then the .PX with
// an advanced stamp, following rules 1 and 4.
Status Table::FinishWrite() {
  if (blobs_.is_open()) PX_RETURN_IF_ERROR(blobs_.Flush());
  header_.change_count = NextChangeCount(header_.change_count);
  PX_RETURN_IF_ERROR(WriteHeader());
  if (index_) {
    index_->AdvanceStamp();
    PX_RETURN_IF_ERROR(index_->Flush());
  }
  return Status::OK();
}

// Only the fixed part of the header is written, after the counters are stored into its raw bytes.
Status Table::WriteHeader() {
  header_.StoreCounters();
  return file_.WriteAt(0, header_.raw.data(), hdr::kFixedEnd);
}

// Writes the whole block: the bytes after the records are zero, and the offset field is (count -
// 1) * record_size, so an empty block stores -record_size.
Status Table::WriteBlock(const DataBlock& block) {
  const uint32_t bs = header_.block_size();
  const uint16_t rs = header_.record_size;
  std::string buf(bs, '\0');
  PutU16(buf.data(), block.next);
  PutU16(buf.data() + 2, block.prev);
  PutU16(buf.data() + 4, uint16_t(int16_t((block.count - 1) * int(rs))));
  std::memcpy(buf.data() + kBlockHeader, block.data.data(), size_t(block.count) * rs);
  const uint64_t off = header_.BlockOffset(block.number);
  if (cipher_) cipher_->Encrypt(buf.data(), bs, off);
  return file_.WriteAt(off, buf.data(), bs);
}

// Takes the free-list head, or grows the file by one block. Either way the header is written
// before the caller fills the block, as rule 2 asks.
Status Table::AllocateBlock(uint16_t* number) {
  if (header_.first_free_block != 0) {
    DataBlock b;
    PX_RETURN_IF_ERROR(ReadBlock(header_.first_free_block, &b));
    *number = header_.first_free_block;
    // A link past the counted blocks ends the free list at 0.
    header_.first_free_block = b.next <= header_.file_blocks ? b.next : 0;
  } else {
    // Block numbers are 16-bit, so 65535 blocks is the most a table can hold.
    if (header_.file_blocks == 0xFFFF) return Status::Error(kTableFull, {"Table: " + path_});
    *number = ++header_.file_blocks;
    // The block exists in the file before the header counts it.
    DataBlock empty;
    empty.number = *number;
    PX_RETURN_IF_ERROR(WriteBlock(empty));
  }
  return WriteHeader();
}

// Writes the block as an empty member of the free list linking to the old head. The new head
// reaches the file only with the next WriteHeader.
Status Table::FreeBlock(uint16_t number) {
  DataBlock b;
  b.number = number;
  b.next = header_.first_free_block;
  b.prev = 1;
  b.count = 0;
  PX_RETURN_IF_ERROR(WriteBlock(b));
  header_.first_free_block = number;
  return Status::OK();
}

// Two passes. Without `stored`, it builds the non-memo fields and checks them; with `stored`, it
// stores the changed memos into the record. Memos are stored only after the first pass and the
// checks run.
Status Table::EncodeRecord(const Row& row, const std::string* old_raw, std::string* raw,
                           std::vector<BlobRef>* stored, std::vector<BlobRef>* released) {
  const auto& fields = header_.fields;
  if (row.size() != fields.size())
    return Status::Error(kInvalidParameter, {"The row has " + std::to_string(row.size()) +
                                                 " values; the table has " +
                                                 std::to_string(fields.size()) + " fields.",
                                             "Table: " + path_});
  if (!stored) {
    raw->assign(header_.record_size, '\0');
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      if (IsBlobType(f.type)) {
        if (row[i].keep_blob && old_raw)
          std::memcpy(raw->data() + f.offset, old_raw->data() + f.offset, f.length);
        continue;
      }
      Value v = row[i];
      // Only a new record with a null auto-increment value takes counter + 1; an update keeps the
      // value it is given.
      if (f.type == FieldType::kAutoIncrement && v.null && !old_raw)
        v = Value::Int(int64_t(header_.auto_increment) + 1);
      if (!EncodeField(f, v, raw->data()))
        return Status::Error(kOutOfRange, {"Field: " + f.name, "Table: " + path_});
    }
    return Status::OK();
  }
  // Second pass: store the blobs that change.
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    // A kept memo was already copied from the old record in the first pass.
    if (!IsBlobType(f.type) || (row[i].keep_blob && old_raw)) continue;
    if (old_raw) {
      BlobRef old = ReadBlobRef(f, old_raw->data());
      // The old memo is only listed here; callers release it after the record no longer points to
      // it (rule 1).
      if (old.address != 0) released->push_back(old);
    }
    char* p = raw->data() + f.offset;
    std::memset(p, 0, f.length);
    const std::string& v = row[i].bytes;
    // A null or empty memo leaves the field zeroed, which reads back as length 0.
    if (row[i].null || v.empty()) continue;
    const size_t leader = size_t(f.leader());
    BlobRef ref;
    // Example: with a 10-byte leader, a 6-byte memo lives wholly in the record, while a 25-byte
    // memo goes to the .MB and its first 10 bytes are copied into the leader. A graphic always
    // goes to the .MB.
    if (f.type != FieldType::kGraphic && v.size() <= leader) {
      std::memcpy(p, v.data(), v.size());
      ref.length = uint32_t(v.size());
    } else {
      if (!blobs_.is_open()) return Status::Error(kBlobFileMissing, {"Table: " + path_});
      PX_RETURN_IF_ERROR(blobs_.Store(v, &ref));
      stored->push_back(ref);
      // A graphic's leader holds the bytes after its 8-byte prefix.
      size_t from = f.type == FieldType::kGraphic ? std::min<size_t>(8, v.size()) : 0;
      std::memcpy(p, v.data() + from, std::min(leader, v.size() - from));
    }
    WriteBlobRef(f, raw->data(), ref);
  }
  return Status::OK();
}

// Only for keyed tables whose driver is not marked binary and whose key has an alpha field. Keys
// are compared both as bytes and folded (ASCII upper-cased, Latin-1 letters to base letters
// through UTF-32), and both orders must agree with the neighbours.
Status Table::CheckCollation(const RecordId& at, const std::string& key) const {
  if (!keyed()) return Status::OK();
  const LanguageDriver* d = FindLanguageDriver(header_.sort_name);
  if (d && d->binary_collation) return Status::OK();
  bool alpha = false;
  for (int i = 0; i < key_fields(); ++i) alpha = alpha || header_.fields[size_t(i)].type == FieldType::kAlpha;
  if (!alpha) return Status::OK();
  // Our order is the byte order. Where the driver's own order could differ (case and accents
  // weigh differently there), the new key must sit between its neighbours under both orders.
  TextConverter to_utf32;
  PX_RETURN_IF_ERROR(to_utf32.Open(IconvName(code_page_), "UTF-32LE"));
  auto fold = [&](const std::string& k) {
    std::string out = k;
    for (int i = 0; i < key_fields(); ++i) {
      const Field& f = header_.fields[size_t(i)];
      if (f.type != FieldType::kAlpha) continue;
      for (size_t j = f.offset; j < size_t(f.offset) + f.length; ++j) {
        unsigned char c = static_cast<unsigned char>(out[j]);
        // ASCII letters fold by arithmetic; only bytes from 0x80 up go through the code page.
        if (c >= 'a' && c <= 'z') {
          out[j] = char(c - 'a' + 'A');
        } else if (c >= 0x80) {
          std::string u = to_utf32.Convert(std::string(1, char(c)));
          uint32_t cp = u.size() >= 4 ? GetU32(u.data()) : 0;
          // Only code points U+00C0..U+00FF with a non-zero table entry are replaced; every other
          // byte stays as it is.
          if (cp >= 0xC0 && cp <= 0xFF && kLatinFold[cp - 0xC0]) out[j] = kLatinFold[cp - 0xC0];
        }
      }
    }
    return out;
  };
  std::vector<std::string> neighbours;
  RecordId prev = at;
  bool found = false;
  std::string raw;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(at.block, &b));
  // The record before the insert place is in the same block, or else the last record of the
  // nearest earlier non-empty block.
  if (at.index > 0) {
    neighbours.push_back(KeyOf(b.record(at.index - 1, header_.record_size)));
  } else {
    prev.index = 0;
    PX_RETURN_IF_ERROR(Prev(&prev, &found));
    if (found && prev.block != at.block) {
      PX_RETURN_IF_ERROR(ReadRecord(prev, &raw));
      neighbours.push_back(KeyOf(raw.data()));
    }
  }
  std::string next_key;
  // The record at the insert place follows the new key. When the place is past the block's end,
  // the next block's first record does.
  if (at.index < b.count) {
    next_key = KeyOf(b.record(at.index, header_.record_size));
  } else if (b.count > 0) {
    RecordId n{at.block, b.count - 1};
    PX_RETURN_IF_ERROR(Next(&n, &found));
    if (found) {
      PX_RETURN_IF_ERROR(ReadRecord(n, &raw));
      next_key = KeyOf(raw.data());
    }
  }
  const std::string fk = fold(key);
  bool ok = true;
  // Example: previous "Zeta", new "apple". By bytes "Zeta" < "apple", but folded "ZETA" > "APPLE",
  // so the insert is refused.
  if (!neighbours.empty()) ok = ok && fold(neighbours[0]) <= fk && neighbours[0] < key;
  if (!next_key.empty()) ok = ok && fk <= fold(next_key) && key < next_key;
  if (!ok)
    return Status::Error(kDifferentSortOrder,
                         {"The language driver " + header_.sort_name +
                              " orders text keys by rules this engine does not have, and the "
                              "place of the new key among its neighbours is not certain.",
                          "Table: " + path_});
  return Status::OK();
}

// Puts a record into the chain at its key place (keyed) or after the last record (unkeyed),
// splitting a full block. Only the in-memory header and index change here; FinishWrite writes
// them.
Status Table::InsertRaw(const std::string& raw, RecordId* id) {
  const uint16_t rs = header_.record_size;
  // Block 2048 with 20-byte records holds (2048 - 6) / 20 = 102 records.
  const int capacity = int((header_.block_size() - kBlockHeader) / rs);
  RecordId pos;
  DataBlock b;
  if (keyed()) {
    bool exact = false;
    // FindKey fills `b`, so the block at the insert place is not read twice.
    PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), &pos, &exact, &b));
    if (exact) return Status::Error(kKeyViolation, {"Table: " + path_});
  } else if (header_.file_blocks > 0 && header_.last_block != 0) {
    DataBlock last;
    PX_RETURN_IF_ERROR(ReadBlock(header_.last_block, &last));
    pos = RecordId{last.number, last.count};
  }
  // Block 0 means no non-empty block exists: an empty table, or one whose only block was emptied.
  if (pos.block == 0) {
    // The first record: block 1, new or left empty in the chain by deletions.
    uint16_t n = header_.first_block;
    if (header_.file_blocks == 0) {
      // Block 1 enters the file empty and on the chain, the form of an emptied table.
      header_.first_block = header_.last_block = 1;
      header_.used_blocks = 1;
      PX_RETURN_IF_ERROR(AllocateBlock(&n));
    }
    DataBlock b;
    b.number = n;
    b.count = 1;
    b.data = raw;
    // An emptied first block keeps its next link.
    if (header_.file_blocks > 0 && n == header_.first_block) {
      DataBlock old;
      if (ReadBlock(n, &old).ok()) b.next = old.next;
    }
    PX_RETURN_IF_ERROR(WriteBlock(b));
    header_.first_block = header_.last_block = n;
    header_.used_blocks = std::max<uint16_t>(header_.used_blocks, 1);
    header_.num_records++;
    if (index_) index_->InsertLeafAfter(0, {n, 1, KeyOf(raw.data())});
    *id = RecordId{n, 0};
    return Status::OK();
  }
  if (b.number != pos.block) PX_RETURN_IF_ERROR(ReadBlock(pos.block, &b));
  if (b.count < capacity) {
    b.data.insert(size_t(pos.index) * rs, raw);
    b.count++;
    PX_RETURN_IF_ERROR(WriteBlock(b));
    header_.num_records++;
    if (index_) index_->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
    *id = pos;
    return Status::OK();
  }
  uint16_t nb = 0;
  PX_RETURN_IF_ERROR(AllocateBlock(&nb));
  DataBlock fresh;
  fresh.number = nb;
  fresh.prev = b.number;
  fresh.next = b.next;
  // Appending at the very end starts a new block with the one record, so a table filled in key
  // order keeps full blocks.
  if (b.next == 0 && pos.index == b.count) {
    // Appending after the last block: a new block, the full one stays as it is.
    fresh.count = 1;
    fresh.data = raw;
    *id = RecordId{nb, 0};
  } else {
    // A full block of 102 gives half = 51: the old block keeps 0..50 and the new one takes
    // 51..101. Insert place 30 goes to the old block at 30; place 80 goes to the new one at 29.
    const int half = b.count / 2;
    fresh.data = b.data.substr(size_t(half) * rs);
    fresh.count = b.count - half;
    b.data.resize(size_t(half) * rs);
    b.count = half;
    if (pos.index <= half) {
      b.data.insert(size_t(pos.index) * rs, raw);
      b.count++;
      *id = RecordId{b.number, pos.index};
    } else {
      fresh.data.insert(size_t(pos.index - half) * rs, raw);
      fresh.count++;
      *id = RecordId{nb, pos.index - half};
    }
  }
  // Rule 3: the new block with its moved records is written first, then the successor's back link,
  // and last the old block, which gives up the records and links the new one.
  PX_RETURN_IF_ERROR(WriteBlock(fresh));
  if (fresh.next != 0) {
    DataBlock after;
    PX_RETURN_IF_ERROR(ReadBlock(fresh.next, &after));
    after.prev = nb;
    PX_RETURN_IF_ERROR(WriteBlock(after));
  } else {
    header_.last_block = nb;
  }
  b.next = nb;
  PX_RETURN_IF_ERROR(WriteBlock(b));
  header_.used_blocks++;
  header_.num_records++;
  if (index_) {
    index_->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
    index_->InsertLeafAfter(b.number, {nb, uint32_t(fresh.count), KeyOf(fresh.data.data())});
  }
  return Status::OK();
}

// Removes one record. An emptied block is unlinked and freed, except the first block, which takes
// over its successor's records instead, so the chain always keeps its first block.
Status Table::RemoveAt(const RecordId& id) {
  const uint16_t rs = header_.record_size;
  DataBlock b;
  PX_RETURN_IF_ERROR(ReadBlock(id.block, &b));
  if (id.index < 0 || id.index >= b.count) return Status::Error(kRecordNotFound, {"Table: " + path_});
  b.data.erase(size_t(id.index) * rs, rs);
  b.count--;
  // The counters change only in memory here; FinishWrite writes them.
  header_.num_records--;
  if (b.count > 0) {
    PX_RETURN_IF_ERROR(WriteBlock(b));
    if (index_) index_->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
    return Status::OK();
  }
  if (b.number == header_.first_block) {
    // The first block never leaves the chain: it takes over the next block's records.
    if (b.next == 0) {
      PX_RETURN_IF_ERROR(WriteBlock(b));
      if (index_) index_->RemoveLeaf(b.number);
      return Status::OK();
    }
    DataBlock next;
    PX_RETURN_IF_ERROR(ReadBlock(b.next, &next));
    b.data = next.data;
    b.count = next.count;
    b.next = next.next;
    PX_RETURN_IF_ERROR(WriteBlock(b));
    if (next.next != 0) {
      DataBlock after;
      PX_RETURN_IF_ERROR(ReadBlock(next.next, &after));
      after.prev = b.number;
      PX_RETURN_IF_ERROR(WriteBlock(after));
    } else {
      header_.last_block = b.number;
    }
    // The successor is freed only after no link names it any more.
    PX_RETURN_IF_ERROR(FreeBlock(next.number));
    header_.used_blocks--;
    if (index_) {
      index_->SetLeaf(b.number, uint32_t(b.count), KeyOf(b.data.data()));
      index_->RemoveLeaf(next.number);
    }
    return Status::OK();
  }
  // Unlink the emptied block and put it on the free list.
  if (b.prev != 0) {
    DataBlock prev;
    PX_RETURN_IF_ERROR(ReadBlock(b.prev, &prev));
    prev.next = b.next;
    PX_RETURN_IF_ERROR(WriteBlock(prev));
  }
  if (b.next != 0) {
    DataBlock next;
    PX_RETURN_IF_ERROR(ReadBlock(b.next, &next));
    next.prev = b.prev;
    PX_RETURN_IF_ERROR(WriteBlock(next));
  } else {
    header_.last_block = b.prev;
  }
  PX_RETURN_IF_ERROR(FreeBlock(b.number));
  header_.used_blocks--;
  if (index_) index_->RemoveLeaf(b.number);
  return Status::OK();
}

// Every check (record values, key, collation, secondary indexes) runs before anything is written;
// memos are stored after them, then the record, the header and the index, and last the secondary
// indexes.
Status Table::DoInsert(const Row& row, RecordId* id) {
  PX_RETURN_IF_ERROR(CheckWritable());
  std::string raw;
  PX_RETURN_IF_ERROR(EncodeRecord(row, nullptr, &raw, nullptr, nullptr));
  PX_RETURN_IF_ERROR(BeginWrite());
  if (keyed()) {
    RecordId at;
    bool exact = false;
    PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), &at, &exact));
    if (exact) return Status::Error(kKeyViolation, {"Table: " + path_});
    if (at.block != 0) PX_RETURN_IF_ERROR(CheckCollation(at, KeyOf(raw.data())));
  }
  PX_RETURN_IF_ERROR(SecondaryBeforeWrite(nullptr, &raw));
  std::vector<BlobRef> stored, released;
  PX_RETURN_IF_ERROR(EncodeRecord(row, nullptr, &raw, &stored, &released));
  PX_RETURN_IF_ERROR(InsertRaw(raw, id));
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    const Field& f = header_.fields[i];
    if (f.type != FieldType::kAutoIncrement) continue;
    Value v = DecodeField(f, raw.data());
    // The counter rises to the largest auto-increment value written, so a value given by the
    // caller also moves it.
    if (!v.null && v.integer > int64_t(header_.auto_increment)) header_.auto_increment = uint32_t(v.integer);
  }
  PX_RETURN_IF_ERROR(FinishWrite());
  return SecondaryAfterWrite(nullptr, &raw, id->block);
}

// Keeps `id` when its record still holds the expected key; otherwise finds the record by key
// again. No record with that key gives kRecordNotFound.
Status Table::Relocate(RecordId* id, const std::string* expected_key) {
  if (!expected_key || !keyed()) return Status::OK();
  std::string raw;
  if (ReadRecord(*id, &raw).ok() && raw.compare(0, key_size_, *expected_key, 0, key_size_) == 0) return Status::OK();
  bool exact = false;
  PX_RETURN_IF_ERROR(FindKey(expected_key->substr(0, key_size_), id, &exact));
  if (!exact) return Status::Error(kRecordNotFound, {"Table: " + path_});
  return Status::OK();
}

// A record whose key bytes change is removed and inserted at its new place. Any other change is
// written in place, and the old memos are released only after the record is written.
Status Table::DoUpdate(RecordId id, const Row& row, RecordId* new_id, const std::string* expected_key,
                       std::string* written) {
  PX_RETURN_IF_ERROR(CheckWritable());
  PX_RETURN_IF_ERROR(BeginWrite());
  DataBlock block;
  PX_RETURN_IF_ERROR(ReadBlock(id.block, &block));
  const uint16_t rs = header_.record_size;
  // The record at `id` no longer holds the expected key: another write moved it, so it is looked
  // up by key again.
  if (expected_key && keyed() &&
      (id.index >= block.count || std::memcmp(block.record(id.index, rs), expected_key->data(), key_size_) != 0)) {
    PX_RETURN_IF_ERROR(Relocate(&id, expected_key));
    PX_RETURN_IF_ERROR(ReadBlock(id.block, &block));
  }
  if (id.index < 0 || id.index >= block.count) return Status::Error(kRecordNotFound, {"Table: " + path_});
  std::string old(block.record(id.index, rs), rs);
  std::string raw;
  PX_RETURN_IF_ERROR(EncodeRecord(row, &old, &raw, nullptr, nullptr));
  // Only a changed key moves the record; changes to other fields stay in place.
  const bool moves = keyed() && std::memcmp(raw.data(), old.data(), key_size_) != 0;
  if (moves) {
    RecordId at;
    bool exact = false;
    PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), &at, &exact));
    if (exact) return Status::Error(kKeyViolation, {"Table: " + path_});
    if (at.block != 0) PX_RETURN_IF_ERROR(CheckCollation(at, KeyOf(raw.data())));
  }
  PX_RETURN_IF_ERROR(SecondaryBeforeWrite(&old, &raw));
  std::vector<BlobRef> stored, released;
  PX_RETURN_IF_ERROR(EncodeRecord(row, &old, &raw, &stored, &released));
  if (moves) {
    PX_RETURN_IF_ERROR(RemoveAt(id));
    PX_RETURN_IF_ERROR(InsertRaw(raw, new_id));
  } else {
    std::memcpy(block.data.data() + size_t(id.index) * rs, raw.data(), raw.size());
    PX_RETURN_IF_ERROR(WriteBlock(block));
    *new_id = id;
  }
  if (written) *written = raw;
  // Rule 1: old memos are freed only after no record points to them.
  for (const BlobRef& r : released) PX_RETURN_IF_ERROR(blobs_.Release(r));
  PX_RETURN_IF_ERROR(FinishWrite());
  return SecondaryAfterWrite(&old, &raw, new_id->block);
}

// The record leaves the chain before its memos are freed, as rule 1 asks.
Status Table::DoDelete(RecordId id, const std::string* expected_key) {
  PX_RETURN_IF_ERROR(CheckWritable());
  PX_RETURN_IF_ERROR(BeginWrite());
  PX_RETURN_IF_ERROR(Relocate(&id, expected_key));
  std::string old;
  PX_RETURN_IF_ERROR(ReadRecord(id, &old));
  PX_RETURN_IF_ERROR(RemoveAt(id));
  for (const Field& f : header_.fields) {
    if (!IsBlobType(f.type)) continue;
    BlobRef ref = ReadBlobRef(f, old.data());
    // Inline memos (address 0) and empty ones hold nothing in the .MB to free.
    if (ref.address != 0 && ref.length != 0) PX_RETURN_IF_ERROR(blobs_.Release(ref));
  }
  PX_RETURN_IF_ERROR(FinishWrite());
  return SecondaryAfterWrite(&old, nullptr, 0);
}

// Runs once per Table. Each maintained secondary index must be checked against the table and
// writable; the first that is not refuses writes for good. maintained_ is cleared, and
// CheckWritable returns the remembered refusal.
Status Table::PrepareSecondaryIndexes() {
  secondary_prepared_ = true;
  if (is_index_data() || secondary_indexes_.empty()) return Status::OK();
  std::vector<IndexDescription> list;
  PX_RETURN_IF_ERROR(ListIndexes(*this, &list));
  Status refusal;
  for (const IndexDescription& d : list) {
    if (d.primary || !d.maintained) continue;  // a non-maintained index is the engine's to rebuild
    const std::string ctx = "Index: " + BaseName(d.x_path);
    const std::string tail = "; the table is not changed.";
    if (!d.problem.empty()) {
      refusal = Status::Error(kIndexCorrupt, {"The index " + d.name + " cannot be kept up to date: " + d.problem + tail, ctx, "Table: " + path_});
      break;
    }
    // Only ascending indexes of keyed tables are maintained.
    if (d.descending || !keyed()) {
      refusal = Status::Error(kNotSupported, {"The index " + d.name + " is of a kind this engine does not maintain" + tail, ctx, "Table: " + path_});
      break;
    }
    SecondaryIndex* idx = nullptr;
    Status s = SecondaryIndexFor(d, &idx);
    std::string difference;
    if (s.ok()) s = idx->Verify(*this, &difference);
    if (!s.ok()) {
      refusal = s.AddContext(ctx).AddContext("Table: " + path_);
      break;
    }
    if (!difference.empty()) {
      refusal = Status::Error(kIndexOutOfDate, {"The index " + d.name + " does not match the table (" + difference + ")" + tail, ctx, "Table: " + path_});
      break;
    }
    if (!idx->data().writable()) {
      refusal = Status::Error(kTableReadOnly, {"The index " + d.name + " cannot be written" + tail, ctx, "Table: " + path_});
      break;
    }
    maintained_.push_back(idx);
  }
  if (!refusal.ok()) {
    maintained_.clear();
    secondary_refusal_ = refusal;
  }
  return refusal;
}

// One SecondaryIndex per .X path is opened and cached, writable only when the table is writable
// and the index is maintained.
Status Table::SecondaryIndexFor(const IndexDescription& d, SecondaryIndex** out) {
  auto it = secondaries_.find(d.x_path);
  if (it == secondaries_.end()) {
    std::unique_ptr<SecondaryIndex> idx;
    PX_RETURN_IF_ERROR(SecondaryIndex::Open(*this, d, writable_ && d.maintained, &idx));
    it = secondaries_.emplace(d.x_path, std::move(idx)).first;
  }
  *out = it->second.get();
  return Status::OK();
}

// Checks each maintained index before anything is written. An index whose key does not change is
// skipped; a unique index must not already hold the new values; and the index data must accept the
// new record.
Status Table::SecondaryBeforeWrite(const std::string* old_raw, const std::string* new_raw) {
  for (SecondaryIndex* idx : maintained_) {
    std::string before, after;
    if (old_raw) PX_RETURN_IF_ERROR(idx->RecordFor(*this, *old_raw, 0, &before));
    if (!new_raw) continue;
    PX_RETURN_IF_ERROR(idx->RecordFor(*this, *new_raw, 0, &after));
    if (old_raw && idx->KeyOf(before) == idx->KeyOf(after)) continue;
    Table& x = idx->data();
    PX_RETURN_IF_ERROR(x.OpenIndex());
    if (idx->description().unique) {
      // No other record may hold the same index values.
      size_t len = 0;
      for (int c : idx->description().columns) len += header_.fields[size_t(c)].length;
      Row values;
      for (size_t i = 0; i < idx->description().columns.size(); ++i)
        values.push_back(DecodeField(x.fields()[i], after.data()));
      uint64_t n = 0;
      PX_RETURN_IF_ERROR(x.CountKey(values, &n));
      bool same_as_old = old_raw && before.compare(0, len, after, 0, len) == 0;
      // An update may find one record with its own old values; an insert may find none.
      if (n > (same_as_old ? 1u : 0u)) return Status::Error(kKeyViolation, {"Index: " + BaseName(idx->description().x_path), "Table: " + path_});
    }
    Status s = x.CheckInsert(after);
    if (!s.ok()) return s.AddContext("Index: " + BaseName(idx->description().x_path));
  }
  return Status::OK();
}

// Updates each maintained index after the table write: the old entry is deleted and the new one
// inserted, each under the index data's own write lock. The index header then takes the primary
// index's stamp.
Status Table::SecondaryAfterWrite(const std::string* old_raw, const std::string* new_raw, uint16_t block) {
  for (SecondaryIndex* idx : maintained_) {
    std::string before, after;
    if (old_raw) PX_RETURN_IF_ERROR(idx->RecordFor(*this, *old_raw, 0, &before));
    // The new entry records the block the record now lies in.
    if (new_raw) PX_RETURN_IF_ERROR(idx->RecordFor(*this, *new_raw, block, &after));
    Table& x = idx->data();
    const bool same = old_raw && new_raw && idx->KeyOf(before) == idx->KeyOf(after);
    if (!same) {
      if (old_raw) PX_RETURN_IF_ERROR(x.DeleteKey(idx->KeyOf(before)));
      RecordId id;
      if (new_raw) PX_RETURN_IF_ERROR(x.InsertRecord(after, &id));
    }
    // The X header carries the primary index's stamp, rewritten with it.
    PX_RETURN_IF_ERROR(x.SetPrimaryStampCopy(index_ ? index_->header().index_stamp : 0));
  }
  return Status::OK();
}

// Refuses a record whose key is already present, or whose place the driver's order might not keep,
// without writing anything.
Status Table::CheckInsert(const std::string& raw) const {
  PX_RETURN_IF_ERROR(const_cast<Table*>(this)->OpenIndex());
  RecordId at;
  bool exact = false;
  PX_RETURN_IF_ERROR(FindKey(KeyOf(raw.data()), &at, &exact));
  if (exact) return Status::Error(kKeyViolation, {"Table: " + path_});
  if (at.block != 0) PX_RETURN_IF_ERROR(CheckCollation(at, KeyOf(raw.data())));
  return Status::OK();
}

Status Table::FindRecordByKey(const std::string& key, RecordId* id, bool* exact) const {
  PX_RETURN_IF_ERROR(const_cast<Table*>(this)->OpenIndex());
  return FindKey(key, id, exact);
}

// Writes a whole raw record under this table's own lock; used on the data of a secondary index.
Status Table::InsertRecord(const std::string& raw, RecordId* id) {
  PX_RETURN_IF_ERROR(CheckWritable());
  return Locked([&]() -> Status {
    PX_RETURN_IF_ERROR(BeginWrite());
    PX_RETURN_IF_ERROR(CheckInsert(raw));
    PX_RETURN_IF_ERROR(InsertRaw(raw, id));
    return FinishWrite();
  });
}

Status Table::DeleteKey(const std::string& key) {
  PX_RETURN_IF_ERROR(CheckWritable());
  return Locked([&]() -> Status {
    PX_RETURN_IF_ERROR(BeginWrite());
    RecordId at;
    bool exact = false;
    PX_RETURN_IF_ERROR(FindKey(key, &at, &exact));
    // A missing entry means the index disagrees with its table.
    if (!exact) return Status::Error(kIndexOutOfDate, {"An index entry to delete is missing.", "Index: " + path_});
    PX_RETURN_IF_ERROR(RemoveAt(at));
    return FinishWrite();
  });
}

// Patches the one header byte and writes the fixed header, under the lock, after Locked has reread
// the header from disk.
Status Table::SetPrimaryStampCopy(uint8_t stamp) {
  return Locked([&]() -> Status {
    header_.raw[hdr::kPrimaryStampCopy] = char(stamp);
    return WriteHeader();
  });
}

// Failures outside the listed codes set failed_, and Locked then refuses every later change with
// kAccessDisabled.
Status Table::Sticky(Status s) {
  // Errors that come before anything is written (key violations, bad values, a read-only
  // table) leave the table usable; any other failure may have come part-way through a write.
  switch (s.code()) {
    case kOk: case kKeyViolation: case kOutOfRange: case kInvalidParameter: case kTableReadOnly:
    case kNotSupported: case kFamilyMemberNotFound: case kDifferentSortOrder: case kRecordNotFound:
    case kBlobFileMissing: case kAccessDisabled:
      return s;
    default:
      failed_ = s;
      return s;
  }
}

// A read-only table fails with CheckWritable's reason. Otherwise it waits for the write byte, then
// takes any changes other writers made; if that refresh fails, the byte is given back.
Status Table::LockForWrite() {
  if (!writable_) return CheckWritable();
  PX_RETURN_IF_ERROR(file_.LockWait(kWriteLockByte));
  Status s = RefreshFromDisk(false, false);
  if (!s.ok()) UnlockWrite();
  return s;
}

void Table::UnlockWrite() {
  if (writable_) file_.Unlock(kWriteLockByte);
}

// Compares the fixed header on disk with the one in memory. When they differ, or `force` is set,
// it reparses the header, drops the index unless `keep_index`, and schedules a recount of the
// counters.
Status Table::RefreshFromDisk(bool force, bool keep_index) {
  std::string fixed(hdr::kFixedEnd, '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(0, fixed.data(), fixed.size(), &got));
  if (force || got != fixed.size() || fixed.compare(0, fixed.size(), header_.raw, 0, fixed.size()) != 0) {
    // Another process wrote: take its header, index and counters as they are now.
    uint64_t size = 0;
    PX_RETURN_IF_ERROR(file_.Size(&size));
    // Reads up to the current header size, or less when the file is shorter than that.
    std::string bytes(std::min<uint64_t>(size, header_.header_size), '\0');
    PX_RETURN_IF_ERROR(file_.ReadAt(0, bytes.data(), bytes.size(), &got));
    FileHeader h;
    PX_RETURN_IF_ERROR(FileHeader::Parse(bytes, size, path_, &h));
    header_ = std::move(h);
    if (!keep_index) index_.reset();
    counters_checked_ = false;
    // Every write of ours ends with the table header, so an unchanged header means an unchanged
    // memo file too (short of a stop part-way, after which the free-space table is only a hint
    // that every use checks against the blocks).
    if (blobs_.is_open()) PX_RETURN_IF_ERROR(blobs_.Refresh());
  }
  return Status::OK();
}

// Without a loaded index there is nothing to go stale; OpenIndex will read the files as they are.
Status Table::RefreshForLookup() const {
  // Searches go through the in-memory index: when another process wrote since, take the files
  // as they are now (one read of the fixed header when nobody did).
  if (!index_) return Status::OK();
  return const_cast<Table*>(this)->RefreshFromDisk(false, false);
}

// Refuses after a sticky failure, then locks and refreshes, runs `op`, records a sticky failure,
// and gives the lock back whether `op` succeeded or not.
template <class F>
Status Table::Locked(F&& op) {
  if (!failed_.ok()) return Status::Error(kAccessDisabled, {failed_.lines()[0], "Table: " + path_});
  PX_RETURN_IF_ERROR(LockForWrite());
  Status s = Sticky(op());
  UnlockWrite();
  return s;
}

// Each public change runs under Locked, so a change sees the files as the last writer left them.
Status Table::Insert(const Row& row, RecordId* id) {
  return Locked([&] { return DoInsert(row, id); });
}

Status Table::Update(const RecordId& id, const Row& row, RecordId* new_id, const std::string* expected_key,
                     std::string* written) {
  return Locked([&] { return DoUpdate(id, row, new_id, expected_key, written); });
}

Status Table::Delete(const RecordId& id, const std::string* expected_key) {
  return Locked([&] { return DoDelete(id, expected_key); });
}

}  // namespace px
