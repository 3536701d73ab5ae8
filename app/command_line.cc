#include "app/command_line.h"

#include <QCommandLineParser>

namespace app {

StartOptions ParseStartOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Repairs the XML memos of the NFe table from a backup copy."));
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("Shows this help."));
  const QCommandLineOption backup(QStringLiteral("backup"), QStringLiteral("Backup directory."), QStringLiteral("DIR"));
  const QCommandLineOption base(QStringLiteral("base"), QStringLiteral("Base directory."), QStringLiteral("DIR"));
  const QCommandLineOption year(QStringLiteral("year"), QStringLiteral("Table year."), QStringLiteral("YEAR"));
  parser.addOption(help_option);
  parser.addOption(backup);
  parser.addOption(base);
  parser.addOption(year);
  StartOptions out;
  out.usage = parser.helpText();
  if (!parser.parse(arguments)) {
    out.error = parser.errorText();
    return out;
  }
  if (!parser.positionalArguments().isEmpty()) {
    out.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    return out;
  }
  out.help = parser.isSet(help_option);
  if (parser.isSet(backup)) out.backup = parser.value(backup);
  if (parser.isSet(base)) out.base = parser.value(base);
  if (parser.isSet(year)) out.year = parser.value(year);
  return out;
}

}  // namespace app
