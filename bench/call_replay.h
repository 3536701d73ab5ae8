// A run's calls on its table files, made again without the run: what the same reads, writes,
// kernel copies and locks cost the kernel by themselves, with none of the engine's work between
// them. The written bytes are zeros (a write costs the kernel the same whatever it holds).
#pragma once

#include <string>
#include <vector>

#include "engine/port/file.h"

namespace bench {

// Writes the calls to `path`, one a line; false when the file cannot be written.
bool SaveCalls(const std::string& path, const std::vector<px::IoCall>& calls);

// Makes the calls saved in `path` on the same files, which must stand as they stood before the
// run (the live table laid anew). False, with *error, when a file cannot be opened or a call
// fails.
bool ReplayCalls(const std::string& path, std::string* error);

}  // namespace bench
