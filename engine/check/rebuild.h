// Rebuilding a damaged table family: the records that can still be read (along the chain, and
// where the chain or the header's counts cannot be trusted, from every block of the file that
// holds records of this table), written into a new family with the same header facts and a
// fresh .PX, checked, and only then put in the original's place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "engine/table/table.h"
#include "engine/table/table_salvage.h"

namespace px {

struct RebuildOptions {
  // Where the new family goes: "" to take the original's place (the damaged family moves into a
  // new folder beside it), else a directory that must not hold a table of the same name yet
  // (the original is not touched).
  std::string into_dir;
  PasswordProvider passwords;
};

struct RebuildResult {
  std::string table_path;        // the new family's .DB
  std::string original_folder;   // where the damaged family was moved ("" with into_dir)
  uint64_t records_recovered = 0;
  uint64_t memos_recovered = 0;  // values kept from the .MB (inline ones in the record aside)
  SalvageScan scan;
  std::vector<SalvageLoss> lost_memos;    // blanked in the new table
  std::vector<SalvageLoss> unwritable;    // salvaged records the new table refused
  std::vector<std::string> indexes_rebuilt;
  std::vector<std::string> indexes_left_out;  // "NAME: why"
  std::vector<std::string> files_copied;      // other companions carried over byte for byte
  // Why the original's .MB header did not read; its memos were then read through their records
  // and their own allocation headers ("" when the header read).
  std::string memo_header_damage;
  // The original's key fields, in order: what the values of a loss's or a conflict's key are.
  std::vector<Field> key_fields;
  std::string KeyText(const Row& key) const { return px::KeyText(key_fields, key); }
  bool lost() const {
    return !scan.lost_blocks.empty() || !scan.lost_records.empty() || !scan.conflicts.empty() ||
           !lost_memos.empty() || !unwritable.empty();
  }
};

// Rebuilds the table at `path`. Fails, changing nothing, when the table cannot be opened (a
// header too damaged to read, a password refused), when the original engine's lock files or
// another program of ours hold it, or when the new family does not pass the structure check.
Status RebuildTable(const std::string& path, const RebuildOptions& options, RebuildResult* out);

}  // namespace px
