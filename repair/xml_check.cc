/*
 * Turns a run's XML check counts into the text shown after the run: a heading, the counts, and the
 * verify command for that year's table file.
 */
#include "repair/xml_check.h"

#include "tables/nfe.h"

namespace repair {

std::string XmlFindingsText(const nfe::VerifyCounts& counts, const std::string& year) {
  // No faults means empty text, so the caller has nothing to report.
  if (!counts.faults()) return "";
  return "The XML of the backup copy does not match all of its rows (the run copied it as it is):\n" +
         nfe::CountsText(counts) + "corrigexml-cli verify " + tables::NfeTableFileName(year) + " lists the rows.";
}

}  // namespace repair
