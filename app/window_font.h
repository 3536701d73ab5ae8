// The window's font: Tahoma with an 11-pixel character height. Where the system has no Tahoma,
// the copy that Debian's fonts-wine installs outside fontconfig's folders is loaded for the
// application; failing that, Qt's nearest sans-serif at the same pixel size stands in.
#pragma once

#include <QFont>

namespace app {

QFont WindowFont();

}  // namespace app
