// corrigexml: the window of the NFe table repair. Start-up: the application object, the table
// password prompt, the main window with its 33 components (no table opened), then the message
// loop until the main window closes; every ordinary end exits with 0. No argument keeps the
// window from opening: one that cannot be read is shown in the error box once it is up.
#include <QStringList>
#include <QTimer>

#include "app/app_icon.h"
#include "app/application.h"
#include "app/command_line.h"
#include "app/directory_edit.h"
#include "app/form1.h"
#include "app/message_boxes.h"
#include "app/password_dialog.h"
#include "tables/session.h"

int main(int argc, char** argv) {
  app::Application application(argc, argv);
  QApplication::setWindowIcon(app::AppIcon());
  const app::StartOptions options = app::ParseStartOptions(QApplication::arguments());
  if (options.help && options.error.isEmpty()) {
    app::ShowPlainMessage(options.usage);
    return 0;
  }
  tables::SetPasswordProvider(app::WindowPasswordProvider());

  app::TForm1 Form1;
  if (options.backup) Form1.eDirBackup->setText(*options.backup);
  if (options.base) Form1.edirBaseRavelo->setText(*options.base);
  if (options.year) Form1.eAnoTabela->setText(*options.year);
  Form1.show();
  if (!options.error.isEmpty()) {
    const QString error = options.error + QStringLiteral("\n\n") + options.usage;
    QTimer::singleShot(0, &Form1, [error] { app::ShowErrorBox(error); });
  }
  for (;;) {
    try {
      return application.exec();
    } catch (...) {
      // A failure that escaped the loop itself: shown, then the loop goes on.
      app::ShowFailure(std::current_exception());
      if (!Form1.isVisible()) return 0;
    }
  }
}
