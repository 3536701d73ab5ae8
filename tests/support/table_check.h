// Structure checks of a table family written by us: block chain, free list, header counters,
// key order, the .PX against the chain, and the .MB against the records.
#pragma once

#include <string>

#include "engine/table.h"

namespace testing_support {

// "" when the table is sound, else what is wrong. `after_stop` allows what an interrupted write
// leaves and the next write does not reclaim: memo space and data blocks that nothing reaches.
std::string CheckTableFamily(const std::string& dir, const std::string& name, bool after_stop = false);

// One record as the shared expected files show it: scalars as the dump prints them, blobs as
// LENGTH:FNV1A64-HEX.
std::string ExpectedStyleLine(px::Table& t, const std::string& raw);

}  // namespace testing_support
