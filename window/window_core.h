// The window's behaviour that is no toolkit's, shared by its two faces (app/ on Qt 6, and the
// Win32 window). Plain C++ over tables/ and repair/; a face includes this header (or the ones
// it needs) and supplies what only a toolkit can do through the small interfaces named here.
//
// What the layer decides, and where:
//   grid_rows.h       GridRows: DBGrid1's rows over dsTOrigemBKP (lazy, RowCache), their cell
//                     texts, titles, widths in characters, alignment, editability, the
//                     indicator's mark of each row, and every edit: StoreText, BeginEdit,
//                     Insert, AppendOnDown/DownAppends, Delete (after DeleteConfirmation),
//                     Cancel (Esc), MoveTo (writes the pending row), LeaveGrid, WritePending.
//   field_cells.h     The cell text and the typed text of each field kind, told by the field
//                     object itself (tables::FieldVisitor): integer, date, text, memo.
//   short_date.h      The system's short date pattern, both ways.
//   row_cache.h       Rows decoded a block at a time as they are shown.
//   window_actions.h  "Rodar" (the pending row written first, then the run; what the run
//                     reports goes box by box through repair::MessageBox) and closing (the
//                     pending row written first, a failure shown, the close never refused).
//   failure_text.h    The error box's text rule; EAbort, the silent abort.
//   application_title.h  The title of the boxes from the executable's path.
//   repaint_pace.h    The pace of the repaints a run forces (three times the last paint's cost).
//   password_prompt.h The password prompt's retry rule over the face's dialog.
//   start_options.h   The command line: read, and what cannot be read reported, never fatal.
//   lock_wait.h       While a table lock is awaited: the text shown, and "Sair" ending it.
//   texts.h           Every caption and text of the window and its boxes.
//
// What a face implements:
//   GridRowsListener      told of rows inserted, removed, changed, marks and the current row;
//                         after each action the face puts its highlighted cell on
//                         GridRows::CurrentRow() (the row the next keystroke edits).
//   DeleteConfirmation    "Delete record?" with OK and Cancel.
//   PasswordPrompt        "Enter password" with "&OK" and "Cancel".
//   repair::ProgressIndicator (repair::BoundedProgress) with RepaintPace, ProgressBar1.
//   repair::MessageBox    the plain box for the run's reports (the title as caption, no icon,
//                         one default "OK").
//   LowerCase             the toolkit's lower case for the title (optional).
//   LockWaitFace          shows the wait for a table lock and processes events meanwhile.
//   the error box         shows ErrorBoxTextOf(failure) unless IsSilentAbort(failure).
#pragma once

#include "window/application_title.h"
#include "window/failure_text.h"
#include "window/field_cells.h"
#include "window/grid_rows.h"
#include "window/lock_wait.h"
#include "window/password_prompt.h"
#include "window/repaint_pace.h"
#include "window/short_date.h"
#include "window/start_options.h"
#include "window/texts.h"
#include "window/window_actions.h"
