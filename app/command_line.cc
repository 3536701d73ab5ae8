/*
 * Turns Qt's argument list into std::string, has window::ParseStartOptions read it, and turns the
 * result back into QStrings; the usage text is filled in on every call.
 */
#include "app/command_line.h"

#include <string>
#include <vector>

#include "window/start_options.h"

namespace app {

StartOptions ParseStartOptions(const QStringList& arguments) {
  std::vector<std::string> args;
  // Starts at 1 because index 0 holds the program's name.
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
  const window::StartOptions read = window::ParseStartOptions(args);
  auto text = [](const std::optional<std::string>& v) -> std::optional<QString> {
    if (!v) return std::nullopt;
    return QString::fromStdString(*v);
  };
  StartOptions out;
  out.backup = text(read.backup);
  out.base = text(read.base);
  out.year = text(read.year);
  out.help = read.help;
  out.error = QString::fromStdString(read.error);
  out.usage = QString::fromStdString(window::StartOptionsUsage());
  return out;
}

}  // namespace app
