// The application's title: the executable's file name without its extensions, its first character
// upper case and the rest lower case ("C:\Ravelo\CORRIGEXML.EXE" gives "Corrigexml"). It is the caption of
// the message boxes; the main window has a caption of its own.
#pragma once

#include <QString>

namespace app {

// After the last "\" or "/", cut at the first "."; the first character upper case, the rest lower
// case ("tabela.exe" gives "Tabela").
QString ApplicationTitleOf(const QString& executable_path);
// The title of the running executable.
QString ApplicationTitle();

}  // namespace app
