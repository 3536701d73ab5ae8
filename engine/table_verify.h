// A structure check of a table family, read only: the header against the file, the block chain
// and the free list, the header's counters, key order and uniqueness, the primary index entry by
// entry and level by level, every maintained secondary index against the table, every blob
// pointer against the memo file and the memo file's free-space table against its blocks.
//
// What an interrupted write of ours leaves, and what the original engine itself leaves behind,
// is told apart from damage: counters, back links and a .PX that lag the chain by one write, a
// block or memo value nothing points to, a torn allocation at the end of the .MB that no record
// names, are warnings (the next write sets them right, or the space is merely reclaimable).
#pragma once

#include <string>
#include <vector>

#include "engine/status.h"
#include "engine/table.h"

namespace px {

enum class Severity { kFault, kWarning };

struct Finding {
  Severity severity = Severity::kFault;
  std::string file;   // base name of the file concerned
  std::string place;  // "block 3, record 2", "offset 8192", ... ("" for the file as a whole)
  std::string text;
};

// Checks the table at `path` and its companions; `findings` receives what is wrong, faults and
// warnings in the order found. Fails only when the table could not be checked at all: no such
// table, a password needed or refused, a file that cannot be read, a file that is no table.
// Damage, however bad, is a finding.
Status VerifyTable(const std::string& path, const PasswordProvider& passwords, std::vector<Finding>* findings);

// "fault: T.DB, block 3, record 2: text" (the place left out when there is none).
std::string FormatFinding(const Finding& f);

}  // namespace px
