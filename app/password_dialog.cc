/*
 * Asks for the table password in a modal dialog and hands it on. DialogPasswordPrompt::Ask shows
 * one dialog per question and returns the typed UTF-16 text, and window::PromptingPasswordProvider
 * builds the engine's provider over that prompt. The typed text is cleared from the edit as soon
 * as it has been read.
 */
#include "app/password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/message_boxes.h"
#include "tables/password_text.h"
#include "tables/text.h"
#include "window/texts.h"

namespace app {

PasswordDialog::PasswordDialog(bool wrong, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(window::text::kPasswordCaption));
  setObjectName(QStringLiteral("PasswordDialog"));
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  // With wrong set, the label shows the text for a password that was refused.
  auto* label =
      new QLabel(QString::fromUtf8(wrong ? window::text::kPasswordWrongLabel : window::text::kPasswordLabel), this);
  edit_ = new QLineEdit(this);
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setObjectName(QStringLiteral("Password"));
  edit_->setAccessibleName(QStringLiteral("Password"));
  label->setBuddy(edit_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QString::fromUtf8(window::text::kPasswordOk), QDialogButtonBox::AcceptRole);
  buttons->addButton(QString::fromUtf8(window::text::kPasswordCancel), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  edit_->setFocus();
}

std::string PasswordDialog::TakePassword() {
  std::string password = tables::PasswordBytes(tables::Utf16ToUtf8(edit_->text().toStdU16String()));
  edit_->clear();
  return password;
}

bool DialogPasswordPrompt::Ask(bool wrong, std::u16string* typed) {
  PasswordDialog dialog(wrong, BoxOwner());
  // Cancel, Esc or the close box gives false, and *typed is left untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  *typed = dialog.edit()->text().toStdU16String();
  dialog.edit()->clear();
  return true;
}

px::PasswordProvider WindowPasswordProvider() {
  // A function-local static, created on the first call and living until the program ends, so
  // whatever the provider keeps of it stays valid.
  static DialogPasswordPrompt prompt;
  return window::PromptingPasswordProvider(prompt);
}

}  // namespace app
