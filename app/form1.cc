#include "app/form1.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QCloseEvent>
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
#include "app/dataset_model.h"
#include "repair/repair_run.h"
#include "window/texts.h"
#include "window/window_actions.h"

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
  setWindowTitle(QString::fromUtf8(window::text::kCaption));
  setWindowIcon(AppIcon());
  setFont(WindowFont());

  DBGrid1 = Named(new DBGrid(dsTOrigemBKP, this), "DBGrid1");
  DBMemo1 = Named(new DBMemo(dsTOrigemBKP, this), "DBMemo1");
  DBMemo1->setTabChangesFocus(true);
  Panel1 = Named(new QFrame(this), "Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(kBevel);
  Panel1->setFocusPolicy(Qt::NoFocus);

  Label1 = MakeLabel(Panel1, "Label1", QString::fromUtf8(window::text::kLabel1), {16, 28, 78, 13});
  Label2 = MakeLabel(Panel1, "Label2", QString::fromUtf8(window::text::kLabel2), {16, 63, 67, 13});
  Label3 = MakeLabel(Panel1, "Label3", QString::fromUtf8(window::text::kLabel3), {319, 28, 19, 13});
  Label4 = MakeLabel(Panel1, "Label4", QString::fromUtf8(window::text::kLabel4), {40, 8, 725, 13});
  eDirBackup = Named(new DirectoryEdit(Panel1), "eDirBackup");
  eDirBackup->setText(QString::fromUtf8(window::text::kDefaultBackupDir));
  eDirBackup->setGeometry(16, 43, 297, 21);
  edirBaseRavelo = Named(new DirectoryEdit(Panel1), "edirBaseRavelo");
  edirBaseRavelo->setText(QString::fromUtf8(window::text::kDefaultBaseDir));
  edirBaseRavelo->setGeometry(16, 78, 297, 21);
  eAnoTabela = Named(new QLineEdit(QString::fromUtf8(window::text::kDefaultYear), Panel1), "eAnoTabela");
  eAnoTabela->setGeometry(319, 43, 50, 21);
  for (QLineEdit* e : {static_cast<QLineEdit*>(eDirBackup), static_cast<QLineEdit*>(edirBaseRavelo), eAnoTabela})
    e->setCursorPosition(0);
  ProgressBar1 = Named(new ProgressBar(Panel1), "ProgressBar1");
  Button1 = MakeButton(Panel1, "Button1", QString::fromUtf8(window::text::kButton1), {504, 56, 75, 25});
  Button2 = MakeButton(Panel1, "Button2", QString::fromUtf8(window::text::kButton2), {600, 56, 75, 25});

  setTabOrder(DBGrid1, DBMemo1);
  setTabOrder(DBMemo1, eDirBackup);
  setTabOrder(eDirBackup, edirBaseRavelo);
  setTabOrder(edirBaseRavelo, eAnoTabela);
  setTabOrder(eAnoTabela, Button1);
  setTabOrder(Button1, Button2);
  DBGrid1->setFocus(Qt::OtherFocusReason);

  connect(Button1, &QPushButton::clicked, this, [this] {
    try {
      Button1Click();
    } catch (...) {
      // A run given up because the window closes shows no box.
      if (!closing_) ShowFailure(std::current_exception());
    }
  });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  // The grid shows the run's progress with the bar: painted together.
  connect(ProgressBar1, &ProgressBar::repainted, DBGrid1, &DBGrid::RepaintNow);
  ProgressBar1->SetFrameInterval(FrameIntervalMs());

  resize(kClientWidth, kClientHeight);
  LayOut();
  SetMainWindow(this);
  lock_wait_ = std::make_unique<window::LockWaitNotice>(static_cast<window::LockWaitFace&>(*this));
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
  // A cell editor's text goes into the row first, as leaving the cell would.
  DBGrid1->CommitCellEditor();
  WindowMessageBox box;
  window::RunRepairFromWindow({eDirBackup->text().toStdString(), edirBaseRavelo->text().toStdString(),
                               eAnoTabela->text().toStdString()},
                              components_, DBGrid1->dataModel()->rows(), *ProgressBar1, box);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // During a wait for a table lock the operation that waits is given up (the pending row may be
  // the one it writes).
  if (!lock_wait_->waiting()) {
    Guarded([this] { DBGrid1->CommitCellEditor(); });
    window::WritePendingBeforeClose(DBGrid1->dataModel()->rows(), ShowFailure);
  }
  closing_ = true;
  QWidget::closeEvent(event);
}

bool TForm1::ShowWaiting(const std::string& text) {
  if (closing_) return false;
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  ProgressBar1->ShowNotice(QString::fromStdString(text));
  QApplication::processEvents();
  return !closing_;
}

void TForm1::WaitEnded() {
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  ProgressBar1->ShowNotice(QString());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Input reaches a widget through its window first: only the widgets' own deliveries are sifted.
  if (!watched->isWidgetType()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::Drop:
      // Only "Sair" takes input while the table lock is awaited.
      return watched != Button2;
    default:
      return false;
  }
}

void TForm1::Button2Click() { close(); }

}  // namespace app
