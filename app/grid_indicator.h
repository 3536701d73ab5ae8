// The grid's indicator column: the vertical header, which marks the current row with an arrow,
// a row being edited with an I-beam and a row being inserted with an asterisk.
#pragma once

#include <QHeaderView>

namespace app {

class GridIndicator : public QHeaderView {
  Q_OBJECT

 public:
  explicit GridIndicator(QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
};

}  // namespace app
