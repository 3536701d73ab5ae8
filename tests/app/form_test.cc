// Form1 as designed: its 33 components and their names, texts, positions and sizes at the design
// size and after resizing, the tab order, the font, the memo that refuses input, the progress
// bar's range rules, the icon and the start-up options.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/dataset_model.h"
#include "app/db_grid.h"
#include "app/db_memo.h"
#include "app/directory_edit.h"
#include "app/form1.h"
#include "app/progress_bar.h"
#include "tests/support/messages.h"

using app::TForm1;

// Qt Test fixture: each private slot runs as one test, and a slot ending in _data fills the rows
// that the slot of the same name reads with QFETCH, once per row.
class FormTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ComponentsAreNamedAsDesigned();
  void LayoutAtDesignSize_data();
  void LayoutAtDesignSize();
  void ResizingTakesHeightFromTheGrid_data();
  void ResizingTakesHeightFromTheGrid();
  void TextsAndSettings();
  void TabOrderAndFirstFocus();
  void FontIsTahomaElevenPixels();
  void MemoDiscardsInput();
  void ProgressBarKeepsPositionInRange();
  void ClosedGridIgnoresKeys();
  void IconIs32By32();
  void StartOptions_data();
  void StartOptions();
  void DirectoryEditTakesDroppedFolder();
};

// Counts the design's 33 components: the thirteen named widgets, then the tables, data sources and
// field objects that are members of the form rather than child widgets.
void FormTest::ComponentsAreNamedAsDesigned() {
  TForm1 form;
  // Each of these must be findable by object name and must carry the same string as its accessible
  // name.
  const char* visual[] = {"DBGrid1", "DBMemo1", "Panel1",     "Label1",         "Label2",     "Label3",      "Label4",
                          "eDirBackup", "edirBaseRavelo", "eAnoTabela", "ProgressBar1", "Button1", "Button2"};
  for (const char* name : visual) {
    QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(name));
    // QVERIFY2 reports the missing name and ends the test, so the next line never dereferences a
    // null widget.
    QVERIFY2(w, name);
    QCOMPARE(w->accessibleName(), QString::fromLatin1(name));
  }
  QCOMPARE(form.objectName(), QStringLiteral("Form1"));
  // moc records the namespace-qualified class name, so the comparison includes "app::".
  QCOMPARE(QString::fromLatin1(form.metaObject()->className()), QStringLiteral("app::TForm1"));
  // The non-visual ones: two tables with eight field objects each, and two data sources.
  QCOMPARE(form.TOrigemBKP.Name(), std::string("TOrigemBKP"));
  QCOMPARE(form.TDestinoRAVELO.Name(), std::string("TDestinoRAVELO"));
  QCOMPARE(form.dsTOrigemBKP.Name(), std::string("dsTOrigemBKP"));
  QCOMPARE(form.dsTDestinoRAVELO.Name(), std::string("dsTDestinoRAVELO"));
  // Each data source points at its own table, and the destination table's master source is the
  // origin's data source.
  QCOMPARE(form.dsTOrigemBKP.DataSet(), &form.TOrigemBKP);
  QCOMPARE(form.dsTDestinoRAVELO.DataSet(), &form.TDestinoRAVELO);
  QCOMPARE(form.TDestinoRAVELO.MasterSource(), &form.dsTOrigemBKP);
  const char* fields[] = {"Filial", "Num_Nota", "Cod_Clifor", "Dt_Entrada", "Chave_NFe", "XmlNFe", "XmlAutUso",
                          "XmlCancelaInutiliza"};
  // Starts at 4 for the two tables and two data sources; each field checked below adds one, giving
  // 4 + 2 × 8 = 20.
  int non_visual = 4;
  for (tables::TTable* t : {&form.TOrigemBKP, &form.TDestinoRAVELO}) {
    QCOMPARE(t->Fields().size(), size_t(8));
    for (size_t i = 0; i < 8; ++i) {
      QCOMPARE(t->Fields()[i]->FieldName(), std::string(fields[i]));
      QCOMPARE(t->Fields()[i]->Name(), t->Name() + fields[i]);
      ++non_visual;
    }
    // Neither table is open after construction.
    QVERIFY(!t->Active());
  }
  QCOMPARE(form.TOrigemBKPXmlNFe, form.TOrigemBKP.FindField("XmlNFe"));
  QCOMPARE(form.TDestinoRAVELOCod_Clifor, form.TDestinoRAVELO.FindField("Cod_Clifor"));
  // 13 visual + 20 non-visual = 33.
  QCOMPARE(int(std::size(visual)) + non_visual, 33);
}

// One row per widget: its object name and its expected geometry at the design size.
void FormTest::LayoutAtDesignSize_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("DBGrid1") << "DBGrid1" << QRect(0, 126, 871, 107);
  QTest::newRow("DBMemo1") << "DBMemo1" << QRect(0, 233, 871, 139);
  QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 871, 126);
  QTest::newRow("eDirBackup") << "eDirBackup" << QRect(16, 43, 297, 21);
  QTest::newRow("edirBaseRavelo") << "edirBaseRavelo" << QRect(16, 78, 297, 21);
  QTest::newRow("eAnoTabela") << "eAnoTabela" << QRect(319, 43, 50, 21);
  // Inset one pixel on each side of the 871-wide panel: x = 1, width 871 − 2 = 869, and it ends at
  // y 125, inside the panel's 126 height.
  QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(1, 109, 869, 16);
  QTest::newRow("Button1") << "Button1" << QRect(504, 56, 75, 25);
  QTest::newRow("Button2") << "Button2" << QRect(600, 56, 75, 25);
  // Labels size themselves to their text: the place and height are the design's, the width at
  // least the design's.
  QTest::newRow("Label1") << "Label1" << QRect(16, 28, 78, 13);
  QTest::newRow("Label2") << "Label2" << QRect(16, 63, 67, 13);
  QTest::newRow("Label3") << "Label3" << QRect(319, 28, 19, 13);
  QTest::newRow("Label4") << "Label4" << QRect(40, 8, 725, 13);
}

// Labels are checked loosely, as the comment in the data function describes; every other widget
// must match its rectangle exactly.
void FormTest::LayoutAtDesignSize() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The design's client size: the panel (126), grid (107) and memo (139) stack to 126 + 107 + 139
  // = 372.
  QCOMPARE(form.size(), QSize(871, 372));
  QWidget* w = form.findChild<QWidget*>(name);
  QVERIFY(w);
  if (qobject_cast<QLabel*>(w)) {
    QCOMPARE(w->pos(), geometry.topLeft());
    QCOMPARE(w->height(), geometry.height());
    QVERIFY(w->width() >= geometry.width());
    // The width must also reach the size hint, so the label's text is never clipped.
    QVERIFY(w->width() >= w->sizeHint().width());
  } else {
    QCOMPARE(w->geometry(), geometry);
  }
}

// The last row, 200, is less than panel plus memo (126 + 139 = 265), so the grid has no height
// left to give.
void FormTest::ResizingTakesHeightFromTheGrid_data() {
  QTest::addColumn<QSize>("client");
  QTest::newRow("taller and wider") << QSize(1200, 700);
  QTest::newRow("narrower") << QSize(600, 372);
  QTest::newRow("lower") << QSize(871, 300);
  QTest::newRow("lower than panel and memo") << QSize(871, 200);
}

void FormTest::ResizingTakesHeightFromTheGrid() {
  QFETCH(QSize, client);
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.resize(client);
  // QTRY_COMPARE waits, because the window system may apply the resize after resize() returns.
  QTRY_COMPARE(form.size(), client);
  const int w = client.width(), h = client.height();
  QCOMPARE(form.Panel1->geometry(), QRect(0, 0, w, 126));
  QCOMPARE(form.DBMemo1->height(), 139);
  QCOMPARE(form.DBMemo1->width(), w);
  // The grid takes whatever height is left: at 700 that is 700 − 126 − 139 = 435, and at 200 the
  // result of −65 is clamped to 0.
  QCOMPARE(form.DBGrid1->geometry(), QRect(0, 126, w, std::max(0, h - 126 - 139)));
  // The memo's vertical position is only asserted when the panel and memo both fit (h ≥ 265);
  // below that it is left unchecked.
  if (h >= 265) QCOMPARE(form.DBMemo1->y(), h - 139);
  // The bar keeps its one-pixel inset at every width, for example 1198 wide at a width of 1200.
  QCOMPARE(form.ProgressBar1->geometry(), QRect(1, 109, w - 2, 16));
  // Everything else keeps its place and size.
  QCOMPARE(form.eDirBackup->geometry(), QRect(16, 43, 297, 21));
  QCOMPARE(form.Button2->geometry(), QRect(600, 56, 75, 25));
}

void FormTest::TextsAndSettings() {
  TForm1 form;
  QCOMPARE(form.windowTitle(), QStringLiteral("Ravelo - Corrige Xml NFeBase_2013"));
  QCOMPARE(form.Label1->text(), QStringLiteral("Diretório Backup"));
  QCOMPARE(form.Label2->text(), QStringLiteral("Diretório Base"));
  QCOMPARE(form.Label3->text(), QStringLiteral("Ano"));
  QVERIFY(form.Label4->text().startsWith(QStringLiteral("Este programa lê uma tabela de xmls (NFeBase_2013.DB)")));
  QVERIFY(form.Label4->text().endsWith(QStringLiteral("caso contrario, os preenhce")));
  QVERIFY(!form.Label4->wordWrap());
  // Backslashes are doubled C++ escapes, so each one stands for a single backslash in the design's
  // path.
  QCOMPARE(form.eDirBackup->text(), QStringLiteral("E:\\ravelo\\BrisAlto\\bkp\\bkp_BrisAlto\\BkpRavelo_Bris Alto14032013"));
  QCOMPARE(form.edirBaseRavelo->text(), QStringLiteral("E:\\ravelo\\BrisAlto"));
  QCOMPARE(form.eAnoTabela->text(), QStringLiteral("2013"));
  // The casts give the braced list a single element type, QLineEdit*, which a range-for over an
  // initializer list needs.
  for (QLineEdit* e : {static_cast<QLineEdit*>(form.eDirBackup), static_cast<QLineEdit*>(form.edirBaseRavelo),
                       form.eAnoTabela}) {
    QCOMPARE(e->maxLength(), 32767);  // Qt's own limit: no limit of the design's
    QVERIFY(e->inputMask().isEmpty());
    QVERIFY(!e->validator());
  }
  QCOMPARE(form.Button1->text(), QStringLiteral("Rodar"));
  QCOMPARE(form.Button2->text(), QStringLiteral("Sair"));
  QVERIFY(!form.Button1->isDefault());
  QVERIFY(!form.Button2->isDefault());
  QCOMPARE(form.ProgressBar1->minimum(), 0);
  // Max and Position are the bar's own accessors, separate from Qt's maximum() and value(); their
  // relation is tested in ProgressBarKeepsPositionInRange.
  QCOMPARE(form.ProgressBar1->Max(), 100);
  QCOMPARE(form.ProgressBar1->Position(), 0);
  QCOMPARE(form.ProgressBar1->orientation(), Qt::Horizontal);
  QVERIFY(!form.ProgressBar1->isTextVisible());
  QCOMPARE(form.ProgressBar1->focusPolicy(), Qt::NoFocus);
  QCOMPARE(form.Panel1->focusPolicy(), Qt::NoFocus);
  QCOMPARE(form.Panel1->frameShape(), QFrame::Panel);
  QCOMPARE(form.Panel1->frameShadow(), QFrame::Raised);
  QCOMPARE(form.Panel1->lineWidth(), 1);
  QVERIFY(!form.windowIcon().isNull());
  // The grid has the source's eight columns titled by field name, even before the table opens.
  QHeaderView* titles = form.DBGrid1->horizontalHeader();
  QCOMPARE(form.DBGrid1->model()->columnCount(), 8);
  QCOMPARE(form.DBGrid1->model()->rowCount(), 0);
  // Columns can be dragged by their titles and resized by the user.
  QVERIFY(titles->sectionsMovable());
  QCOMPARE(titles->sectionResizeMode(0), QHeaderView::Interactive);
  QCOMPARE(form.DBGrid1->model()->headerData(7, Qt::Horizontal).toString(), QStringLiteral("XmlCancelaInutiliza"));
}

void FormTest::TabOrderAndFirstFocus() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  // On showing the form, first focus lands on the grid.
  QCOMPARE(QApplication::focusWidget(), form.DBGrid1);
  // The grid keeps Tab; from the memo on, Tab walks the design's order and comes back round.
  const std::vector<QWidget*> order = {form.DBMemo1, form.eDirBackup, form.edirBaseRavelo, form.eAnoTabela,
                                       form.Button1, form.Button2,   form.DBGrid1};
  // Tab pressed in the grid leaves focus where it is.
  QTest::keyClick(form.DBGrid1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.DBGrid1);
  // Focus is put on the memo by hand because Tab cannot reach it from the grid; the loop starts at
  // 1 because order[0] already has focus, and the final DBGrid1 entry checks the wrap back round.
  form.DBMemo1->setFocus();
  for (size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order[i]);
  }
}

void FormTest::FontIsTahomaElevenPixels() {
  TForm1 form;
  const QFontInfo info(form.font());
  // The size is checked through QFontInfo, which reports the font actually resolved, whatever its
  // family.
  QCOMPARE(info.pixelSize(), 11);
  QCOMPARE(form.DBGrid1->horizontalHeader()->font().pixelSize(), 11);
  QCOMPARE(QFontInfo(form.eDirBackup->font()).pixelSize(), 11);
  // QSKIP ends the test as skipped, so the family check runs only where Tahoma resolves.
  if (info.family() != QStringLiteral("Tahoma"))
    QSKIP("no Tahoma on this system (fonts-wine not installed): the nearest sans-serif stands in");
  QCOMPARE(QFontInfo(form.Label4->font()).family(), QStringLiteral("Tahoma"));
}

void FormTest::MemoDiscardsInput() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  app::DBMemo* memo = form.DBMemo1;
  // The memo still takes focus, so it can be tabbed to even though it discards input.
  QCOMPARE(memo->focusPolicy(), Qt::StrongFocus);
  memo->setFocus();
  QCOMPARE(QApplication::focusWidget(), memo);
  QTest::keyClicks(memo, QStringLiteral("typed <xml/>"));
  QTest::keyClick(memo, Qt::Key_Return);
  // Neither typed text nor Return changes the memo.
  QCOMPARE(memo->toPlainText(), QString());
  QApplication::clipboard()->setText(QStringLiteral("pasted"));
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(memo, Qt::Key_Insert, Qt::ShiftModifier);
  QCOMPARE(memo->toPlainText(), QString());
  QMimeData data;
  data.setText(QStringLiteral("dropped"));
  QVERIFY(!memo->acceptDrops());
  // Undo and cut leave it empty too.
  QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
  QCOMPARE(memo->toPlainText(), QString());
  QVERIFY(memo->isReadOnly());
}

void FormTest::ProgressBarKeepsPositionInRange() {
  app::ProgressBar bar;
  // Each step sets Max and then Position and expects clamped results: 150 against Max 100 gives
  // 100, −5 gives 0, and lowering Max to 30 keeps Position at 30.
  struct Step {
    const char* what;
    int max, position;
    int expect_max, expect_position;
  } steps[] = {
      {"start", 100, 0, 100, 0},          {"in range", 100, 40, 100, 40},     {"beyond max", 100, 150, 100, 100},
      {"below 0", 100, -5, 100, 0},       {"max lowered", 30, 30, 30, 30},    {"32-bit", 2000000000, 1999999999, 2000000000, 1999999999},
      {"empty table", 0, 0, 0, 0},
  };
  for (const Step& s : steps) {
    bar.SetMax(s.max);
    bar.SetPosition(s.position);
    QVERIFY2(bar.Max() == s.expect_max, s.what);
    QVERIFY2(bar.Position() == s.expect_position, s.what);
    // Qt's value() must follow Position exactly.
    QVERIFY2(bar.value() == s.expect_position, s.what);
    // Never Qt's busy indicator (both ends 0).
    QVERIFY2(bar.maximum() > 0, s.what);
  }
  // A negative Max is refused with this message, and Max keeps 0, the value left by the last step.
  QCOMPARE(testing_support::Message([&] { bar.SetMax(-1); }), std::string("TProgressBar property out of range"));
  QCOMPARE(bar.Max(), 0);
  bar.SetMax(10);
  bar.SetPosition(7);
  // Lowering Max below the position pulls the position down with it: 7 becomes 5.
  bar.SetMax(5);
  QCOMPARE(bar.Position(), 5);
  // Every Repaint paints, unless a frame interval is set.
  const int before = bar.paints();
  for (int i = 0; i < 5; ++i) bar.Repaint();
  // paints() counts real paints, so five Repaint calls add exactly five.
  QCOMPARE(bar.paints(), before + 5);
  bar.SetMax(1000);
  bar.SetPosition(1);
  // With a long frame interval set, Repaint calls that follow the last paint within it are
  // skipped.
  bar.SetFrameInterval(100000);
  const int throttled = bar.paints();
  for (int i = 0; i < 5; ++i) bar.Repaint();
  QCOMPARE(bar.paints(), throttled);  // the last paint was just now
  // Reaching Max makes the next Repaint paint regardless of the interval.
  bar.SetPosition(1000);
  bar.Repaint();
  QCOMPARE(bar.paints(), throttled + 1);  // the completing one is always painted
}

void FormTest::ClosedGridIgnoresKeys() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.DBGrid1->setFocus();
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Insert, Qt::Key_A, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Delete}) {
    // Ctrl+Delete is the grid's delete key; the other keys are sent without modifiers.
    QTest::keyClick(form.DBGrid1, key, key == Qt::Key_Delete ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(form.DBGrid1->model()->rowCount(), 0);
    QCOMPARE(QApplication::focusWidget(), form.DBGrid1);
    // No modal box appears, for example a delete confirmation.
    QVERIFY(!QApplication::activeModalWidget());
  }
  // None of the keys opens the origin table.
  QCOMPARE(form.TOrigemBKP.State(), tables::TDataSetState::dsInactive);
}

void FormTest::IconIs32By32() {
  const QImage icon = app::AppIconImage();
  QCOMPARE(icon.size(), QSize(32, 32));
  // Drawn, not empty: opaque pixels in the middle, transparent corners.
  QVERIFY(qAlpha(icon.pixel(16, 16)) == 255);
  QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
  // Collects distinct pixel values by linear search; more than four means the icon is not a flat
  // fill.
  int distinct = 0;
  QList<QRgb> colours;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (!colours.contains(icon.pixel(x, y))) colours.append(icon.pixel(x, y)), ++distinct;
  QVERIFY(distinct > 4);
}

void FormTest::StartOptions_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("backup");
  QTest::addColumn<QString>("base");
  QTest::addColumn<QString>("year");
  QTest::addColumn<bool>("fails");
  const QString none = QStringLiteral("<design>");
  QTest::newRow("none") << QStringList{"corrigexml"} << none << none << none << false;
  QTest::newRow("all") << QStringList{"corrigexml", "--backup", "/b k", "--base", "/l", "--year", "2014"} << "/b k"
                       << "/l" << "2014" << false;
  // The --name=value form is accepted as well as a separate value.
  QTest::newRow("equals form") << QStringList{"corrigexml", "--year=13"} << none << none << "13" << false;
  // The year is kept exactly as typed, trailing space and non-digits included.
  QTest::newRow("year as typed") << QStringList{"corrigexml", "--year", "abc "} << none << none << "abc " << false;
  // An unknown option, an option without its value, and a bare argument each produce an error.
  QTest::newRow("unknown option") << QStringList{"corrigexml", "--frobnicate"} << none << none << none << true;
  QTest::newRow("missing value") << QStringList{"corrigexml", "--backup"} << none << none << none << true;
  QTest::newRow("stray argument") << QStringList{"corrigexml", "dir"} << none << none << none << true;
}

void FormTest::StartOptions() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, backup);
  QFETCH(QString, base);
  QFETCH(QString, year);
  QFETCH(bool, fails);
  const app::StartOptions o = app::ParseStartOptions(arguments);
  // A non-empty error text must appear exactly for the rows marked as failing.
  QCOMPARE(!o.error.isEmpty(), fails);
  // The option values of a failed parse are not checked.
  if (fails) return;
  auto shown = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("<design>"); };
  QCOMPARE(shown(o.backup), backup);
  QCOMPARE(shown(o.base), base);
  QCOMPARE(shown(o.year), year);
}

void FormTest::DirectoryEditTakesDroppedFolder() {
  QMimeData folder, file, text;
  const QString here = QDir::currentPath();
  folder.setUrls({QUrl::fromLocalFile(here)});
  file.setUrls({QUrl::fromLocalFile(QApplication::applicationFilePath())});
  text.setText(QStringLiteral("plain"));
  // A directory URL gives its path with native separators; a file URL and plain text both give an
  // empty string.
  QCOMPARE(app::DirectoryEdit::DroppedFolder(&folder), QDir::toNativeSeparators(here));
  QCOMPARE(app::DirectoryEdit::DroppedFolder(&file), QString());
  QCOMPARE(app::DirectoryEdit::DroppedFolder(&text), QString());
  TForm1 form;
  // The backup directory edit accepts drops on the form.
  QVERIFY(form.eDirBackup->acceptDrops());
  // Plain edits: no completion list to cover "Diretório Base" and take the click meant for it.
  QVERIFY(!form.eDirBackup->completer());
  QVERIFY(!form.edirBaseRavelo->completer());
  QVERIFY(!form.eAnoTabela->completer());
}

// QTEST_MAIN builds the application object and runs every test slot of FormTest.
QTEST_MAIN(FormTest)
#include "form_test.moc"
