// Whether a table the run is about to work on holds damage the structure check finds
// (engine/check/verify.h): records off the chain, counts that disagree with it, keys out of order
// or twice, a memo two records point to, a memo file whose allocations do not walk, an index
// that does not read. What a stopped write leaves and the next write sets right (out of date)
// and what every reader passes over (warnings) are no damage here.
#pragma once

#include "engine/status.h"
#include "engine/table/table.h"

namespace repair {

// OK for a table without faults; else the engine's code for damage in the file of the first fault
// (kFileCorrupt, kMemoCorrupt, kIndexCorrupt), naming the table and its first faults.
px::Status CheckNotDamaged(px::Table& table);

}  // namespace repair
