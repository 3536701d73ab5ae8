// The application's title as the Qt face takes it: window::ApplicationTitleOf over the running
// executable's path, lowered by Qt.
#pragma once

#include <QString>

namespace app {

QString ApplicationTitleOf(const QString& executable_path);
// The title of the running executable.
QString ApplicationTitle();

}  // namespace app
