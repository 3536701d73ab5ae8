// A Paradox table: its data file (.DB) with the memo file (.MB) and primary index (.PX) beside
// it. Reads walk the block chain; writes keep records in key order, split blocks when full and
// keep the .PX and the header counters in step with the data.
//
// Where each part lives: table_open.cc (finding and opening the family, creating a table),
// table_snapshot.cc (what the files say now, and the table lock that keeps readers and writers
// of ours apart), table_read.cc (the block chain, records and blobs), table_search.cc (keys and
// the index), table_write.cc (the write path, with its rules at the top), table_reclaim.cc
// (taking back the blocks a stopped write left off the chain), table_secondary.cc (keeping
// secondary indexes in step), table_stamps.cc (the family's change stamps), table_locks.cc
// (record locks, the original engine's lock files), table_salvage.cc (the salvage read of a
// damaged table). The structure check and the rebuild work on whole families from outside the
// class: engine/check/.
//
// Every public operation sees the files whole: a read holds the table lock shared and a write
// holds it exclusively, and each starts from the files as they are (the snapshot is replaced
// whole when another process wrote since). Operations called from within another operation of
// the same object join it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/cipher.h"
#include "engine/format/data_block.h"
#include "engine/format/header.h"
#include "engine/format/record.h"
#include "engine/port/file.h"
#include "engine/port/write_guard.h"
#include "engine/status.h"
#include "engine/store/blob_store.h"
#include "engine/store/primary_index.h"

namespace px {

enum class OpenMode {
  kRead,   // read only
  kWrite,  // read-write when the files allow it; read only otherwise (see writable())
  kCheck,  // read only, for a structure check: a missing or unreadable memo file does not stop
           // the open (blob reads then fail; the check reports the memo file itself)
};

// A record's place: data block and position in it. Valid until the next write to the table.
struct RecordId {
  uint16_t block = 0;
  int index = 0;
  bool operator==(const RecordId& o) const { return block == o.block && index == o.index; }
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

  // The header as the last operation saw it.
  const FileHeader& header() const { return snap_.header; }
  const std::vector<Field>& fields() const { return snap_.header.fields; }
  // Field position by name, letter case ignored; -1 when absent.
  int FieldIndex(const std::string& name) const;
  uint16_t code_page() const { return code_page_; }
  bool keyed() const { return snap_.header.file_type != kUnkeyedTable && snap_.header.key_fields > 0; }
  // An X file of a secondary index, opened as the keyed table it is.
  bool is_index_data() const { return snap_.header.file_type != kKeyedTable && snap_.header.file_type != kUnkeyedTable; }
  int key_fields() const { return keyed() ? snap_.header.key_fields : 0; }
  uint32_t key_size() const { return key_size_; }
  bool writable() const { return writable_; }
  // Why the table opened read only ("" when writable or opened for reading).
  const std::string& read_only_reason() const { return read_only_reason_; }
  const std::string& path() const { return path_; }
  // Which file the table object has open (two paths to one table give the same identity).
  Status Identity(FileIdentity* out) const { return file_.Identity(out); }
  const std::string& memo_path() const { return blobs_.path(); }
  const std::string& index_path() const { return index_path_; }
  // Companion files found beside the table (.MB, .PX, .Xnn, .Ynn, .XGn, .YGn, .VAL, ...).
  const std::vector<std::string>& companions() const { return companions_; }
  // False when the table has blob fields but its memo file is missing or did not open (only a
  // table opened for a check gets so far).
  bool memo_file_readable() const { return !has_blobs_ || blobs_.is_open(); }
  // Runs `fn` as one read operation: the table lock is held shared meanwhile, so no writer of
  // ours is half-way through a change while `fn` looks at the files (a copy of the family).
  Status WhileReading(const std::function<Status()>& fn);
  // Flushes the family's files this object writes to disk (a run's last act before it reports
  // success: a power cut afterwards loses nothing). Nothing when opened for reading.
  Status SyncToDisk();
  // Number of records: the header's count as the last operation saw it (the chain's once it has
  // been walked).
  uint32_t record_count() const { return snap_.header.num_records; }

  // Block-chain access.
  Status ReadBlock(uint16_t number, DataBlock* block);
  // The two links of a block alone (a block on the free list keeps whatever else it held).
  Status ReadBlockLinks(uint16_t number, uint16_t* next, uint16_t* prev);
  // Whether block `link`, named as the predecessor of a block that follows `pred` (itself after
  // `pred_pred`) on the chain, is a back link a reader accepts: `pred` itself, or one step behind
  // it as a stop between the two link writes of a split or an unlink leaves it.
  bool BackLinkAcceptable(uint16_t link, uint16_t pred, uint16_t pred_pred) const;
  // The first record in chain order; *found is false for an empty table.
  Status First(RecordId* id, bool* found);
  Status Next(RecordId* id, bool* found);
  // The record after `at`, with its bytes, in one read of the block when it is the same block.
  // When `expected_key` is given and the record at `at` no longer has that key (another process
  // wrote), *at_valid is false and nothing else is set.
  Status NextRecord(const RecordId& at, const std::string* expected_key, RecordId* next, bool* found,
                    std::string* raw, bool* at_valid);
  Status Prev(RecordId* id, bool* found);
  Status Last(RecordId* id, bool* found);
  Status ReadRecord(const RecordId& id, std::string* raw);
  // Calls fn for every record in chain order, one block in memory at a time. The chain is
  // checked as it goes (links both ways, record counts, loops).
  Status Scan(const std::function<Status(const std::string& raw)>& fn);

  // Decodes a record. Blob fields get their whole value when load_blobs is set, else their
  // leader bytes.
  Status DecodeRow(const std::string& raw, bool load_blobs, Row* row);
  // The whole value of blob field `field` of the record.
  Status ReadBlob(const std::string& raw, int field, std::string* out);
  // Where the value of blob field `field` of the record lies, for a write to another table to
  // copy it from there (Value::Stored): only while this table's lock is held for a stretch
  // (BeginHold), for a value the memo file holds in blocks of its own and whose allocation
  // checks. *out is null otherwise: the value is then to be read with ReadBlob.
  // `bytes`, when given, is the value as the caller read it under this hold (BlobOrigin::bytes).
  Status BlobOriginOf(const std::string& raw, int field, std::shared_ptr<const BlobOrigin>* out,
                      std::shared_ptr<const std::string> bytes = nullptr);

  // Keyed tables: the first record whose first values.size() key fields equal `values` (or
  // come after them); *found is false when no record has that key.
  Status SeekKey(const Row& values, RecordId* id, bool* found, std::string* raw = nullptr);
  // Keyed tables: how many records have their first values.size() key fields equal to
  // `values`, counted through the index.
  Status CountKey(const Row& values, uint64_t* count);

  // Writes. Blob fields take their whole value (Value::KeepBlob() on Update keeps the stored one).
  // A write that fails part-way leaves the table refusing further writes (the error is kept):
  // what is on disk is sound by the write order, but this object's counters no longer are.
  Status Insert(const Row& row, RecordId* id);
  // `expected_key`: in a keyed table the key the caller read at `id` (when another process moved
  // the record since, it is found again by that key); in an unkeyed table the record's bytes as
  // read (a record that differs now gives "Could not find record.").
  // `written` (optional) receives the record as written.
  Status Update(const RecordId& id, const Row& row, RecordId* new_id, const std::string* expected_key = nullptr,
                std::string* written = nullptr);
  Status Delete(const RecordId& id, const std::string* expected_key = nullptr);

  // For a rebuild from a chain that holds together: each record inserted goes after the last
  // one, in the order given, without the checks of key order and uniqueness (the records come in
  // the order the original engine kept them, which under a dictionary-order language driver
  // this engine cannot reproduce by comparing keys).
  void SetAppendInGivenOrder(bool on) { append_in_given_order_ = on; }

  // Raw-record writes (secondary index data): the checks an insert makes before it writes
  // (duplicate key, key order), the insert itself, and deleting the record of a key.
  Status CheckInsert(const std::string& raw);
  // The record with exactly these key bytes (keyed tables); *exact false when there is none.
  Status FindRecordByKey(const std::string& key, RecordId* id, bool* exact);
  Status InsertRecord(const std::string& raw, RecordId* id);
  Status DeleteKey(const std::string& key);
  // Writes the .PX (the Y file of secondary index data) whole when it lags the chain.
  Status RewriteIndexIfStale();
  // Writes byte 0x2F of the header (X files keep the primary index's stamp there).
  Status SetPrimaryStampCopy(uint8_t stamp);
  // The secondary index of a description, opened once and shared with the maintenance of a
  // writable table (so a reader of the index sees every write).
  Status SecondaryIndexFor(const struct IndexDescription& d, class SecondaryIndex** out);
  // Secondary indexes found beside the table (X and Y file names).
  const std::vector<std::string>& secondary_index_files() const { return secondary_indexes_; }

  // Holds the table lock across the operations that follow, shared for reading or exclusive for
  // writing, until EndHold: a run of rows pays for the lock and the look at the header once, and
  // blocks read or written while the lock is held are not read again. YieldHold gives the lock
  // up and takes it again once it has been held for `ms` (HoldSliceMs(), 20, when not given) or
  // more, so that other processes get their turn; what they wrote meanwhile is seen afterwards.
  // Holds do not nest.
  Status BeginHold(bool exclusive);
  Status YieldHold(int ms = -1);
  Status EndHold();
  bool holding() const { return hold_; }

  // Record locks between processes (and between tables opened separately in one process):
  // a write lock on the record whose bytes the caller has just read at `id`, held until
  // UnlockRecord or until the table closes. A record another holds gives "Record locked by
  // another user.". Under an exclusive hold that found no record lock anywhere when it took the
  // table lock, none is taken: another can lock a record meanwhile but reads it only after the
  // hold is given up, so an edit made under the hold comes before its edit as if the lock had
  // been taken. Such an edit keeps the hold from being yielded, and an EndHold before its
  // UnlockRecord takes the byte for real.
  Status LockRecordBytes(const RecordId& id, const std::string& raw, uint64_t* token);
  void UnlockRecord(uint64_t token);

  // Encodes the key fields of `values` (a prefix of the key) as the index compares them.
  Status EncodeKeyPrefix(const Row& values, std::string* prefix) const;

  // Chain summary: one entry per in-use data block holding records (checks, rebuilds).
  Status WalkChain(std::vector<LeafInfo>* leaves, uint64_t* records);
  // The chain against the header before a reader trusts it to hold the whole table: walked to
  // its end (links both ways, no block reached twice), it must hold the records and blocks the
  // header counts and end at the block the header names last. A chain that ends early (a cut or
  // zeroed link, a link past a block) reads as a shorter table otherwise. Counts one change away
  // from the chain's pass only when no block off the chain holds records the chain lacks.
  Status CheckChain();
  // Why a chain of `records` records in `blocks` blocks ending at block `last` disagrees with
  // header `h` ("" when it agrees). Counters one interrupted write behind the chain are no
  // disagreement: the next write sets them right.
  static std::string ChainDisagreement(const FileHeader& h, uint64_t records, uint64_t blocks, uint16_t last);
  // Loads the .PX (keyed tables; done on first use by seeks, counts and writes).
  Status OpenIndex();
  // Whether a note of change stamps (StampNotePath) lies beside the table with every stamp at
  // its value before or after: a write stopped between the stamp writes, which the next write
  // finishes.
  Status StampNoteUnfinished(bool* unfinished) const;
  std::string StampNotePath() const { return StampNotePathFor(path_); }
  static std::string StampNotePathFor(const std::string& table_path);
  // Finishes what a write of ours that a stop cut short left beside the table, as the next write
  // does before its own changes (a torn write put back, an advance of the change stamps
  // completed, counters set right): the family's files then stand whole without a side file.
  Status FinishStoppedWrite();

  // The original engine's lock files in the table's directory: an error naming the one found
  // (every write refuses to start then), OK when there is none.
  Status CheckEngineLockFiles();

  // Salvage reads of a damaged table (table_salvage.cc): every record that can be read along
  // the chain and, where the chain or the header's counts cannot be trusted, from every block of
  // the file that holds records of this table.
  Status SalvageRecords(struct SalvageScan* out);
  // A blob value that passes every check of a sound one: a pointer inside the memo file to an
  // allocation of the right type and length, the same modification number, the same leader.
  Status ReadSoundBlob(const std::string& raw, int field, std::string* out);
  // For a table opened for a check whose memo file `mb_path` did not open because its header
  // block does not decode: opens it for reading as if its header were a new file's, since each
  // value is reached through its record and carries its own allocation header. *damage says
  // what was wrong with the header ("" when it decoded after all).
  Status ReadMemosPastDamagedHeader(const std::string& mb_path, std::string* damage);
  const PrimaryIndex* primary_index() const { return snap_.index.get(); }
  // The guard of the family's overwrites (write_guard.h): the table's own, or for the data file
  // of a secondary index the base table's, set by UseWriteGuard. nullptr when read-only.
  WriteGuard* write_guard() const { return guard_; }
  void UseWriteGuard(WriteGuard* guard);
  // A check's open (OpenMode::kCheck) undoes no torn write: the guard file it finds beside the
  // table is looked at under each hold, and the bytes it would put back are read in place of
  // the file's (write_guard.h), in the .DB, the .PX and the files of secondary indexes alike.
  const WriteGuard::Pending& guard_pending() const { return *guard_view_; }
  // The data file of a secondary index reads through the base table's view.
  void UseGuardView(const WriteGuard::Pending* view);

 private:
  // What the files said at one change counter: the header and, loaded on first use, the index.
  // Replaced whole when another process has written since; changed only by this object's writes.
  struct Snapshot {
    FileHeader header;
    std::unique_ptr<PrimaryIndex> index;
    bool counters_checked = false;  // the header's counters were set right from the chain
  };
  class ReadScope;
  class WriteOperation;
  friend class ReadScope;
  friend class SalvageRead;
  friend class WriteOperation;

  Table() = default;
  // table_open.cc
  Status OpenFiles(const std::string& dir, const std::string& name, OpenMode mode,
                   const PasswordProvider& passwords, const std::string* index_file = nullptr,
                   uint32_t password_code = 0);
  // Opens the file `path` names and takes the byte every open of ours holds; *write is cleared
  // where only reading is possible.
  Status OpenTableFile(const std::string& path, OpenMode mode, bool* write);
  Status Unlock(const PasswordProvider& passwords);
  Status Corrupt(const std::string& what) const;

  // table_snapshot.cc
  // Takes the table lock (shared or exclusive) for one operation; joins one already held. The
  // end of the outermost operation writes the change stamps when anything was written, then
  // gives the lock up.
  Status BeginOperation(bool exclusive);
  Status EndOperation();
  Status WriteStamps();
  // table_stamps.cc: the note that keeps the stamps' offsets through a stop in WriteStamps.
  bool StampsNeedNote() const;
  Status WriteStampNote(uint8_t table_before, uint8_t table_after, uint8_t index_before, uint8_t index_after);
  // Finishes the advance a stop cut short (run before the first change of a snapshot).
  Status FinishStamps();
  // Whether the note is whole and every stamp stands at its value before or after.
  Status ReadStampNote(bool* finishable, uint8_t* db_after, uint8_t* px_after) const;
  // Replaces the snapshot when the header on disk differs from it (another process wrote).
  Status Refresh();
  Status LoadSnapshot();

  // table_read.cc
  Status ReadBlockBytes(uint16_t number, size_t len, std::string* out, size_t* got) const;
  Status ReadBlockAhead(uint16_t number, size_t len, std::string* out, size_t* got) const;
  // Drops the blocks kept and read ahead (the lock was given up, or the snapshot replaced).
  void ForgetBlocksRead() const;
  static constexpr size_t kReadAheadBytes = size_t(1) << 20;
  static constexpr uint32_t kAheadForHeadsMaxBlock = 8192;
  Status ReadBlockIn(uint16_t number, DataBlock* block);
  // `raw`, when given, is the block's bytes as the file holds them (kept for the guard).
  void KeepBlock(const DataBlock& block, const std::string* raw = nullptr);
  static constexpr size_t kBlockCacheSize = 16;
  // From block n along the chain (forward or back) to the first block holding records.
  Status FirstNonEmpty(uint16_t n, bool forward, DataBlock* b, bool* found);
  // `blocks` and `last` (optional): the blocks walked, empty ones too, and the last of them.
  Status WalkChainIn(std::vector<LeafInfo>* leaves, uint64_t* records, uint64_t* blocks = nullptr,
                     uint16_t* last = nullptr) const;

  // table_search.cc
  Status LoadIndex();
  Status FindKey(const std::string& key, RecordId* id, bool* exact, DataBlock* block = nullptr);
  Status CheckCollation(const RecordId& at, const std::string& key);
  std::string KeyOf(const char* record) const { return std::string(record, key_size_); }

  // table_write.cc
  Status CheckWritable();
  Status CheckCounters();
  // table_reclaim.cc: blocks a stopped write left off the chain (the blocks along it given),
  // freed or cut off.
  Status ReclaimLeftBlocks(const std::vector<uint16_t>& chain_blocks, uint32_t header_records);
  Status EncodeRecord(const Row& row, const std::string* old_raw, std::string* raw) const;
  Status StoreMemos(const Row& row, const std::string* old_raw, std::string* raw,
                    std::vector<BlobRef>* released);
  Status FlushMemoHeader();
  Status ReleaseMemos(const std::vector<BlobRef>& released);
  Status CheckNewKey(const std::string& raw);
  Status PlaceRecord(const std::string& raw, RecordId* id);
  Status RemoveRecord(const RecordId& id);
  // Before a removal reaches the data: the .PX and the .DB header's record count.
  Status WriteShrunkCounts();
  Status RewriteRecord(DataBlock* block, int index, const std::string& raw);
  Status WriteCounters();
  Status WriteIndex();
  Status AdvanceAutoIncrement(const std::string& raw);
  Status Relocate(RecordId* id, const std::string* expected_key);
  Status WriteBlock(const DataBlock& block);
  Status AllocateBlock(uint16_t* number);
  // For a split: a block from the free list (counted in the header at once, as AllocateBlock
  // does), or the number the file's next block would get, *appended set, which the caller
  // writes filled and then counts with CountAppendedBlock.
  Status TakeBlockForSplit(uint16_t* number, bool* appended);
  Status CountAppendedBlock(uint16_t number);
  Status FreeBlock(uint16_t number);
  Status WriteHeader();
  Status DoInsert(const Row& row, RecordId* id);
  Status DoUpdate(RecordId id, const Row& row, RecordId* new_id, const std::string* expected_key,
                  std::string* written);
  Status DoDelete(RecordId id, const std::string* expected_key);

  // table_secondary.cc
  Status PrepareSecondaryIndexes();
  Status SecondaryBeforeWrite(const std::string* old_raw, const std::string* new_raw);
  Status SecondaryAfterWrite(const std::string* old_raw, const std::string* new_raw, uint16_t block);
  // Sets right an index that a stop left one change behind the table (*mended false when it
  // differs otherwise; nothing is then written).
  Status MendLaggingIndex(class SecondaryIndex* idx, bool* mended);

  // Under the table lock held exclusively, or (`locked` false) taking it for the while: undoes
  // a write a stop cut short (WriteGuard::Recover).
  Status RecoverTornWrite(bool locked);
  // Takes the bytes of the record locks given out under the hold without one (table_locks.cc).
  Status TakeUnlockedRecords();
  // A check's look at the guard file (guard_pending): the overlay follows what it holds now.
  Status LookAtGuard();
  // The bytes to read in place of those of file `path` (nullptr: none).
  const ReadOverlay* OverlayFor(const std::string& path) const;

  Snapshot snap_;
  File file_;
  std::unique_ptr<WriteGuard> own_guard_;
  WriteGuard* guard_ = nullptr;
  bool checking_ = false;  // opened for a check: reads only, through guard_view_
  WriteGuard::Pending guard_pending_;
  const WriteGuard::Pending* guard_view_ = &guard_pending_;
  BlobStore blobs_;
  std::string path_;
  std::string index_path_;
  std::vector<std::string> companions_;
  std::vector<std::string> secondary_indexes_;
  uint16_t code_page_ = 850;
  uint32_t key_size_ = 0;
  bool writable_ = false;
  bool has_blobs_ = false;
  bool has_locks_ = true;  // the file system offers byte locks
  std::string read_only_reason_;
  // Depth of operations in progress on this object, and whether the outermost holds the table
  // lock exclusively.
  int operation_depth_ = 0;
  bool operation_exclusive_ = false;
  bool snapshot_stale_ = false;  // a failed write may have left the snapshot ahead of the files
  bool hold_ = false;
  int64_t hold_since_ms_ = 0;
  // Lives while the table lock is held for a stretch: the origins of values read meanwhile
  // (BlobOriginOf) expire with it.
  std::shared_ptr<const int> hold_token_;
  // The exclusive hold found no record lock of another when it took the table lock; the
  // record locks given out since without a byte taken (LockRecordBytes).
  bool records_unlocked_ = false;
  std::vector<uint64_t> unlocked_records_;
  bool stamps_pending_ = false;  // records changed under the lock held now
  // Blocks read or written under the lock held now (decoded), each with the tick of its last
  // use: when the cache is full the block used longest ago makes room. Dropped when the lock
  // is given up.
  struct CachedBlock {
    DataBlock block;
    uint64_t used = 0;
    // The block's bytes as the file holds them, when known (a plain file, read or written
    // whole under this lock): the write guard's pre-image of an overwrite, without a read.
    std::string raw;
  };
  mutable std::map<uint16_t, CachedBlock> block_cache_;
  mutable uint64_t cache_tick_ = 0;
  // Data blocks read ahead under the lock held now (plain files): the file's bytes of blocks
  // ahead_first_ to ahead_first_ + ahead_count_ - 1; ahead_next_ is the block a read one after
  // another would ask for next, ahead_run_ the length of the last piece.
  mutable std::string ahead_;
  mutable uint32_t ahead_first_ = 0, ahead_count_ = 0, ahead_next_ = 0, ahead_run_ = 1;
  std::string disk_header_;  // the fixed header as the file holds it (written or read last)
  std::string lock_file_;  // an engine lock file found beside the table at open
  // The last look for lock files, so that a run of writes looks once a second, not per write.
  int64_t lock_check_ms_ = -1000000;
  Status lock_check_;
  Status failed_;  // the first write failure that changed the files; later writes are refused
  std::unique_ptr<DataBlockCipher> cipher_;
  std::unique_ptr<MemoFileCipher> memo_cipher_;
  // Maintained secondary indexes, opened at the first write.
  std::map<std::string, std::unique_ptr<class SecondaryIndex>> secondaries_;  // by X path
  std::vector<class SecondaryIndex*> maintained_;
  bool secondary_prepared_ = false;
  bool append_in_given_order_ = false;
  Status secondary_refusal_;
};

}  // namespace px
