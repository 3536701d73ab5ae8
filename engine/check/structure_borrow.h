// Rebuilding a table whose header is damaged with the structure of another copy of the same
// table (the backup): fields, key, block size, code page and language driver come from the
// other copy's header, the records from the damaged file's blocks.
//
// Whether the two describe the same table is told from what the damage left: the fixed header
// values and the field descriptions that still read (bytes that are not zero) must equal the
// other copy's; the file must hold whole blocks of the other copy's block size after its header
// size; most blocks that are not blank must hold whole records of its record size, their links
// to one another agreeing; and no block that reads so may hold a record whose bytes are not
// values of the other copy's fields (blocks of another table whose heads read by chance). The
// blocks of a protected table are read through the other copy's cipher. The original family is
// moved aside byte for byte by the rebuild's own swap and its record (family_swap.h), so that a
// stop at any move is finished by the next open; its secondary indexes are left out (their
// headers are the original's too).
#pragma once

#include <string>
#include <vector>

#include "engine/check/rebuild.h"
#include "engine/status.h"
#include "engine/table/table.h"

namespace px {

struct StructureComparison {
  bool header_reads = false;             // the table's own header parses
  std::vector<std::string> differences;  // what the two headers (or the blocks) say differently
  std::vector<std::string> agreements;   // what was compared and agrees
  bool same_table() const { return differences.empty(); }
};

// Compares the table at `path` with the structure in the header of `structure_path`.
Status CompareStructure(const std::string& path, const std::string& structure_path, const PasswordProvider& passwords,
                        StructureComparison* out);

// Rebuilds `path` in place (or into options.into_dir). A table whose own header opens is
// rebuilt as always, once its structure is found to agree; one whose header does not is read
// with the structure of `structure_path`. Refused, changing nothing, when the two differ.
Status RebuildWithStructureFrom(const std::string& path, const std::string& structure_path,
                                const RebuildOptions& options, StructureComparison* comparison, RebuildResult* out);

}  // namespace px
