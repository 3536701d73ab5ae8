#include "app/form1.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "app/app_icon.h"
#include "app/db_grid.h"
#include "app/db_memo.h"
#include "app/directory_edit.h"
#include "app/message_boxes.h"
#include "app/progress_bar.h"
#include "app/window_font.h"
#include "repair/repair_run.h"
#include "repair/xml_check.h"

namespace app {

namespace {

constexpr int kClientWidth = 871;
constexpr int kClientHeight = 372;
constexpr int kPanelHeight = 126;
constexpr int kMemoHeight = 139;
constexpr int kBevel = 1;
constexpr int kProgressHeight = 16;

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  w->setAccessibleName(QString::fromLatin1(name));
  return w;
}

// A label sizes itself to its text, as the design's labels do; it keeps its place and never
// becomes narrower than designed.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect design) {
  auto* label = Named(new QLabel(text, parent), name);
  label->setGeometry(design.x(), design.y(), std::max(design.width(), label->sizeHint().width()), design.height());
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect design) {
  auto* button = Named(new QPushButton(text, parent), name);
  button->setGeometry(design);
  // Enter presses a button while it has the focus; neither is the window's default button.
  button->setAutoDefault(true);
  button->setDefault(false);
  return button;
}

// One refresh of the primary screen, in whole milliseconds.
int FrameIntervalMs() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
  return int(std::ceil(1000.0 / hz));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setAccessibleName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Ravelo - Corrige Xml NFeBase_2013"));
  setWindowIcon(AppIcon());
  setFont(WindowFont());

  DBGrid1 = Named(new DBGrid(dsTOrigemBKP, this), "DBGrid1");
  DBMemo1 = Named(new DBMemo(dsTOrigemBKP, this), "DBMemo1");
  DBMemo1->setTabChangesFocus(true);
  Panel1 = Named(new QFrame(this), "Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(kBevel);
  Panel1->setFocusPolicy(Qt::NoFocus);

  Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("Diretório Backup"), {16, 28, 78, 13});
  Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Diretório Base"), {16, 63, 67, 13});
  Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("Ano"), {319, 28, 19, 13});
  Label4 = MakeLabel(Panel1, "Label4",
                     QStringLiteral("Este programa lê uma tabela de xmls (NFeBase_2013.DB) e verifica se na base atual, "
                                    "os campos memo estão preenchidos. caso contrario, os preenhce"),
                     {40, 8, 725, 13});
  eDirBackup = Named(new DirectoryEdit(Panel1), "eDirBackup");
  eDirBackup->setText(QStringLiteral("E:\\ravelo\\BrisAlto\\bkp\\bkp_BrisAlto\\BkpRavelo_Bris Alto14032013"));
  eDirBackup->setGeometry(16, 43, 297, 21);
  edirBaseRavelo = Named(new DirectoryEdit(Panel1), "edirBaseRavelo");
  edirBaseRavelo->setText(QStringLiteral("E:\\ravelo\\BrisAlto"));
  edirBaseRavelo->setGeometry(16, 78, 297, 21);
  eAnoTabela = Named(new QLineEdit(QStringLiteral("2013"), Panel1), "eAnoTabela");
  eAnoTabela->setGeometry(319, 43, 50, 21);
  for (QLineEdit* e : {static_cast<QLineEdit*>(eDirBackup), static_cast<QLineEdit*>(edirBaseRavelo), eAnoTabela})
    e->setCursorPosition(0);
  ProgressBar1 = Named(new ProgressBar(Panel1), "ProgressBar1");
  Button1 = MakeButton(Panel1, "Button1", QStringLiteral("Rodar"), {504, 56, 75, 25});
  Button2 = MakeButton(Panel1, "Button2", QStringLiteral("Sair"), {600, 56, 75, 25});

  setTabOrder(DBGrid1, DBMemo1);
  setTabOrder(DBMemo1, eDirBackup);
  setTabOrder(eDirBackup, edirBaseRavelo);
  setTabOrder(edirBaseRavelo, eAnoTabela);
  setTabOrder(eAnoTabela, Button1);
  setTabOrder(Button1, Button2);
  DBGrid1->setFocus(Qt::OtherFocusReason);

  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  // The grid shows the run's progress with the bar: painted together.
  connect(ProgressBar1, &ProgressBar::repainted, DBGrid1, &DBGrid::RepaintNow);
  ProgressBar1->SetFrameInterval(FrameIntervalMs());

  resize(kClientWidth, kClientHeight);
  LayOut();
  SetMainWindow(this);
}

TForm1::~TForm1() {
  // The controls bound to the data source go before the components they follow.
  delete DBGrid1;
  delete DBMemo1;
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TForm1::LayOut() {
  const int w = width(), h = height();
  Panel1->setGeometry(0, 0, w, kPanelHeight);
  DBMemo1->setGeometry(0, std::max(kPanelHeight, h - kMemoHeight), w, kMemoHeight);
  DBGrid1->setGeometry(0, kPanelHeight, w, std::max(0, h - kPanelHeight - kMemoHeight));
  ProgressBar1->setGeometry(kBevel, kPanelHeight - kBevel - kProgressHeight, std::max(0, w - 2 * kBevel),
                            kProgressHeight);
}

void TForm1::Button1Click() {
  WindowMessageBox box;
  repair::RepairRun(eDirBackup->text().toStdString(), edirBaseRavelo->text().toStdString(),
                    eAnoTabela->text().toStdString(), TOrigemBKP, TDestinoRAVELO, *ProgressBar1, box);
  // After the closing message, and only when the backup's XML does not match its rows.
  const std::string xml = repair::BackupXmlFindings(eDirBackup->text().toStdString(), eAnoTabela->text().toStdString());
  if (!xml.empty()) box.Show(xml);
}

void TForm1::Button2Click() { close(); }

}  // namespace app
