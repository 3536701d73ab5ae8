// The edits for the two directories: a plain single-line edit (no completion: a pop-up list
// would cover the controls below it and take the click meant for them) that takes a folder
// dropped onto it.
#pragma once

#include <QLineEdit>

class QMimeData;

namespace app {

class DirectoryEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit DirectoryEdit(QWidget* parent = nullptr);

  // The local folder a drag carries ("" when it carries none).
  static QString DroppedFolder(const QMimeData* data);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace app
