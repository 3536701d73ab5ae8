#include "app/password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/message_boxes.h"
#include "tables/password_text.h"
#include "tables/text.h"

namespace app {

PasswordDialog::PasswordDialog(bool wrong, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Enter password"));
  setObjectName(QStringLiteral("PasswordDialog"));
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(wrong ? QStringLiteral("The password was not accepted. Password:") : QStringLiteral("Password:"),
                           this);
  edit_ = new QLineEdit(this);
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setObjectName(QStringLiteral("Password"));
  edit_->setAccessibleName(QStringLiteral("Password"));
  label->setBuddy(edit_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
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

px::PasswordProvider WindowPasswordProvider() {
  return [](int, bool wrong, std::string* password) {
    PasswordDialog dialog(wrong, BoxOwner());
    if (dialog.exec() != QDialog::Accepted) return false;
    *password = dialog.TakePassword();
    return true;
  };
}

}  // namespace app
