// Structure checks of a table family written by us: block chain, free list, header counters,
// key order, the .PX against the chain, and the .MB against the records.
#pragma once

#include <string>
#include <vector>

#include "engine/table/table.h"

namespace testing_support {

// "" when the table is sound, else what is wrong. `after_stop` allows what an interrupted write
// leaves: memo space and data blocks that nothing reaches, and header counters and a .PX that
// lag the chain by the one change cut off (the next write sets those right).
// The structure check of the engine (engine/check/verify.h) runs too: any fault it finds is a
// failure, and so is any warning unless `after_stop`.
std::string CheckTableFamily(const std::string& dir, const std::string& name, bool after_stop = false);

// One record as the shared expected files show it: scalars as the dump prints them, blobs as
// LENGTH:FNV1A64-HEX.
std::string ExpectedStyleLine(px::Table& t, const std::string& raw);

// Every record of the table in chain order as ExpectedStyleLine gives it (two tables with the
// same lines hold the same values); one line "error: ..." when the table cannot be read.
std::vector<std::string> TableContentLines(const std::string& dir, const std::string& name);

}  // namespace testing_support
