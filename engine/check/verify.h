// A structure check of a table family, read only: the header against the file, the block chain
// and the free list, the header's counters, key order and uniqueness, the primary index entry by
// entry and level by level, every maintained secondary index against the table, every blob
// pointer against the memo file and the memo file's free-space table against its blocks.
//
// Three kinds of finding. A fault is damage only a rebuild answers. What our next write sets
// right is out of date: counters or back links that lag the chain by one write, a .PX that
// differs from the chain (or is shorter than its header counts; the next write builds it again
// from the chain), a .MB that is not a whole number of blocks (the next value stored makes it
// one); another reader may refuse the family until then. A warning leaves every record and memo
// readable to every reader: space nothing points to (reclaimable by a rebuild; a torn allocation
// at the end of a .MB of whole blocks among it, which the next value stored at the end cuts
// back), the original engine's own leftovers.
#pragma once

#include <string>
#include <vector>

#include "engine/status.h"
#include "engine/table/table.h"

namespace px {

enum class Severity { kFault, kOutOfDate, kWarning };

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

// The same check on a table already open (for writing too): `findings` is added to.
Status VerifyOpenTable(Table& table, std::vector<Finding>* findings);

// "fault: T.DB, block 3, record 2: text" (the place left out when there is none); "out of date:"
// and "warning:" for the other kinds.
std::string FormatFinding(const Finding& f);

// The verdict on a family from its findings: damaged (a fault), out of date (what the next
// write of ours or a rebuild sets right, and nothing worse), or sound (warnings at most).
enum class Verdict { kSound, kOutOfDate, kDamaged };
Verdict VerdictOf(const std::vector<Finding>& findings);

}  // namespace px
