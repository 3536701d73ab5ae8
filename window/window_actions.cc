#include "window/window_actions.h"

#include "repair/xml_check.h"

namespace window {

void RunRepairFromWindow(const RunInputs& inputs, tables::NfeComponents& components, GridRows& grid,
                         repair::ProgressIndicator& progress, repair::MessageBox& box) {
  grid.WritePending();
  repair::RepairRun(inputs.backup_dir, inputs.base_dir, inputs.year, components.TOrigemBKP, components.TDestinoRAVELO,
                    progress, box);
  // After the closing message, and only when the backup's XML does not match its rows.
  const std::string xml = repair::BackupXmlFindings(inputs.backup_dir, inputs.year);
  if (!xml.empty()) box.Show(xml);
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
