// The main window's grid over a large backup copy, on Qt's offscreen platform: opening and the
// first screen, scrolling to the last row, and jumps across the table, each with the time taken
// and the data blocks the grid read (rows are read as they come into view, memos never).
//
//   grid_bench [ROWS]    (default 50000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QScrollBar>

#include "app/dataset_model.h"
#include "app/db_grid.h"
#include "app/form1.h"
#include "engine/table/table.h"
#include "tables/nfe.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since a, as a fraction, on the steady clock, so changes to the wall clock do not
// skew the figures.
double MsSince(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// Clears dir, lays a new NFe table there and inserts `rows` rows; row k has 1, k, 1 and 735000 in
// its integer fields, "3513" followed by k as key bytes (k = 12 gives "351312"), a short XML memo
// and two null memos.
bool Build(const std::string& dir, int rows) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Create(dir, "NFeBase_2013.DB", tables::NfeTableSpec(), &t);
  // s carries over between steps, so the loop stops at the first failing Create or Insert, and t
  // is used only after Create succeeded.
  for (int k = 0; s.ok() && k < rows; ++k) {
    px::RecordId id;
    s = t->Insert({px::Value::Int(1), px::Value::Int(k), px::Value::Int(1), px::Value::Int(735000),
                   px::Value::Bytes("3513" + std::to_string(k)), px::Value::Bytes("<NFe>" + std::to_string(k) + "</NFe>"),
                   px::Value::Null(), px::Value::Null()},
                  &id);
  }
  if (!s.ok()) std::fprintf(stderr, "%s\n", s.text().c_str());
  return s.ok();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 through atoi, and so a table with no rows.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 50000;
  const std::string dir = (std::filesystem::temp_directory_path() / "corrige-grid-bench").string();
  if (!Build(dir, rows)) return 1;
  // Must come before QApplication is constructed, which is when Qt chooses the platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  char name[] = "grid_bench";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);
  app::TForm1 form;
  form.show();
  // Lets the shown window settle before anything is timed.
  QCoreApplication::processEvents();
  app::DataSetModel* model = form.DBGrid1->dataModel();

  auto a = Clock::now();
  form.TOrigemBKP.SetDatabaseName(dir);
  form.TOrigemBKP.OpenTable();
  // grab renders the grid into a pixmap, which paints the first screen and makes the grid read the
  // rows in view; the timing includes it.
  form.DBGrid1->grab();
  std::printf("grid: %d rows; open and first screen %.1f ms, %lld blocks read\n", model->rowCount(), MsSince(a),
              (long long)model->blocksRead());
  a = Clock::now();
  // Block counts are cumulative, so each measurement takes the difference from this snapshot.
  int64_t before = model->blocksRead();
  form.DBGrid1->scrollToBottom();
  form.DBGrid1->grab();
  std::printf("grid: to the last row %.1f ms, %lld blocks read\n", MsSince(a), (long long)(model->blocksRead() - before));
  constexpr int kJumps = 200;
  a = Clock::now();
  before = model->blocksRead();
  QScrollBar* bar = form.DBGrid1->verticalScrollBar();
  for (int i = 0; i < kJumps; ++i) {
    // 7919 is prime and so shares no factor with 200: i*7919 mod 200 takes each value 0..199 once,
    // visiting 200 evenly spaced positions in scattered order (i = 1 gives 119/200 of the
    // maximum). The int64_t keeps the product with maximum() from overflowing int.
    bar->setValue(int((int64_t(i) * 7919 % kJumps) * bar->maximum() / kJumps));
    form.DBGrid1->grab();
  }
  std::printf("grid: %d jumps across the table %.2f ms each, %.1f blocks read each\n", kJumps, MsSince(a) / kJumps,
              double(model->blocksRead() - before) / kJumps);
  // The table is closed before its directory is removed.
  form.TOrigemBKP.CloseTable();
  std::filesystem::remove_all(dir);
  return 0;
}
