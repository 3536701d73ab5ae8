/*
 * Paints the grid's row marks in its vertical header: each section is first drawn by Qt, then the
 * mark that its DataSetModel reports for that row is drawn over it in the palette's text colour.
 */
#include "app/grid_indicator.h"

#include <QPainter>
#include <QPolygon>

#include "app/dataset_model.h"

namespace app {

// Sections neither resize, react to clicks nor highlight, so the header only carries the marks.
GridIndicator::GridIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
  setSectionResizeMode(QHeaderView::Fixed);
  setSectionsClickable(false);
  setHighlightSections(false);
}

void GridIndicator::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
  painter->save();
  QHeaderView::paintSection(painter, rect, logical_index);
  painter->restore();
  // Under any other model, or none, the sections stay as Qt drew them.
  const auto* m = qobject_cast<const DataSetModel*>(model());
  if (!m) return;
  const RowMark mark = m->markOf(logical_index);
  if (mark == RowMark::kNone) return;
  painter->save();
  painter->setClipRect(rect);
  painter->setRenderHint(QPainter::Antialiasing, false);
  const QColor ink = palette().color(QPalette::WindowText);
  painter->setPen(ink);
  painter->setBrush(ink);
  // Each shape lies a few pixels around the section's centre and is clipped to the section; the
  // arrow, for example, spans x-2 to x+2 and y-4 to y+4.
  const QPoint c = rect.center();
  switch (mark) {
    case RowMark::kCurrent:
      painter->drawPolygon(QPolygon({QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()), QPoint(c.x() - 2, c.y() + 4)}));
      break;
    case RowMark::kEditing:
      painter->drawLine(c.x(), c.y() - 4, c.x(), c.y() + 4);
      painter->drawLine(c.x() - 2, c.y() - 5, c.x() + 2, c.y() - 5);
      painter->drawLine(c.x() - 2, c.y() + 5, c.x() + 2, c.y() + 5);
      break;
    case RowMark::kInserting:
      painter->drawLine(c.x(), c.y() - 4, c.x(), c.y() + 4);
      painter->drawLine(c.x() - 4, c.y() - 2, c.x() + 4, c.y() + 2);
      painter->drawLine(c.x() - 4, c.y() + 2, c.x() + 4, c.y() - 2);
      break;
    case RowMark::kNone:
      break;
  }
  painter->restore();
}

}  // namespace app
