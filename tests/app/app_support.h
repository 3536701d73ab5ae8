// What the window's tests share: NFe tables made at test time, their rows read back through a
// table component, and a watcher that answers the application's modal boxes as they come up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace app_testing {

struct Invoice {
  std::optional<int> filial, nota, clifor;
  std::optional<int> day;  // day number, 1 = 1 January 0001
  std::string chave, nfe, aut, canc;
};

Invoice MakeInvoice(int filial, int nota, int clifor, int day, std::string chave, std::string nfe = "",
                    std::string aut = "", std::string canc = "");
int DayNumber(int year, int month, int day);

// Creates dir/NFeBase_<year>.DB (2 KiB blocks of two rows, so that a few rows take several blocks).
// Returns "" or the engine's text.
std::string WriteInvoices(const std::string& dir, const std::vector<Invoice>& rows, const std::string& year = "2013",
                          const std::string& password = "");
// Every row in the table's order, read through a TTable with the NFe field objects (memos as
// their bytes). `error` receives a failure's text.
std::vector<Invoice> ReadInvoices(const std::string& dir, std::string* error = nullptr, const std::string& year = "2013");
bool SameInvoice(const Invoice& a, const Invoice& b);

// A box as it was seen.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString default_button, escape_button;
  QString class_name;
};

// Watches for the application's modal window and answers it: the next queued answer (a
// button's text, "Esc", or a text to type into the box's line edit followed by a button, as
// "type:secret|&OK"), else the escape button.
class BoxWatcher : public QObject {
  Q_OBJECT

 public:
  BoxWatcher();
  void Answer(const QString& answer) { answers_.append(answer); }
  const std::vector<SeenBox>& seen() const { return seen_; }
  void Clear() { seen_.clear(); }

 private:
  void Poll();

  QTimer timer_;
  QStringList answers_;
  std::vector<SeenBox> seen_;
};

}  // namespace app_testing
