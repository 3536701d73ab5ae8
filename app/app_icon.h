// The application's icon, drawn here at 32 x 32 pixels: a sheet of XML with a green check mark.
#pragma once

#include <QIcon>
#include <QImage>

namespace app {

QImage AppIconImage();
QIcon AppIcon();

}  // namespace app
