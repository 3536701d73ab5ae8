/*
 * Test helpers for NFe tables and modal boxes. WriteInvoices creates a table straight through the
 * engine, and ReadInvoices reads it back through a TTable with the application's field objects. A
 * test can then compare, with SameInvoice, what went in against what the components see.
 * BoxWatcher polls every 20 ms for the active modal dialog, records it as a SeenBox, and answers
 * it from its queue.
 */
#include "tests/app/app_support.h"

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "engine/format/record.h"
#include "engine/table/table.h"
#include "tables/nfe.h"

namespace app_testing {

Invoice MakeInvoice(int filial, int nota, int clifor, int day, std::string chave, std::string nfe, std::string aut,
                    std::string canc) {
  Invoice r;
  r.filial = filial;
  r.nota = nota;
  r.clifor = clifor;
  r.day = day;
  r.chave = std::move(chave);
  r.nfe = std::move(nfe);
  r.aut = std::move(aut);
  r.canc = std::move(canc);
  return r;
}

int DayNumber(int year, int month, int day) { return int(px::DayNumber(year, month, day)); }

std::string WriteInvoices(const std::string& dir, const std::vector<Invoice>& rows, const std::string& year,
                          const std::string& password) {
  px::NewTableSpec spec = tables::NfeTableSpec();
  spec.block_kib = 2;
  spec.password = password;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Create(dir, tables::NfeTableFileName(year), spec, &t);
  if (!s.ok()) return s.text();
  // An absent integer is written as a blank, which ReadInvoices turns back into an empty optional,
  // not 0.
  auto opt = [](const std::optional<int>& v) { return v ? px::Value::Int(*v) : px::Value::Null(); };
  // An empty string is written as a blank, and a blank memo reads back as "", so such a row still
  // compares equal.
  auto text = [](const std::string& v) { return v.empty() ? px::Value::Null() : px::Value::Bytes(v); };
  for (const Invoice& r : rows) {
    px::RecordId id;
    // Values follow the column order of NfeTableSpec; day goes into the Date column as its day
    // number.
    s = t->Insert({opt(r.filial), opt(r.nota), opt(r.clifor), opt(r.day), text(r.chave), text(r.nfe), text(r.aut),
                   text(r.canc)},
                  &id);
    // Stops at the first failed insert; rows inserted before it stay in the file.
    if (!s.ok()) return s.text();
  }
  return "";
}

std::vector<Invoice> ReadInvoices(const std::string& dir, std::string* error, const std::string& year) {
  std::vector<Invoice> out;
  tables::TTable table("TLeitura");
  tables::NfeFields f = tables::DeclareNfeFields(table);
  try {
    table.SetDatabaseName(dir);
    table.SetTableName(tables::NfeTableFileName(year));
    table.SetReadOnly(true);
    table.OpenTable();
    for (table.GoToFirstRow(); !table.AtEnd(); table.GoToNextRow()) {
      Invoice r;
      // Presence comes from IsNull, because IntegerValue and DateTimeValue read a blank as 0.
      auto opt = [](const tables::TField* x, int v) { return x->IsNull() ? std::nullopt : std::optional<int>(v); };
      r.filial = opt(f.Filial, f.Filial->IntegerValue());
      r.nota = opt(f.Num_Nota, f.Num_Nota->IntegerValue());
      r.clifor = opt(f.Cod_Clifor, f.Cod_Clifor->IntegerValue());
      // A date-time value of 0 gives day 693594 in the 1 = first day of year 1 count; int() drops
      // the time-of-day fraction.
      r.day = opt(f.Dt_Entrada, int(f.Dt_Entrada->DateTimeValue()) + int(tables::kDateTimeEpochDay));
      // The key is taken as the column's stored bytes, not through the field object.
      r.chave = table.ColumnValue(f.Chave_NFe->column()).bytes;
      r.nfe = f.XmlNFe->Bytes();
      r.aut = f.XmlAutUso->Bytes();
      r.canc = f.XmlCancelaInutiliza->Bytes();
      out.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    // Rows read before the failure are still returned.
    if (error) *error = e.what();
  }
  return out;
}

bool SameInvoice(const Invoice& a, const Invoice& b) {
  return a.filial == b.filial && a.nota == b.nota && a.clifor == b.clifor && a.day == b.day && a.chave == b.chave &&
         a.nfe == b.nfe && a.aut == b.aut && a.canc == b.canc;
}

BoxWatcher::BoxWatcher() {
  connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Poll);
  timer_.start(20);
}

void BoxWatcher::Poll() {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  // A hidden or non-dialog modal window is left alone; the next tick looks again.
  if (!dialog || !dialog->isVisible()) return;
  SeenBox seen;
  seen.title = dialog->windowTitle();
  seen.class_name = QString::fromLatin1(dialog->metaObject()->className());
  QAbstractButton* escape = nullptr;
  // A message box gives its text, icon, default and escape buttons; any other dialog gives only
  // its push buttons and its default one.
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    if (box->defaultButton()) seen.default_button = box->defaultButton()->text();
    escape = box->escapeButton();
    if (escape) seen.escape_button = escape->text();
  } else {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      seen.buttons << b->text();
      if (b->isDefault()) seen.default_button = b->text();
    }
  }
  seen_.push_back(seen);
  // Each poll that finds a visible dialog uses one answer, so a box that stays open after "Esc" is
  // recorded and answered again.
  QString answer = answers_.isEmpty() ? QStringLiteral("Esc") : answers_.takeFirst();
  if (answer.startsWith(QStringLiteral("type:"))) {
    // For "type:secret|&OK" bar is 11, so mid(5, 6) types "secret" and the answer becomes "&OK".
    const qsizetype bar = answer.indexOf(u'|');
    if (auto* edit = dialog->findChild<QLineEdit*>()) edit->setText(answer.mid(5, bar - 5));
    answer = answer.mid(bar + 1);
  }
  if (answer == QStringLiteral("Esc")) {
    QTest::keyClick(dialog, Qt::Key_Escape);
    return;
  }
  // The match is on the exact button text, '&' mnemonic included.
  for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
    if (b->text() == answer) {
      b->click();
      return;
    }
  // With no button of that text, the dialog is closed as rejected.
  dialog->reject();
}

}  // namespace app_testing
