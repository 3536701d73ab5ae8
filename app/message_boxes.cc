/*
 * Builds the application's modal boxes on QMessageBox with buttons given their own texts, each
 * captioned with the application title and parented by BoxOwner. The main window registered
 * through SetMainWindow is held in a QPointer, so a destroyed window leaves the owner null rather
 * than dangling.
 */
#include "app/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/application_title.h"
#include "window/texts.h"

namespace app {

namespace {

QPointer<QWidget>& MainWindowSlot() {
  static QPointer<QWidget> window;
  return window;
}

// Buttons keep the operator's texts whatever language Qt was built for.
void ShowBox(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton, BoxOwner());
  QPushButton* ok = box.addButton(QString::fromUtf8(window::text::kOk), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.setWindowModality(Qt::ApplicationModal);
  // Plain text, so a failure's text is shown as given and never read as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void SetMainWindow(QWidget* window) { MainWindowSlot() = window; }

QWidget* BoxOwner() {
  // An open modal dialog comes first, so a box raised from inside it stacks above it; then the
  // active window, then the registered main window, which may be null.
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  return MainWindowSlot().data();
}

QString ErrorBoxTextOf(std::exception_ptr failure) { return QString::fromStdString(window::ErrorBoxTextOf(failure)); }

void ShowErrorBox(const QString& text) { ShowBox(QMessageBox::Critical, text); }

void ShowFailure(std::exception_ptr failure) {
  if (window::IsSilentAbort(failure)) return;
  ShowErrorBox(ErrorBoxTextOf(failure));
}

void ShowPlainMessage(const QString& text) { ShowBox(QMessageBox::NoIcon, text); }

bool ConfirmDeleteRecord() {
  QMessageBox box(QMessageBox::Question, ApplicationTitle(), QString::fromUtf8(window::text::kDeleteRecord),
                  QMessageBox::NoButton, BoxOwner());
  QPushButton* ok = box.addButton(QString::fromUtf8(window::text::kOk), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QString::fromUtf8(window::text::kCancel), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return box.clickedButton() == ok;
}

}  // namespace app
