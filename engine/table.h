// A Paradox table: its data file (.DB) with the memo file (.MB) and primary index (.PX) beside
// it. Reads walk the block chain; writes keep records in key order, split blocks when full and
// keep the .PX and the header counters in step with the data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob_store.h"
#include "engine/cipher.h"
#include "engine/file.h"
#include "engine/header.h"
#include "engine/primary_index.h"
#include "engine/record.h"
#include "engine/status.h"

namespace px {

enum class OpenMode {
  kRead,   // read only
  kWrite,  // read-write when the files allow it; read only otherwise (see writable())
};

// A record's place: data block and position in it. Valid until the next write to the table.
struct RecordId {
  uint16_t block = 0;
  int index = 0;
  bool operator==(const RecordId& o) const { return block == o.block && index == o.index; }
};

// The records of one data block.
struct DataBlock {
  uint16_t number = 0;
  uint16_t next = 0;
  uint16_t prev = 0;
  int count = 0;
  std::string data;  // count * record size bytes
  const char* record(int i, uint16_t record_size) const { return data.data() + size_t(i) * record_size; }
};

// Asked for the password of a protected table: `attempt` counts from 0, `wrong` tells that the
// previous answer was refused. Returns false to give up (a cancelled prompt).
using PasswordProvider = std::function<bool(int attempt, bool wrong, std::string* password)>;

class Table {
 public:
  ~Table();

  // Opens `name` in directory `dir` (letter case of the file names may differ).
  // A protected table asks `passwords` until the answer's checksum equals the stored one.
  static Status Open(const std::string& dir, const std::string& name, OpenMode mode,
                     std::unique_ptr<Table>* out, const PasswordProvider& passwords = nullptr);
  // Opens the X file of a secondary index with its Y file as the index. `password_code` is the
  // base table's stored code (0 when not protected).
  static Status OpenIndexData(const std::string& x_path, const std::string& y_path, bool writable,
                              uint32_t password_code, std::unique_ptr<Table>* out);
  // Creates a new, empty level-7 table with its .PX (keyed) and .MB (blob fields).
  static Status Create(const std::string& dir, const std::string& name, const NewTableSpec& spec,
                       std::unique_ptr<Table>* out);

  const FileHeader& header() const { return header_; }
  const std::vector<Field>& fields() const { return header_.fields; }
  // Field position by name, letter case ignored; -1 when absent.
  int FieldIndex(const std::string& name) const;
  uint16_t code_page() const { return code_page_; }
  bool keyed() const { return header_.file_type != kUnkeyedTable && header_.key_fields > 0; }
  // An X file of a secondary index, opened as the keyed table it is.
  bool is_index_data() const { return header_.file_type != kKeyedTable && header_.file_type != kUnkeyedTable; }
  int key_fields() const { return keyed() ? header_.key_fields : 0; }
  uint32_t key_size() const { return key_size_; }
  bool writable() const { return writable_; }
  // Why the table opened read only ("" when writable or opened for reading).
  const std::string& read_only_reason() const { return read_only_reason_; }
  const std::string& path() const { return path_; }
  const std::string& memo_path() const { return blobs_.path(); }
  const std::string& index_path() const { return index_path_; }
  // Companion files found beside the table (.MB, .PX, .Xnn, .Ynn, .XGn, .YGn, .VAL, ...).
  const std::vector<std::string>& companions() const { return companions_; }
  // Number of records: the header's count (the chain's once it has been walked).
  uint32_t record_count() const { return header_.num_records; }

  // Block-chain access.
  Status ReadBlock(uint16_t number, DataBlock* block) const;
  // The first record in chain order; *found is false for an empty table.
  Status First(RecordId* id, bool* found) const;
  Status Next(RecordId* id, bool* found) const;
  // The record after `at`, with its bytes, in one read of the block when it is the same block.
  // When `expected_key` is given and the record at `at` no longer has that key (another process
  // wrote), *at_valid is false and nothing else is set.
  Status NextRecord(const RecordId& at, const std::string* expected_key, RecordId* next, bool* found,
                    std::string* raw, bool* at_valid) const;
  Status Prev(RecordId* id, bool* found) const;
  Status Last(RecordId* id, bool* found) const;
  Status ReadRecord(const RecordId& id, std::string* raw) const;
  // Calls fn for every record in chain order, one block in memory at a time. The chain is
  // checked as it goes (links both ways, record counts, loops).
  Status Scan(const std::function<Status(const std::string& raw)>& fn) const;

  // Decodes a record. Blob fields get their whole value when load_blobs is set, else their
  // leader bytes.
  Status DecodeRow(const std::string& raw, bool load_blobs, Row* row) const;
  // The whole value of blob field `field` of the record.
  Status ReadBlob(const std::string& raw, int field, std::string* out) const;

  // Keyed tables: the first record whose first values.size() key fields equal `values` (or
  // come after them); *found is false when no record has that key.
  Status SeekKey(const Row& values, RecordId* id, bool* found, std::string* raw = nullptr) const;
  // Keyed tables: how many records have their first values.size() key fields equal to
  // `values`, counted through the index.
  Status CountKey(const Row& values, uint64_t* count) const;

  // Writes. Blob fields take their whole value (Value::KeepBlob() on Update keeps the stored one).
  // A write that fails part-way leaves the table refusing further writes (the error is kept):
  // what is on disk is sound by the write order, but this object's counters no longer are.
  Status Insert(const Row& row, RecordId* id);
  // `expected_key` (keyed tables): the key the caller read at `id`; when another process moved
  // the record since, it is found again by that key.
  // `written` (optional) receives the record as written.
  Status Update(const RecordId& id, const Row& row, RecordId* new_id, const std::string* expected_key = nullptr,
                std::string* written = nullptr);
  Status Delete(const RecordId& id, const std::string* expected_key = nullptr);

  // Raw-record writes (secondary index data): the checks an insert makes before it writes
  // (duplicate key, key order), the insert itself, and deleting the record of a key.
  Status CheckInsert(const std::string& raw) const;
  // The record with exactly these key bytes (keyed tables); *exact false when there is none.
  Status FindRecordByKey(const std::string& key, RecordId* id, bool* exact) const;
  Status InsertRecord(const std::string& raw, RecordId* id);
  Status DeleteKey(const std::string& key);
  // Writes byte 0x2F of the header (X files keep the primary index's stamp there).
  Status SetPrimaryStampCopy(uint8_t stamp);
  // The secondary index of a description, opened once and shared with the maintenance of a
  // writable table (so a reader of the index sees every write).
  Status SecondaryIndexFor(const struct IndexDescription& d, class SecondaryIndex** out);
  // Secondary indexes found beside the table (X and Y file names).
  const std::vector<std::string>& secondary_index_files() const { return secondary_indexes_; }

  // Record locks between processes (and between tables opened separately in one process):
  // a write lock on the record, held until UnlockRecord or until the table closes. A record
  // another holds gives "Record locked by another user.".
  Status LockRecord(const RecordId& id, uint64_t* token);
  // The same, for a record whose bytes the caller has just read at `id`.
  Status LockRecordBytes(const RecordId& id, const std::string& raw, uint64_t* token);
  void UnlockRecord(uint64_t token);

  // Encodes the key fields of `values` (a prefix of the key) as the index compares them.
  Status EncodeKeyPrefix(const Row& values, std::string* prefix) const;

  // Chain summary: one entry per in-use data block holding records (checks, rebuilds).
  Status WalkChain(std::vector<LeafInfo>* leaves, uint64_t* records) const;
  // Loads the .PX (keyed tables; done on first use by seeks, counts and writes).
  Status OpenIndex();
  const PrimaryIndex* primary_index() const { return index_.get(); }

 private:
  Table() = default;
  Status OpenFiles(const std::string& dir, const std::string& name, OpenMode mode,
                   const PasswordProvider& passwords, const std::string* index_file = nullptr,
                   uint32_t password_code = 0);
  Status PrepareSecondaryIndexes();
  Status CheckEngineLockFiles() const;
  Status SecondaryBeforeWrite(const std::string* old_raw, const std::string* new_raw);
  Status SecondaryAfterWrite(const std::string* old_raw, const std::string* new_raw, uint16_t block);
  Status Unlock(const PasswordProvider& passwords);
  // Reads the first `len` bytes of block `number` (decrypted); *got tells how many the file had.
  Status ReadBlockBytes(uint16_t number, size_t len, std::string* out, size_t* got) const;
  Status CheckWritable() const;
  Status BeginWrite();
  Status EncodeRecord(const Row& row, const std::string* old_raw, std::string* raw,
                      std::vector<BlobRef>* stored, std::vector<BlobRef>* released);
  Status InsertRaw(const std::string& raw, RecordId* id);
  Status Sticky(Status s);
  // One writer at a time, across processes: the write lock is held for a whole operation, and
  // what this object remembers of the files is read again when another wrote since.
  Status LockForWrite();
  void UnlockWrite();
  Status RefreshFromDisk(bool force, bool keep_index);
  Status RefreshForLookup() const;
  template <class F> Status Locked(F&& op);
  Status DoInsert(const Row& row, RecordId* id);
  Status DoUpdate(RecordId id, const Row& row, RecordId* new_id, const std::string* expected_key, std::string* written);
  Status DoDelete(RecordId id, const std::string* expected_key);
  Status Relocate(RecordId* id, const std::string* expected_key);
  Status RemoveAt(const RecordId& id);
  Status WriteBlock(const DataBlock& block);
  Status AllocateBlock(uint16_t* number);
  Status FreeBlock(uint16_t number);
  Status WriteHeader();
  Status FinishWrite();
  Status FindKey(const std::string& key, RecordId* id, bool* exact, DataBlock* block = nullptr) const;
  Status CheckCollation(const RecordId& at, const std::string& key) const;
  std::string KeyOf(const char* record) const { return std::string(record, key_size_); }
  Status Corrupt(const std::string& what) const;
  bool BackLinkAcceptable(uint16_t link, uint16_t pred, uint16_t pred_pred) const;
  // From block n along the chain (forward or back) to the first block holding records.
  Status FirstNonEmpty(uint16_t n, bool forward, DataBlock* b, bool* found) const;

  FileHeader header_;
  File file_;
  BlobStore blobs_;
  std::unique_ptr<PrimaryIndex> index_;
  std::string path_;
  std::string index_path_;
  std::vector<std::string> companions_;
  std::vector<std::string> secondary_indexes_;
  uint16_t code_page_ = 850;
  uint32_t key_size_ = 0;
  bool writable_ = false;
  bool has_blobs_ = false;
  bool counters_checked_ = false;
  std::string read_only_reason_;
  uint64_t file_size_ = 0;
  std::string lock_file_;  // an engine lock file found beside the table at open
  // The last look for lock files, so that a run of writes looks once a second, not per write.
  mutable int64_t lock_check_ms_ = -1000000;
  mutable Status lock_check_;
  Status failed_;  // the first write failure; later writes are refused
  std::unique_ptr<DataBlockCipher> cipher_;
  std::unique_ptr<MemoFileCipher> memo_cipher_;
  // Maintained secondary indexes, opened at the first write.
  std::map<std::string, std::unique_ptr<class SecondaryIndex>> secondaries_;  // by X path
  std::vector<class SecondaryIndex*> maintained_;
  bool secondary_prepared_ = false;
  Status secondary_refusal_;
};

}  // namespace px
