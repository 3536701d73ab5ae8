#include "bench/window_run.h"

#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/application.h"
#include "app/directory_edit.h"
#include "app/form1.h"
#include "app/progress_bar.h"

double RepairThroughWindow(const std::string& backup_dir, const std::string& base_dir, int* paints,
                           double* paint_secs) {
  using Clock = std::chrono::steady_clock;
  // Set before the Application below is constructed, since Qt picks its platform when the
  // application is created.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "repair_bench";
  char* argv[] = {name, nullptr};
  app::Application application(argc, argv);
  app::TForm1 form;
  form.eDirBackup->setText(QString::fromStdString(backup_dir));
  form.edirBaseRavelo->setText(QString::fromStdString(base_dir));
  form.show();
  QCoreApplication::processEvents();

  // The run ends with a modal box: its coming up ends the measurement, then it is closed.
  Clock::time_point ended;
  bool failed = false;
  QTimer closer;
  closer.setInterval(1);
  // The first tick that finds a modal QMessageBox stamps the end, so the measured time can run up
  // to about one polling interval past the box's appearance.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    ended = Clock::now();
    // Only a box with the critical icon counts as a failed run; its text goes to stderr and the
    // caller gets -1.
    if (box->icon() == QMessageBox::Critical) {
      failed = true;
      std::fprintf(stderr, "%s\n", box->text().toStdString().c_str());
    }
    box->close();
  });
  closer.start();
  const Clock::time_point started = Clock::now();
  form.Button1->click();
  *paints = form.ProgressBar1->paints();
  *paint_secs = double(form.ProgressBar1->paintNanoseconds()) / 1e9;
  if (failed) return -1;
  return std::chrono::duration<double>(ended - started).count();
}
