// The swap that ends a rebuild in place: the damaged family moves into a folder of its own and
// the new one takes its place. A record of the swap lies beside the table from before its first
// move until after its last, so that a swap cut off at any step (a kill, a power cut) is finished
// by the next open of the table by any program of ours.
#pragma once

#include <string>
#include <vector>

#include "engine/status.h"

namespace px {

struct FamilySwap {
  std::string dir;                     // the table's folder
  std::string work;                    // the folder in `dir` that holds the new family
  std::string damaged;                 // the folder in `dir` the original moves into (made here)
  std::vector<std::string> old_files;  // the original's files in `dir`
  std::vector<std::string> new_files;  // the new family's files in `work`, its .DB last
};

// Moves the original family into `damaged` and the new one into `dir`. Every new file must be
// on disk already: from the record on, the swap only goes forward. A move that fails puts back
// what was moved and removes the record; the new family then stays in `work`.
Status SwapFamilies(const FamilySwap& swap);

// Finishes the swap a stop left part-way for the table `name` in `dir`: the original's files
// still in `dir` go into its folder, the new family's files still in its folder come in, and the
// record is removed. Nothing without a record. Waits (at most the table lock's time) while a
// rebuild of ours is swapping there.
Status FinishStoppedSwap(const std::string& dir, const std::string& name);

// Whether the record of a swap lies beside the table `name` in `dir` (*record: its path).
bool SwapRecordFound(const std::string& dir, const std::string& name, std::string* record);

}  // namespace px
