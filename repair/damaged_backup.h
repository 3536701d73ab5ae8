// A backup copy that cannot be read whole: the rows and memos that can be read, salvaged into a
// sound copy in a folder of its own for the run to read, and every row or memo left behind with
// why. The backup copy itself is never changed.
#pragma once

#include <string>
#include <vector>

#include "engine/status.h"
#include "engine/table/table.h"
#include "engine/table/table_salvage.h"

namespace repair {

// A backup row the run cannot restore, or a memo of it that it cannot copy.
struct SkippedRow {
  px::Row key;             // Filial, Num_Nota, Cod_Clifor, Dt_Entrada; empty when unreadable
  px::SalvagePlace place;  // the row (record 0: a destroyed block); its field names the memo
                           // that cannot be read, "" when the whole row is skipped
  std::string why;
};

class ReadableBackup {
 public:
  ReadableBackup() = default;
  ~ReadableBackup();
  ReadableBackup(const ReadableBackup&) = delete;
  ReadableBackup& operator=(const ReadableBackup&) = delete;

  // Reads table `table_name` of `backup_dir` whole (every record along the chain, every memo).
  // When everything reads, dir() is `backup_dir`; otherwise the backup is salvaged into a new
  // folder under `work_parent`, dir() names it (it is removed with this object) and skipped()
  // lists what was left behind. Fails when the backup cannot be opened or salvaged at all.
  px::Status Prepare(const std::string& backup_dir, const std::string& table_name, const std::string& work_parent,
                     const px::PasswordProvider& passwords);

  const std::string& dir() const { return dir_; }
  bool salvaged() const { return !work_.empty(); }
  // Why the backup could not be read whole ("" when it could).
  const std::string& damage() const { return damage_; }
  const std::vector<SkippedRow>& skipped() const { return skipped_; }
  // The backup's key fields: what the values of a skipped row's key are.
  const std::vector<px::Field>& key_fields() const { return key_fields_; }
  std::string KeyText(const px::Row& key) const { return px::KeyText(key_fields_, key); }

 private:
  std::string dir_, work_, damage_;
  std::vector<SkippedRow> skipped_;
  std::vector<px::Field> key_fields_;
};

}  // namespace repair
