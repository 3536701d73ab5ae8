#include "app/application_title.h"

#include <QCoreApplication>

#include "window/application_title.h"

namespace app {

QString ApplicationTitleOf(const QString& executable_path) {
  return QString::fromStdU16String(window::ApplicationTitleOf(
      executable_path.toStdU16String(),
      [](const std::u16string& text) { return QString::fromStdU16String(text).toLower().toStdU16String(); }));
}

QString ApplicationTitle() {
  // applicationFilePath() needs the application object; before it exists argv[0] is unknown.
  if (!QCoreApplication::instance()) return QString();
  return ApplicationTitleOf(QCoreApplication::applicationFilePath());
}

}  // namespace app
