#include "app/application_title.h"

#include <QCoreApplication>

namespace app {

QString ApplicationTitleOf(const QString& executable_path) {
  const qsizetype slash = std::max(executable_path.lastIndexOf(u'\\'), executable_path.lastIndexOf(u'/'));
  QString name = executable_path.mid(slash + 1);
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (!name.isEmpty()) name = name.left(1).toUpper() + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() {
  // applicationFilePath() needs the application object; before it exists argv[0] is unknown.
  if (!QCoreApplication::instance()) return QString();
  return ApplicationTitleOf(QCoreApplication::applicationFilePath());
}

}  // namespace app
