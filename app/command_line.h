// The start options (window/start_options.h) as the Qt face reads them from its arguments.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace app {

struct StartOptions {
  std::optional<QString> backup, base, year;
  bool help = false;
  QString error;  // not empty when an argument could not be read (the window opens all the same)
  QString usage;
};

// `arguments` begins with the program's name, as QCoreApplication::arguments() gives them.
StartOptions ParseStartOptions(const QStringList& arguments);

}  // namespace app
