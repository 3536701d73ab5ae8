// The table password prompt "Enter password" (masked input, "&OK" and "Cancel"), and the
// engine's password provider that asks through it while the window runs.
#pragma once

#include <string>

#include <QDialog>

#include "engine/table/table.h"
#include "window/password_prompt.h"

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

// The prompt for window::PromptingPasswordProvider (the retry rule): the dialog, modal.
class DialogPasswordPrompt : public window::PasswordPrompt {
 public:
  bool Ask(bool wrong, std::u16string* typed) override;
};

// The engine's password provider over the dialog: asks until the operator cancels (the engine
// then fails with its own text).
px::PasswordProvider WindowPasswordProvider();

}  // namespace app
