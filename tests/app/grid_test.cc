// DBGrid1 over the backup copy: the model's columns, titles and cell texts (checked by
// QAbstractItemModelTester as it changes), rows read only as they come into view, memos never
// read, and editing, inserting, appending and deleting through the grid's keys, each read back
// from the table through the engine.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include "app/application.h"
#include "app/dataset_model.h"
#include "app/db_grid.h"
#include "app/form1.h"
#include "tests/app/app_support.h"

using app::DataSetModel;
using app::RowMark;
using app_testing::BoxWatcher;
using app_testing::Invoice;
using app_testing::MakeInvoice;

namespace {

QString DateText(int y, int m, int d) {
  const QLocale system = QLocale::system();
  const QDate date(y, m, d);
  return system.language() == QLocale::C ? date.toString(QStringLiteral("dd/MM/yyyy"))
                                         : system.toString(date, QLocale::ShortFormat);
}

std::vector<Invoice> ThreeInvoices() {
  return {MakeInvoice(1, 10, 100, app_testing::DayNumber(2013, 3, 14), "35130312345678000190550010000000101000000101",
                      "<NFe>1</NFe>", "<aut/>"),
          MakeInvoice(1, 11, 100, app_testing::DayNumber(2013, 3, 15), "", "", "", ""),
          MakeInvoice(2, 5, 7, app_testing::DayNumber(2012, 12, 31), "K2", "<NFe>3</NFe>", "", "<canc/>")};
}

// Types into the grid's current cell as the operator does: the first key opens the editor,
// the rest go to it, Return writes the text into the row.
void TypeIntoGrid(app::DBGrid* grid, const QString& text) {
  QTest::keyClicks(grid, text.left(1));
  QWidget* editor = QApplication::focusWidget();
  QVERIFY(editor != grid && grid->isAncestorOf(editor));
  QTest::keyClicks(editor, text.mid(1));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
}

}  // namespace

class GridTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void ColumnsTitlesAndCells();
  void MemoCellsNeverReadTheMemo();
  void RowsAreReadAsTheyComeIntoView();
  void EditingWritesWhenTheRowChanges();
  void RefusedTextKeepsTheFocusInTheGrid();
  void InsertAndAppend();
  void DeleteAsksFirst();
  void TabMovesBetweenCellsAndRows();
  void HighlightStaysOnTheRowTheKeysEdit();
  void ResizeKeepsTheCurrentRowInView();

 private:
  void Open(const std::vector<Invoice>& rows);
  QTemporaryDir* dir_ = nullptr;
  app::TForm1* form_ = nullptr;
  QAbstractItemModelTester* tester_ = nullptr;
  DataSetModel* model() const { return form_->DBGrid1->dataModel(); }
  std::vector<Invoice> Stored() const {
    std::string error;
    auto rows = app_testing::ReadInvoices(dir_->path().toStdString(), &error);
    if (!error.empty()) qWarning("%s", error.c_str());
    return rows;
  }
};

void GridTest::init() {
  dir_ = new QTemporaryDir;
  form_ = new app::TForm1;
  tester_ = new QAbstractItemModelTester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest, form_);
  form_->show();
  QVERIFY(QTest::qWaitForWindowActive(form_));
}

void GridTest::cleanup() {
  delete form_;
  delete dir_;
}

void GridTest::Open(const std::vector<Invoice>& rows) {
  QCOMPARE(app_testing::WriteInvoices(dir_->path().toStdString(), rows), std::string());
  form_->TOrigemBKP.SetDatabaseName(dir_->path().toStdString());
  form_->TOrigemBKP.OpenTable();
  form_->DBGrid1->setFocus();
}

void GridTest::ColumnsTitlesAndCells() {
  Open(ThreeInvoices());
  DataSetModel* m = model();
  QCOMPARE(m->rowCount(), 3);
  QCOMPARE(m->columnCount(), 8);
  const QStringList titles = {"Filial", "Num_Nota", "Cod_Clifor", "Dt_Entrada", "Chave_NFe", "XmlNFe", "XmlAutUso",
                              "XmlCancelaInutiliza"};
  for (int c = 0; c < 8; ++c) QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), titles[c]);
  const QStringList expected[] = {
      {"1", "10", "100", DateText(2013, 3, 14), "35130312345678000190550010000000101000000101", "(MEMO)", "(MEMO)", "(Memo)"},
      {"1", "11", "100", DateText(2013, 3, 15), "", "(Memo)", "(Memo)", "(Memo)"},
      {"2", "5", "7", DateText(2012, 12, 31), "K2", "(MEMO)", "(Memo)", "(MEMO)"},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) QCOMPARE(m->data(m->index(r, c)).toString(), expected[r][c]);
  QCOMPARE(m->data(m->index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  // Display widths: 10 characters, 50 for Chave_NFe, never narrower than the title.
  QHeaderView* h = form_->DBGrid1->horizontalHeader();
  const QFontMetrics fm(h->font());
  QCOMPARE(m->displayWidth(4), 50);
  QCOMPARE(m->displayWidth(0), 10);
  QVERIFY(h->sectionSize(4) > 4 * h->sectionSize(0));
  for (int c = 0; c < 8; ++c) QVERIFY(h->sectionSize(c) >= fm.horizontalAdvance(titles[c]));
  // Only integer, date and text cells can be edited.
  for (int c = 0; c < 8; ++c) QCOMPARE(bool(m->flags(m->index(0, c)) & Qt::ItemIsEditable), c < 5);
  // The current row is marked, and the grid stands on it.
  QCOMPARE(m->currentRow(), 0);
  QCOMPARE(m->markOf(0), RowMark::kCurrent);
  QCOMPARE(m->markOf(1), RowMark::kNone);
  QCOMPARE(form_->DBGrid1->currentIndex().row(), 0);
  form_->TOrigemBKP.GoToNextRow();
  QTRY_COMPARE(form_->DBGrid1->currentIndex().row(), 1);
  QCOMPARE(m->markOf(1), RowMark::kCurrent);
  form_->TOrigemBKP.CloseTable();
  QCOMPARE(m->rowCount(), 0);
}

void GridTest::MemoCellsNeverReadTheMemo() {
  Open(ThreeInvoices());
  // Without its memo file the table's memos cannot be read; the grid shows them all the same.
  QFile memo(dir_->filePath(QStringLiteral("NFeBase_2013.MB")));
  QVERIFY(memo.exists());
  QVERIFY(memo.resize(0));
  form_->TOrigemBKP.GoToNextRow();
  form_->TOrigemBKP.GoToNextRow();
  QCOMPARE(model()->data(model()->index(0, 5)).toString(), QStringLiteral("(MEMO)"));
  QCOMPARE(model()->data(model()->index(2, 7)).toString(), QStringLiteral("(MEMO)"));
  QCOMPARE(model()->data(model()->index(2, 6)).toString(), QStringLiteral("(Memo)"));
  form_->DBGrid1->grab();
}

void GridTest::RowsAreReadAsTheyComeIntoView() {
  std::vector<Invoice> rows;
  for (int i = 0; i < 400; ++i) rows.push_back(MakeInvoice(1, i, 1, 735000 + i, "K" + std::to_string(i), "<x/>"));
  Open(rows);
  DataSetModel* m = model();
  QCOMPARE(m->rowCount(), 400);
  form_->DBGrid1->grab();  // paints the rows in view
  const int64_t first_screen = m->blocksRead();
  QVERIFY2(first_screen > 0 && first_screen < 40, QByteArray::number(qlonglong(first_screen)));
  QCOMPARE(m->data(m->index(3, 1)).toString(), QStringLiteral("3"));
  // The last rows are read when they come into view, walking the chain once to get there.
  form_->DBGrid1->scrollToBottom();
  form_->DBGrid1->grab();
  QCOMPARE(m->data(m->index(399, 4)).toString(), QStringLiteral("K399"));
  const int64_t after_bottom = m->blocksRead();
  QVERIFY(after_bottom > first_screen);
  form_->DBGrid1->grab();
  QVERIFY(m->blocksRead() - after_bottom < 40);
  // The grid follows the component to any row, and the component follows the grid.
  form_->TOrigemBKP.GoToRowNumber(250);
  QTRY_COMPARE(form_->DBGrid1->currentIndex().row(), 250);
  QCOMPARE(m->data(m->index(250, 1)).toString(), QStringLiteral("250"));
  form_->DBGrid1->setCurrentIndex(m->index(120, 1));
  QCOMPARE(form_->TOrigemBKPNum_Nota->IntegerValue(), 120);
}

void GridTest::EditingWritesWhenTheRowChanges() {
  Open(ThreeInvoices());
  app::DBGrid* grid = form_->DBGrid1;
  grid->setCurrentIndex(model()->index(1, 4));
  TypeIntoGrid(grid, QStringLiteral("NOVA CHAVE"));
  QCOMPARE(form_->TOrigemBKP.State(), tables::TDataSetState::dsEdit);
  QCOMPARE(model()->markOf(1), RowMark::kEditing);
  QCOMPARE(model()->data(model()->index(1, 4)).toString(), QStringLiteral("NOVA CHAVE"));
  QCOMPARE(Stored()[1].chave, std::string());  // not written yet
  grid->setCurrentIndex(model()->index(1, 3));
  TypeIntoGrid(grid, DateText(2014, 1, 2));
  QTest::keyClick(grid, Qt::Key_Up);  // another row: the row is written
  QCOMPARE(form_->TOrigemBKP.State(), tables::TDataSetState::dsBrowse);
  QCOMPARE(grid->currentIndex().row(), 0);
  std::vector<Invoice> stored = Stored();
  QCOMPARE(stored.size(), size_t(3));
  QCOMPARE(stored[1].chave, std::string("NOVA CHAVE"));
  QCOMPARE(*stored[1].day, app_testing::DayNumber(2014, 1, 2));
  QCOMPARE(stored[0].chave, ThreeInvoices()[0].chave);
  // An emptied integer cell stores a blank; Esc in the row gives up the change.
  grid->setCurrentIndex(model()->index(2, 2));
  TypeIntoGrid(grid, QStringLiteral(" "));
  QTest::keyClick(grid, Qt::Key_Escape);
  QCOMPARE(form_->TOrigemBKP.State(), tables::TDataSetState::dsBrowse);
  QCOMPARE(model()->data(model()->index(2, 2)).toString(), QStringLiteral("7"));
  grid->setCurrentIndex(model()->index(2, 2));
  TypeIntoGrid(grid, QStringLiteral(" "));
  QTest::keyClick(grid, Qt::Key_Up);
  QVERIFY(!Stored()[2].clifor.has_value());
  // Memo cells take no typing.
  grid->setCurrentIndex(model()->index(0, 5));
  QTest::keyClicks(grid, QStringLiteral("x"));
  QCOMPARE(form_->TOrigemBKP.State(), tables::TDataSetState::dsBrowse);
  QCOMPARE(QApplication::focusWidget(), grid);
}

void GridTest::RefusedTextKeepsTheFocusInTheGrid() {
  Open(ThreeInvoices());
  app::DBGrid* grid = form_->DBGrid1;
  BoxWatcher watcher;
  struct Case {
    int column;
    const char* typed;
    const char* box;
  } cases[] = {
      {0, "abc", "'abc' is not a valid integer value."},
      {1, "99999999999", "'99999999999' is not a valid integer value."},
      {3, "31/02/2013", "'31/02/2013' is not a valid date."},
  };
  for (const Case& c : cases) {
    watcher.Clear();
    grid->setCurrentIndex(model()->index(0, c.column));
    TypeIntoGrid(grid, QString::fromLatin1(c.typed));
    QTRY_COMPARE(watcher.seen().size(), size_t(1));
    QCOMPARE(watcher.seen()[0].text, QString::fromLatin1(c.box));
    // Back in the cell, with the refused text to correct.
    QTRY_VERIFY(grid->isAncestorOf(QApplication::focusWidget()));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString::fromLatin1(c.typed));
    QCOMPARE(grid->currentIndex(), model()->index(0, c.column));
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::keyClick(grid, Qt::Key_Escape);
  }
  const auto stored = Stored();
  QVERIFY(app_testing::SameInvoice(stored[0], ThreeInvoices()[0]));
}

void GridTest::InsertAndAppend() {
  Open(ThreeInvoices());
  app::DBGrid* grid = form_->DBGrid1;
  DataSetModel* m = model();
  // Insert: a new row where the current one is; keyed, it is written in its key's place.
  grid->setCurrentIndex(m->index(0, 0));
  QTest::keyClick(grid, Qt::Key_Insert);
  QCOMPARE(m->rowCount(), 4);
  QCOMPARE(m->markOf(0), RowMark::kInserting);
  QCOMPARE(m->data(m->index(1, 1)).toString(), QStringLiteral("10"));  // the rows below moved down
  TypeIntoGrid(grid, QStringLiteral("1"));
  QTest::keyClick(grid, Qt::Key_Tab);
  TypeIntoGrid(grid, QStringLiteral("20"));
  QTest::keyClick(grid, Qt::Key_Tab);
  TypeIntoGrid(grid, QStringLiteral("300"));
  QTest::keyClick(grid, Qt::Key_Down);
  QCOMPARE(form_->TOrigemBKP.State(), tables::TDataSetState::dsBrowse);
  QCOMPARE(m->rowCount(), 4);
  std::vector<Invoice> stored = Stored();
  QCOMPARE(stored.size(), size_t(4));
  QCOMPARE(*stored[2].nota, 20);  // 1/10, 1/11, 1/20, 2/5
  QCOMPARE(*stored[2].clifor, 300);
  QCOMPARE(m->data(m->index(2, 1)).toString(), QStringLiteral("20"));

  // Down past the last row appends a row; left untouched, it is dropped.
  grid->setCurrentIndex(m->index(3, 0));
  QTest::keyClick(grid, Qt::Key_Down);
  QCOMPARE(m->rowCount(), 5);
  QCOMPARE(m->markOf(4), RowMark::kInserting);
  QCOMPARE(grid->currentIndex().row(), 4);
  QTest::keyClick(grid, Qt::Key_Down);  // still the same untouched row
  QCOMPARE(m->rowCount(), 5);
  QTest::keyClick(grid, Qt::Key_Up);
  QCOMPARE(m->rowCount(), 4);
  QCOMPARE(form_->TOrigemBKP.State(), tables::TDataSetState::dsBrowse);
  QCOMPARE(Stored().size(), size_t(4));
  // Typed into, it is written when the row changes.
  QTest::keyClick(grid, Qt::Key_Down);
  QCOMPARE(m->rowCount(), 5);
  TypeIntoGrid(grid, QStringLiteral("3"));
  QTest::keyClick(grid, Qt::Key_Up);
  stored = Stored();
  QCOMPARE(stored.size(), size_t(5));
  QCOMPARE(*stored[4].filial, 3);
  QVERIFY(!stored[4].nota.has_value());
}

void GridTest::DeleteAsksFirst() {
  Open(ThreeInvoices());
  app::DBGrid* grid = form_->DBGrid1;
  BoxWatcher watcher;
  grid->setCurrentIndex(model()->index(1, 2));
  watcher.Answer(QStringLiteral("Cancel"));
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(watcher.seen().size(), size_t(1));
  QCOMPARE(watcher.seen()[0].text, QStringLiteral("Delete record?"));
  QCOMPARE(watcher.seen()[0].buttons, (QStringList{"OK", "Cancel"}));
  QCOMPARE(Stored().size(), size_t(3));
  QCOMPARE(model()->rowCount(), 3);
  watcher.Answer(QStringLiteral("OK"));
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  const std::vector<Invoice> stored = Stored();
  QCOMPARE(stored.size(), size_t(2));
  QCOMPARE(*stored[1].nota, 5);
  QCOMPARE(model()->rowCount(), 2);
  // The row that followed takes the place.
  QCOMPARE(grid->currentIndex().row(), 1);
  QCOMPARE(form_->TOrigemBKPNum_Nota->IntegerValue(), 5);
  // Delete without Ctrl deletes nothing.
  QTest::keyClick(grid, Qt::Key_Delete);
  QCOMPARE(Stored().size(), size_t(2));
}

void GridTest::TabMovesBetweenCellsAndRows() {
  Open(ThreeInvoices());
  app::DBGrid* grid = form_->DBGrid1;
  grid->setCurrentIndex(model()->index(0, 6));
  QTest::keyClick(grid, Qt::Key_Tab);
  QCOMPARE(grid->currentIndex(), model()->index(0, 7));
  QTest::keyClick(grid, Qt::Key_Tab);
  QCOMPARE(grid->currentIndex(), model()->index(1, 0));
  QCOMPARE(form_->TOrigemBKPNum_Nota->IntegerValue(), 11);
  QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(grid->currentIndex(), model()->index(0, 7));
  QCOMPARE(QApplication::focusWidget(), grid);
  // Columns moved by their titles: Tab follows the order on screen.
  grid->horizontalHeader()->moveSection(0, 7);
  grid->setCurrentIndex(model()->index(1, 7));
  QTest::keyClick(grid, Qt::Key_Tab);
  QCOMPARE(grid->currentIndex(), model()->index(1, 0));
  QCOMPARE(QApplication::focusWidget(), grid);
}

// After Insert, filling the new row and Down, or clicking another row, the highlighted cell is
// the indicator's row, and typing edits that row.
void GridTest::HighlightStaysOnTheRowTheKeysEdit() {
  std::vector<Invoice> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(MakeInvoice(5, 100 + i, 1, 735000, "K" + std::to_string(i)));
  Open(rows);
  app::DBGrid* grid = form_->DBGrid1;
  DataSetModel* m = model();
  auto agree = [&] {
    QCOMPARE(grid->currentIndex().row(), m->currentRow());
    QVERIFY(m->markOf(m->currentRow()) != RowMark::kNone);
  };
  struct Case {
    const char* filial;  // of the new row: where it goes in key order
    int insert_at;
    bool editor_open;    // Down pressed in the last cell's editor, before Return
  } cases[] = {{"1", 20, false}, {"9", 3, false}, {"5", 12, false}, {"1", 25, true}, {"9", 2, true}, {"5", 7, true}};
  int total = 30;
  for (const Case& c : cases) {
    grid->setCurrentIndex(m->index(c.insert_at, 0));
    QTest::keyClick(grid, Qt::Key_Insert);
    TypeIntoGrid(grid, QString::fromLatin1(c.filial));
    QTest::keyClick(grid, Qt::Key_Tab);
    if (c.editor_open) {
      const QString nota = QStringLiteral("2%1").arg(c.insert_at);
      QTest::keyClicks(grid, nota.left(1));
      QWidget* editor = QApplication::focusWidget();
      QVERIFY(editor != grid && grid->isAncestorOf(editor));
      QTest::keyClicks(editor, nota.mid(1));
      QTest::keyClick(editor, Qt::Key_Down);
      QCoreApplication::processEvents();
    } else {
      TypeIntoGrid(grid, QStringLiteral("1%1").arg(c.insert_at));
      QTest::keyClick(grid, Qt::Key_Down);
    }
    ++total;
    QCOMPARE(int(Stored().size()), total);
    agree();
    // The next keystroke edits the highlighted row, which the table stands on.
    const int at = grid->currentIndex().row();
    grid->setCurrentIndex(m->index(at, 4));
    TypeIntoGrid(grid, QStringLiteral("EDITADA%1").arg(c.insert_at));
    agree();
    QCOMPARE(m->currentRow(), at);
    const int64_t table_row = m->tableRowOf(at);
    QTest::keyClick(grid, Qt::Key_Up);
    agree();
    QCOMPARE(Stored()[size_t(table_row)].chave, "EDITADA" + std::to_string(c.insert_at));
  }
}

void GridTest::ResizeKeepsTheCurrentRowInView() {
  std::vector<Invoice> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(MakeInvoice(1, i, 1, 735000, "K" + std::to_string(i)));
  Open(rows);
  app::DBGrid* grid = form_->DBGrid1;
  auto in_view = [&] {
    const QRect cell = grid->visualRect(grid->currentIndex());
    return grid->viewport()->rect().contains(cell);
  };
  // Down to a grid of one or two rows.
  const QSize sizes[] = {{871, 900}, {871, 320}, {600, 330}, {1200, 700}, {871, 372}};
  const int current_rows[] = {0, 150, 299, 40, 260};
  for (int row : current_rows) {
    form_->TOrigemBKP.GoToRowNumber(row);
    QTRY_COMPARE(grid->currentIndex().row(), row);
    QCoreApplication::processEvents();
    for (const QSize& size : sizes) {
      form_->resize(size);
      QTRY_VERIFY2(in_view(), qPrintable(QStringLiteral("row %1 at %2x%3").arg(row).arg(size.width()).arg(size.height())));
    }
    form_->showMaximized();
    QTRY_VERIFY(in_view());
    form_->showNormal();
    QTRY_VERIFY(in_view());
  }
}

int main(int argc, char** argv) {
  app::Application application(argc, argv);
  GridTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "grid_test.moc"
