#include "repair/xml_check.h"

#include "nfe/table_verify.h"
#include "tables/nfe.h"

namespace repair {

std::string BackupXmlFindings(const std::string& backup_dir, const std::string& year,
                              const px::PasswordProvider& passwords) {
  nfe::VerifyCounts counts;
  const std::string name = tables::NfeTableFileName(year);
  const px::Status s = nfe::VerifyTable(backup_dir, name, passwords, nullptr, &counts);
  // A protected backup whose password `passwords` does not know: the run has read it whole
  // already, and `corrigexml-cli verify` checks it; no box, and no prompt, for the check alone.
  if (s.code() == px::kInvalidPassword || s.code() == px::kNeedPassword) return "";
  if (!s.ok()) return "The XML of the backup copy could not be checked:\n" + s.text();
  if (!counts.faults()) return "";
  return "The XML of the backup copy does not match all of its rows (the run copied it as it is):\n" +
         nfe::CountsText(counts) + "corrigexml-cli verify " + name + " lists the rows.";
}

}  // namespace repair
