// corrigexml: the window of the NFe table repair. Start-up: the application object, the table
// password prompt, the main window with its 33 components (no table opened), then the message
// loop until the main window closes; every ordinary end exits with 0.
#include <QStringList>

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
  if (!options.error.isEmpty()) {
    app::ShowErrorBox(options.error + QStringLiteral("\n\n") + options.usage);
    return 2;
  }
  if (options.help) {
    app::ShowPlainMessage(options.usage);
    return 0;
  }
  tables::SetPasswordProvider(app::WindowPasswordProvider());

  app::TForm1 Form1;
  if (options.backup) Form1.eDirBackup->setText(*options.backup);
  if (options.base) Form1.edirBaseRavelo->setText(*options.base);
  if (options.year) Form1.eAnoTabela->setText(*options.year);
  Form1.show();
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
