/*
 * Returns the window font and, on first use, registers a Tahoma file with Qt when no installed
 * family of that name exists.
 */
#include "app/window_font.h"

#include <QFile>
#include <QFontDatabase>

namespace app {

namespace {

constexpr const char* kFamily = "Tahoma";
constexpr int kPixelSize = 11;
constexpr const char* kBundledCopies[] = {"/usr/share/wine/fonts/tahoma.ttf"};

void MakeTahomaAvailable() {
  // Checked once per process: later calls skip the font database lookup, whether or not the first
  // call found a file.
  static bool tried = false;
  if (tried) return;
  tried = true;
  if (QFontDatabase::families().contains(QString::fromLatin1(kFamily), Qt::CaseInsensitive)) return;
  for (const char* path : kBundledCopies)
    if (QFile::exists(QString::fromLatin1(path)) && QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0)
      return;
}

}  // namespace

QFont WindowFont() {
  MakeTahomaAvailable();
  QFont font(QString::fromLatin1(kFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kPixelSize);
  return font;
}

}  // namespace app
