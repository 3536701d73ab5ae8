// Small tables made by our engine: the seeds of the fuzz targets and the fixed table the
// primary index target loads its index against.
#pragma once

#include <string>

namespace fuzzing {

// The files of one table family as bytes ("" for a file the family does not have).
struct FamilyBytes {
  std::string db, mb, px;
};

// A keyed table with memo, formatted memo and binary fields: values held in the record, sub-
// allocated and in blocks of their own. `password` "" for an unprotected table.
FamilyBytes KeyedMemoTable(const std::string& password);
// An unkeyed table with one field of each scalar type and a memo.
FamilyBytes UnkeyedTable();
// A keyed table of 1 KiB blocks with a 100-byte key: its index has two levels. Rows have keys
// DeepIndexKey(0..DeepIndexRows()-1).
FamilyBytes DeepIndexTable();
int DeepIndexRows();
std::string DeepIndexKey(int i);

}  // namespace fuzzing
