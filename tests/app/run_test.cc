// A repair run started from "Rodar" on demo tables: the bar's Max and Position, the closing
// message (closed by the test), the grid following the backup copy, and the live table repaired;
// failing runs that show the engine's text in the error box and leave the window usable for a
// successful one; "Sair" ending the message loop with exit code 0.
#include <algorithm>
#include <random>
#include <tuple>

#include <QApplication>
#include <QFile>
#include <QWindow>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "app/dataset_model.h"
#include "app/db_grid.h"
#include "app/db_memo.h"
#include "app/directory_edit.h"
#include "app/form1.h"
#include "app/progress_bar.h"
#include "demo/demo_data.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/app/app_support.h"

using app_testing::BoxWatcher;
using app_testing::Invoice;

namespace {

struct DemoTables {
  QTemporaryDir root;
  std::string backup, base;
  std::vector<Invoice> rows;
};

// A backup of `count` invoices and a live copy that lost every fifth row and some XML.
void MakeDemo(DemoTables* d, int count) {
  d->backup = d->root.filePath(QStringLiteral("backup")).toStdString();
  d->base = d->root.filePath(QStringLiteral("base")).toStdString();
  QVERIFY(QDir().mkpath(QString::fromStdString(d->backup)));
  QVERIFY(QDir().mkpath(QString::fromStdString(d->base)));
  std::mt19937 rng(8);
  std::vector<Invoice> live;
  for (int i = 0; i < count; ++i) {
    const demo::NfeDocument doc = demo::MakeDocument(1 + i % 2, 500 + i / 2, rng, 1500);
    Invoice r = app_testing::MakeInvoice(doc.filial, doc.num_nota, doc.cod_clifor, int(doc.day_number), doc.chave,
                                         doc.xml_nfe, doc.xml_aut_uso, doc.xml_cancela);
    d->rows.push_back(r);
    if (i % 5 == 0) continue;
    if (i % 3 == 0) r.nfe.clear();
    if (i % 4 == 0) r.aut = "<stale/>";
    live.push_back(r);
  }
  QCOMPARE(app_testing::WriteInvoices(d->backup, d->rows), std::string());
  QCOMPARE(app_testing::WriteInvoices(d->base, live), std::string());
}

auto Key(const Invoice& r) { return std::make_tuple(r.filial, r.nota, r.clifor, r.day); }

bool Repaired(const DemoTables& d) {
  std::string error;
  std::vector<Invoice> live = app_testing::ReadInvoices(d.base, &error);
  std::vector<Invoice> want = d.rows;
  auto by_key = [](const Invoice& a, const Invoice& b) { return Key(a) < Key(b); };
  std::sort(live.begin(), live.end(), by_key);
  std::sort(want.begin(), want.end(), by_key);
  if (!error.empty() || live.size() != want.size()) return false;
  for (size_t i = 0; i < live.size(); ++i)
    if (!app_testing::SameInvoice(live[i], want[i])) return false;
  return true;
}

// What the engine says when the backup table of these inputs is opened.
QString EngineText(const std::string& dir, const std::string& year) {
  tables::NfeComponents c;
  c.TOrigemBKP.SetDatabaseName(dir);
  c.TOrigemBKP.SetTableName(tables::NfeTableFileName(year));
  try {
    c.TOrigemBKP.OpenTable();
  } catch (const std::exception& e) {
    return QString::fromStdString(tables::AppendPeriod(e.what()));
  }
  return QString();
}

void SetEdits(app::TForm1& form, const std::string& backup, const std::string& base, const QString& year) {
  form.eDirBackup->setText(QString::fromStdString(backup));
  form.edirBaseRavelo->setText(QString::fromStdString(base));
  form.eAnoTabela->setText(year);
}

}  // namespace

class RunTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void WholeRunFromRodar();
  void FailingRunsThenASuccessfulOne_data();
  void FailingRunsThenASuccessfulOne();
  void EmptyBackup();
  void XmlOfAnotherInvoiceGetsASecondBox();
  void DamagedLiveTableNamesCheckAndRebuild();
  void SairEndsWithExitCodeZero();
  void PendingGridEditIsWrittenBeforeTheRun();
  void PendingGridEditIsWrittenBeforeTheClose();
  void LockedTableShowsTheWaitAndSairEndsIt();
  void EveryCloseEndsWithExitCodeZero_data();
  void EveryCloseEndsWithExitCodeZero();
};

void RunTest::WholeRunFromRodar() {
  DemoTables demo;
  MakeDemo(&demo, 120);
  QVERIFY(!Repaired(demo));
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  int moves = 0;
  connect(form.DBGrid1->dataModel(), &app::DataSetModel::currentRowMoved, this, [&] { ++moves; });
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  // The run returned after its closing message, which the watcher closed with Esc.
  QCOMPARE(watcher.seen().size(), size_t(1));
  const auto& box = watcher.seen()[0];
  QCOMPARE(box.text, QStringLiteral("Procedimento concluido"));
  QCOMPARE(box.title, QStringLiteral("app_run_test"));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QStringList{"OK"});
  QCOMPARE(box.default_button, QStringLiteral("OK"));
  QCOMPARE(form.ProgressBar1->Max(), 120);
  QCOMPARE(form.ProgressBar1->Position(), 120);
  QCOMPARE(form.ProgressBar1->value(), 120);
  QVERIFY(form.ProgressBar1->paints() > 0);
  QVERIFY(Repaired(demo));
  // Both tables stay open; the grid shows the backup rows with the last one current, having
  // followed the walk.
  QVERIFY(form.TOrigemBKP.Active());
  QVERIFY(form.TDestinoRAVELO.Active());
  QCOMPARE(form.DBGrid1->model()->rowCount(), 120);
  QCOMPARE(form.DBGrid1->currentIndex().row(), 119);
  QVERIFY(moves >= 120);
  QCOMPARE(form.DBMemo1->toPlainText(), QString());
  QCOMPARE(form.windowTitle(), QStringLiteral("Ravelo - Corrige Xml NFeBase_2013"));
  // A second run starts again from the beginning and inserts nothing twice.
  watcher.Clear();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  QCOMPARE(form.ProgressBar1->Position(), 120);
  QVERIFY(Repaired(demo));
}

void RunTest::FailingRunsThenASuccessfulOne_data() {
  QTest::addColumn<QString>("backup");
  QTest::addColumn<QString>("year");
  QTest::newRow("missing directory") << "missing" << "2013";
  QTest::newRow("year as typed: 13") << "backup" << "13";
  QTest::newRow("year with a blank") << "backup" << "2013 ";
  QTest::newRow("design defaults") << "design" << "2013";
}

void RunTest::FailingRunsThenASuccessfulOne() {
  QFETCH(QString, backup);
  QFETCH(QString, year);
  DemoTables demo;
  MakeDemo(&demo, 30);
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  std::string backup_dir = demo.root.filePath(backup).toStdString();
  if (backup == QStringLiteral("design")) backup_dir = form.eDirBackup->text().toStdString();
  SetEdits(form, backup_dir, demo.base, year);
  const QString expected = EngineText(backup_dir, year.toStdString());
  QVERIFY(!expected.isEmpty());
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  QCOMPARE(watcher.seen()[0].text, expected);
  QCOMPARE(watcher.seen()[0].icon, QMessageBox::Critical);
  QCOMPARE(watcher.seen()[0].title, QStringLiteral("app_run_test"));
  QCOMPARE(watcher.seen()[0].buttons, QStringList{"OK"});
  QVERIFY(!form.TOrigemBKP.Active());
  QCOMPARE(form.DBGrid1->model()->rowCount(), 0);
  QCOMPARE(form.windowTitle(), QStringLiteral("Ravelo - Corrige Xml NFeBase_2013"));
  QVERIFY(form.Label4->text().contains(QStringLiteral("NFeBase_2013.DB")));
  // Still usable: corrected inputs, and the run goes through.
  QVERIFY(form.isVisible() && form.Button1->isEnabled());
  watcher.Clear();
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  QCOMPARE(watcher.seen()[0].text, QStringLiteral("Procedimento concluido"));
  QCOMPARE(form.ProgressBar1->Position(), 30);
  QVERIFY(Repaired(demo));
}

void RunTest::DamagedLiveTableNamesCheckAndRebuild() {
  DemoTables demo;
  MakeDemo(&demo, 10);
  {
    // The live table's fixed header zeroed: it no longer opens.
    QFile db(QString::fromStdString(demo.base + "/NFeBase_2013.DB"));
    QVERIFY(db.open(QIODevice::ReadWrite));
    QVERIFY(db.write(QByteArray(0x58, '\0')) == 0x58);
  }
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  const QStringList lines = watcher.seen()[0].text.split(QLatin1Char('\n'));
  QVERIFY2(lines.size() >= 2, qPrintable(watcher.seen()[0].text));
  QCOMPARE(lines.first(), QString::fromUtf8(px::EngineMessage(px::kHeaderCorrupt)));
  QCOMPARE(lines.last(), QString::fromUtf8(tables::kDamageHint));
  QVERIFY(form.isVisible() && form.Button1->isEnabled());
}

void RunTest::XmlOfAnotherInvoiceGetsASecondBox() {
  DemoTables demo;
  MakeDemo(&demo, 12);
  // A backup row whose authorisation is that of the next invoice.
  demo.rows[3].aut = demo.rows[4].aut;
  QVERIFY(QDir().mkpath(QString::fromStdString(demo.backup + "/other")));
  QCOMPARE(app_testing::WriteInvoices(demo.backup + "/other", demo.rows), std::string());
  app::TForm1 form;
  form.show();
  SetEdits(form, demo.backup + "/other", demo.base, QStringLiteral("2013"));
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(2));
  QCOMPARE(watcher.seen()[0].text, QStringLiteral("Procedimento concluido"));
  const QString second = watcher.seen()[1].text;
  QVERIFY2(second.contains(QStringLiteral("Rows whose XML names another invoice: 1\n")), qPrintable(second));
  QCOMPARE(watcher.seen()[1].icon, QMessageBox::NoIcon);
  // The demo's own documents give the closing message alone.
  watcher.Clear();
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
}

void RunTest::EmptyBackup() {
  DemoTables demo;
  MakeDemo(&demo, 0);
  app::TForm1 form;
  form.show();
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  QCOMPARE(watcher.seen()[0].text, QStringLiteral("Procedimento concluido"));
  QCOMPARE(form.ProgressBar1->Max(), 0);
  QCOMPARE(form.ProgressBar1->Position(), 0);
  QCOMPARE(form.DBGrid1->model()->rowCount(), 0);
}

void RunTest::SairEndsWithExitCodeZero() {
  DemoTables demo;
  MakeDemo(&demo, 10);
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  {
    BoxWatcher watcher;
    // Enter presses the button that has the focus; Esc presses none.
    form.Button1->setFocus();
    QTest::keyClick(form.Button1, Qt::Key_Return);
    QCOMPARE(watcher.seen().size(), size_t(1));
    QTest::keyClick(form.Button1, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    QCOMPARE(watcher.seen().size(), size_t(1));
  }
  QVERIFY(form.TOrigemBKP.Active() && form.TDestinoRAVELO.Active());
  // With both tables open, "Sair" ends the loop at once, without a question.
  BoxWatcher watcher;
  QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
  const int code = QApplication::exec();
  QCOMPARE(code, 0);
  QVERIFY(!form.isVisible());
  QVERIFY(watcher.seen().empty());
  QVERIFY(Repaired(demo));
}

// Types into the grid's current cell and leaves the editor open, the text not yet in the row.
void TypeWithoutLeaving(app::DBGrid* grid, const QString& text) {
  QTest::keyClicks(grid, text.left(1));
  QWidget* editor = QApplication::focusWidget();
  QVERIFY(editor != grid && grid->isAncestorOf(editor));
  QTest::keyClicks(editor, text.mid(1));
}

// The run closes the backup copy before it opens it again: an edit still in the grid is written
// first, as moving to another row would; one the field refuses stops the run in the error box.
void RunTest::PendingGridEditIsWrittenBeforeTheRun() {
  DemoTables demo;
  MakeDemo(&demo, 12);
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  app::DBGrid* grid = form.DBGrid1;
  struct Case {
    const char* how;  // "click": Rodar clicked; "enter": Enter on Rodar after a click on the edit
    int column;
    const char* typed;
    const char* refused;  // the error box's text, or "" when the run goes on
  } cases[] = {
      {"click", 4, "CHAVE ESCRITA", ""},
      {"enter", 4, "OUTRA CHAVE", ""},
      {"click", 2, "abc", "'abc' is not a valid integer value."},
  };
  for (const Case& c : cases) {
    watcher.Clear();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    grid->setFocus();
    grid->setCurrentIndex(grid->dataModel()->index(3, c.column));
    const std::vector<Invoice> before = app_testing::ReadInvoices(demo.backup);
    TypeWithoutLeaving(grid, QString::fromLatin1(c.typed));
    const int64_t table_row = grid->dataModel()->tableRowOf(3);
    if (QByteArray(c.how) == "click") {
      QTest::mouseClick(form.Button1, Qt::LeftButton);
    } else {
      form.Button1->setFocus();
      QTest::keyClick(form.Button1, Qt::Key_Return);
    }
    // A run that went on ends with "Procedimento concluido" and, since the typed Chave_NFe is no
    // longer the key its row's documents name, the box that counts such rows.
    QTRY_COMPARE(watcher.seen().size(), size_t(*c.refused ? 1 : 2));
    std::string error;
    const std::vector<Invoice> stored = app_testing::ReadInvoices(demo.backup, &error);
    QCOMPARE(error, std::string());
    if (*c.refused) {
      QCOMPARE(watcher.seen()[0].text, QString::fromLatin1(c.refused));
      QCOMPARE(watcher.seen()[0].icon, QMessageBox::Critical);
      QVERIFY(app_testing::SameInvoice(stored[size_t(table_row)], before[size_t(table_row)]));
    } else {
      QCOMPARE(watcher.seen()[0].text, QStringLiteral("Procedimento concluido"));
      QVERIFY(watcher.seen()[1].text.startsWith(QStringLiteral("The XML of the backup copy")));
      QCOMPARE(stored[size_t(table_row)].chave, std::string(c.typed));
    }
  }
}

void RunTest::PendingGridEditIsWrittenBeforeTheClose() {
  DemoTables demo;
  MakeDemo(&demo, 12);
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  BoxWatcher watcher;
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(watcher.seen().size(), size_t(1));
  watcher.Clear();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  app::DBGrid* grid = form.DBGrid1;
  grid->setFocus();
  grid->setCurrentIndex(grid->dataModel()->index(5, 4));
  TypeWithoutLeaving(grid, QStringLiteral("ANTES DE FECHAR"));
  const int64_t table_row = grid->dataModel()->tableRowOf(5);
  QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!form.isVisible());
  QVERIFY(watcher.seen().empty());
  QCOMPARE(app_testing::ReadInvoices(demo.backup)[size_t(table_row)].chave, std::string("ANTES DE FECHAR"));
}

// Another program keeps the backup table locked: the window says that it waits and for what, takes
// no input but "Sair", and "Sair" ends it at once, without a box, with exit code 0.
void RunTest::LockedTableShowsTheWaitAndSairEndsIt() {
  DemoTables demo;
  MakeDemo(&demo, 10);
  tables::NfeComponents other;
  other.TOrigemBKP.SetDatabaseName(demo.backup);
  other.TOrigemBKP.OpenTable();
  other.TOrigemBKP.BeginLockStretch(true);
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SetEdits(form, demo.backup, demo.base, QStringLiteral("2013"));
  BoxWatcher watcher;
  QString shown;
  bool typed_while_waiting = false;
  QTimer poll;
  poll.setInterval(20);
  connect(&poll, &QTimer::timeout, &form, [&] {
    if (!form.ProgressBar1->isTextVisible()) return;
    shown = form.ProgressBar1->format();
    if (!typed_while_waiting) {
      // Input for anything but "Sair" is not taken meanwhile.
      typed_while_waiting = true;
      form.eAnoTabela->setFocus();
      QTest::keyClicks(form.eAnoTabela, QStringLiteral("99"));
      return;
    }
    poll.stop();
    QTest::mouseClick(form.Button2, Qt::LeftButton);
  });
  poll.start();
  QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!form.isVisible());
  QVERIFY2(shown.contains(QStringLiteral("Waiting for the table NFeBase_2013.DB in ")) &&
               shown.contains(QStringLiteral("which another program keeps locked")) &&
               shown.contains(QStringLiteral("\"Sair\" ends the program")),
           qPrintable(shown));
  QCOMPARE(form.eAnoTabela->text(), QStringLiteral("2013"));
  QVERIFY(watcher.seen().empty());
  other.TOrigemBKP.EndLockStretch();
}

void RunTest::EveryCloseEndsWithExitCodeZero_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Sair clicked") << "click";
  QTest::newRow("Space on Sair") << "space";
  QTest::newRow("window closed by the window system") << "close";
}

void RunTest::EveryCloseEndsWithExitCodeZero() {
  QFETCH(QString, how);
  app::TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  BoxWatcher watcher;
  QTimer::singleShot(0, &form, [&] {
    if (how == QStringLiteral("click")) {
      QTest::mouseClick(form.Button2, Qt::LeftButton);
    } else if (how == QStringLiteral("space")) {
      form.Button2->setFocus();
      QTest::keyClick(form.Button2, Qt::Key_Space);
    } else {
      // What the title bar's close button and Alt+F4 ask: the platform window closes.
      form.windowHandle()->close();
    }
  });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!form.isVisible());
  QVERIFY(watcher.seen().empty());
}

int main(int argc, char** argv) {
  app::Application application(argc, argv);
  RunTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "run_test.moc"
