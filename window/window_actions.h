// What the window's buttons and its closing do, the same in both faces.
//
// "Rodar" (Button1Click): the grid's pending row is written first, as moving to another row
// would (the run closes the backup copy before it opens it again, which would drop it); when it
// cannot be stored the failure is thrown for the error box and no run starts, so the operator
// can correct the row. Then the repair run with the three edits' texts as typed. What the run
// reports reaches the operator through `box`, one plain message box per text in the order the
// run gives them: today the closing "Procedimento concluido"; any further report of the run
// (counts of a verification, say) is one more text through the same box.
//
// Closing (Button2Click, the close box, Alt+F4, the system menu's Close): the pending row is
// written first; when it cannot be stored its failure is shown (show_failure) and the window
// closes all the same, without the row: closing asks no question and is never refused.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "repair/repair_run.h"
#include "tables/nfe.h"
#include "window/grid_rows.h"

namespace window {

struct RunInputs {
  std::string backup_dir, base_dir, year;  // UTF-8, as typed
};

void RunRepairFromWindow(const RunInputs& inputs, tables::NfeComponents& components, GridRows& grid,
                         repair::ProgressIndicator& progress, repair::MessageBox& box);

void WritePendingBeforeClose(GridRows& grid, const std::function<void(std::exception_ptr)>& show_failure);

}  // namespace window
