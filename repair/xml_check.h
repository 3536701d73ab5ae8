// The XML check of the backup copy as the faces of the repair run show it after the run: the
// counts of rows whose XML names another invoice, is not well-formed or holds a bad access key,
// or nothing when there is nothing to report.
#pragma once

#include <string>

#include "engine/table.h"

namespace repair {

// "" when every backup row's documents name its own invoice (rows that cannot be verified
// alone are not reported here); else the counts, one line each, under a line that says what
// they are, and the way to the per-row list. A protected backup is opened with what `passwords`
// answers; one it cannot open is not reported.
std::string BackupXmlFindings(const std::string& backup_dir, const std::string& year,
                              const px::PasswordProvider& passwords);

}  // namespace repair
