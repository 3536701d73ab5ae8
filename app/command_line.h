// corrigexml [--backup DIR] [--base DIR] [--year YEAR]: texts that replace the design's texts of
// the three edits at start-up.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace app {

struct StartOptions {
  std::optional<QString> backup, base, year;
  bool help = false;
  QString error;  // not empty when the arguments could not be read
  QString usage;
};

StartOptions ParseStartOptions(const QStringList& arguments);

}  // namespace app
