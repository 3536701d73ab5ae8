/*
 * A line edit that takes a dragged local folder: enter, move and drop all ask DroppedFolder, and
 * only a drop carrying a folder replaces the text; other drags get QLineEdit's own handling.
 */
#include "app/directory_edit.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace app {

DirectoryEdit::DirectoryEdit(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

QString DirectoryEdit::DroppedFolder(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QString();
  // The first URL that is a local directory wins; files and remote URLs are skipped, so a drag of
  // a file and then a folder gives the folder.
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QFileInfo info(url.toLocalFile());
    if (info.isDir()) return QDir::toNativeSeparators(info.absoluteFilePath());
  }
  return QString();
}

void DirectoryEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFolder(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    QLineEdit::dragEnterEvent(event);
}

void DirectoryEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFolder(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    QLineEdit::dragMoveEvent(event);
}

void DirectoryEdit::dropEvent(QDropEvent* event) {
  const QString folder = DroppedFolder(event->mimeData());
  if (folder.isEmpty()) {
    QLineEdit::dropEvent(event);
    return;
  }
  setText(folder);
  setFocus(Qt::OtherFocusReason);
  event->acceptProposedAction();
}

}  // namespace app
