// The table password prompt "Enter password" (masked input, "&OK" and "Cancel"), and the
// engine's password provider that asks through it while the window runs.
#pragma once

#include <string>

#include <QDialog>

#include "engine/table.h"

class QLabel;
class QLineEdit;

namespace app {

class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PasswordDialog(bool wrong, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  // The typed password as the table compares it, then emptied from the dialog.
  std::string TakePassword();

 private:
  QLineEdit* edit_;
};

// Asks until the operator cancels (the engine then fails with its own text).
px::PasswordProvider WindowPasswordProvider();

}  // namespace app
