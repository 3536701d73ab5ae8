// The safety copy taken before a run: the live table family copied whole into a new folder, so
// that the table as it stood before the run can be put back whatever the run does.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/port/file.h"
#include "engine/table/table.h"

namespace repair {

struct SafetyCopy {
  std::string folder;              // the folder made for the copy
  std::vector<std::string> files;  // the names copied into it, the .DB first
  // The slowest way any file was copied (a reflink only when every file was reflinked).
  px::CopyMethod method = px::CopyMethod::kReflink;
  uint64_t bytes = 0;
};

// Copies the table `table_name` of `base_dir` (the .DB and every companion file beside it, in
// any letter case; the original engine's lock file is not table data and stays out) into a new
// folder under `into_dir` named after the table and the local time `now`, as
// "NFeBase_2013-20261216-153000", with "-2", "-3", ... when that name is taken: a folder that
// exists is never written into. The files are copied into "<that name>-incomplete", which takes
// its own name only once every file is copied and on disk, so that a copy stopped part-way (a
// kill, a power cut) never looks complete. The table lock is held shared while the files are copied, so no
// writer of ours is half-way through a change. Each copy's size is checked against its source.
// A failure removes what was copied and names `into_dir`; nothing of the table is changed.
px::Status MakeSafetyCopy(const std::string& base_dir, const std::string& table_name,
                          const std::string& into_dir, const px::PasswordProvider& passwords,
                          std::time_t now, SafetyCopy* out);

// The folder name for a copy of table `stem` taken at `now` (without the suffix for a taken name).
std::string SafetyCopyFolderName(const std::string& stem, std::time_t now);

}  // namespace repair
