// The XML check of the backup copy as the faces of the repair run show it after the run: the
// counts of rows whose XML names another invoice, is not well-formed or holds a bad access key,
// or nothing when there is nothing to report. The run checks each backup row as it copies it
// (RowOutcome::xml); this adds the rows up.
#pragma once

#include <string>

#include "nfe/table_verify.h"
#include "repair/repair_run.h"

namespace repair {

// The counts of the checks of the rows a run walks.
class XmlTally : public RepairObserver {
 public:
  void OnRow(const RowOutcome& row) override { counts_.Add(row.xml); }
  const nfe::VerifyCounts& counts() const { return counts_; }

 private:
  nfe::VerifyCounts counts_;
};

// "" when every backup row's documents name its own invoice (rows that cannot be verified
// alone are not reported here); else the counts, one line each, under a line that says what
// they are, and the way to the per-row list.
std::string XmlFindingsText(const nfe::VerifyCounts& counts, const std::string& year);

}  // namespace repair
