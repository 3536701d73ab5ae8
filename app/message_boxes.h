// The application's modal boxes: the standard error box through which every failure reaches the
// operator, the plain message box that closes a repair run, and the grid's delete confirmation.
// Each has the application title as its caption and is owned by the active window.
#pragma once

#include <exception>
#include <string>

#include <QString>

#include "repair/repair_run.h"
#include "window/failure_text.h"

class QWidget;

namespace app {

// The silent abort: a failure that stops what is being done without telling the operator.
using window::EAbort;

// The window that owns the boxes when no window of the application is active.
void SetMainWindow(QWidget* window);
QWidget* BoxOwner();

// The text the error box shows for a failure (window/failure_text.h).
QString ErrorBoxTextOf(std::exception_ptr failure);

// Stop icon, one "OK"; returns when the operator closes it.
void ShowErrorBox(const QString& text);
// The error box for a failure; nothing for a silent abort.
void ShowFailure(std::exception_ptr failure);
// No icon, one "OK" that is the default button; Esc and the close button close it too.
void ShowPlainMessage(const QString& text);
// "Delete record?" with "OK" and "Cancel"; true for OK.
bool ConfirmDeleteRecord();

// Runs f, showing in the error box whatever it throws. Every entry from Qt into code that may
// throw goes through here: Qt lets no exception cross its own frames.
template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
    ShowFailure(std::current_exception());
  }
}

// The run's closing message, shown in the plain message box.
class WindowMessageBox : public repair::MessageBox {
 public:
  void Show(const std::string& text) override { ShowPlainMessage(QString::fromStdString(text)); }
};

}  // namespace app
