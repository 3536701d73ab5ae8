#include "window/window_actions.h"

#include "repair/xml_check.h"

namespace window {

void RunRepairFromWindow(const RunInputs& inputs, tables::NfeComponents& components, GridRows& grid,
                         repair::ProgressIndicator& progress, repair::MessageBox& box) {
  grid.WritePending();
  // The run checks each backup row's XML as it copies it; the counts come after the closing
  // message, and only when the backup's XML does not match its rows.
  repair::XmlTally xml;
  repair::RepairRun(inputs.backup_dir, inputs.base_dir, inputs.year, components.TOrigemBKP, components.TDestinoRAVELO,
                    progress, box, &xml);
  const std::string findings = repair::XmlFindingsText(xml.counts(), inputs.year);
  if (!findings.empty()) box.Show(findings);
}

void WritePendingBeforeClose(GridRows& grid, const std::function<void(std::exception_ptr)>& show_failure) {
  try {
    grid.WritePending();
  } catch (...) {
    show_failure(std::current_exception());
    // Given up, so that closing the table writes nothing of it.
    try {
      grid.Cancel();
    } catch (...) {
    }
  }
}

}  // namespace window
