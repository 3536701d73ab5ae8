#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace app {

QImage AppIconImage() {
  constexpr int kSize = 32;
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // The sheet, with its top-right corner folded.
  QPainterPath sheet;
  sheet.moveTo(5.5, 2.5);
  sheet.lineTo(20.5, 2.5);
  sheet.lineTo(26.5, 8.5);
  sheet.lineTo(26.5, 29.5);
  sheet.lineTo(5.5, 29.5);
  sheet.closeSubpath();
  p.setPen(QPen(QColor(0x44, 0x55, 0x66), 1));
  p.setBrush(QColor(0xFA, 0xFA, 0xF2));
  p.drawPath(sheet);
  QPainterPath fold;
  fold.moveTo(20.5, 2.5);
  fold.lineTo(20.5, 8.5);
  fold.lineTo(26.5, 8.5);
  p.setBrush(QColor(0xD8, 0xDC, 0xE0));
  p.drawPath(fold);

  // "</>" in blue, as the tag brackets of the XML the tool repairs.
  p.setPen(QPen(QColor(0x1F, 0x5F, 0xBF), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(11, 9), QPointF(8, 12.5), QPointF(11, 16)}));
  p.drawLine(QPointF(16.5, 8.5), QPointF(13.5, 16.5));
  p.drawPolyline(QPolygonF({QPointF(19, 9), QPointF(22, 12.5), QPointF(19, 16)}));

  // The check mark of a repaired table.
  p.setPen(QPen(QColor(0x1E, 0x9E, 0x3E), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(10, 22), QPointF(14, 26), QPointF(23, 18)}));
  p.end();
  return image;
}

QIcon AppIcon() { return QIcon(QPixmap::fromImage(AppIconImage())); }

}  // namespace app
