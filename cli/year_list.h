// The years `run --year` names: one year text as typed, a list ("2012,2013"), or "all": every
// NFeBase_<year>.DB the backup folder holds, found in any letter case.
#pragma once

#include <string>
#include <vector>


namespace cli {

// Whether `text` asks for more than one year's table (a list, or "all").
bool NamesSeveralYears(const std::string& text);

// The year texts in the order the runs take them: a list as given (a year named twice is run
// once), "all" in the order of the years; a year text without "," or "all" is itself.
bool ExpandYears(const std::string& text, const std::string& backup_dir, std::vector<std::string>* years,
                 std::string* error);

// FILE with "-<year>" before its extension: each year's own report when several are run.
std::string ReportPathForYear(const std::string& path, const std::string& year);

}  // namespace cli
