#include "window/window_actions.h"

namespace window {

void RunRepairFromWindow(const RunInputs& inputs, tables::NfeComponents& components, GridRows& grid,
                         repair::ProgressIndicator& progress, repair::MessageBox& box) {
  grid.WritePending();
  repair::RepairRun(inputs.backup_dir, inputs.base_dir, inputs.year, components.TOrigemBKP, components.TDestinoRAVELO,
                    progress, box);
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
