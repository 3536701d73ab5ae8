// The repair run started from the main window's "Rodar" on Qt's offscreen platform, as the
// operator runs it: the bar repainted by the run and the grid following the backup copy.
#pragma once

#include <string>

// Seconds from the click to the closing message (-1 with the error box's text on stderr when
// the run fails); `paints` receives how often the bar (and the grid with it) was painted, and
// `paint_secs` the time that painting took.
double RepairThroughWindow(const std::string& backup_dir, const std::string& base_dir, int* paints,
                           double* paint_secs);
