// Form1, the main window (class TForm1): the three inputs of the repair run, "Rodar" and "Sair",
// the run's progress bar, and the grid and memo bound to the backup copy; the table components
// with their field objects and data sources as its non-visual parts. 33 components in all, laid
// out at 96 dpi for a client area of 871 x 372: the panel keeps the top at a height of 126, the
// memo the bottom at 139, and the grid takes what lies between.
#pragma once

#include <memory>

#include <QWidget>

#include "tables/nfe.h"
#include "window/lock_wait.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class DBGrid;
class DBMemo;
class DirectoryEdit;
class ProgressBar;

class TForm1 : public QWidget, private window::LockWaitFace {
  Q_OBJECT

 private:
  tables::NfeComponents components_;

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Writes the grid's pending row, then runs the repair with the three edits' texts as typed
  // (window/window_actions.h).
  void Button1Click();
  // Closes the window, which ends the application.
  void Button2Click();

  // Visual components (owned through their Qt parents).
  DBGrid* DBGrid1;
  DBMemo* DBMemo1;
  QFrame* Panel1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  DirectoryEdit* eDirBackup;
  DirectoryEdit* edirBaseRavelo;
  QLineEdit* eAnoTabela;
  ProgressBar* ProgressBar1;
  QPushButton* Button1;
  QPushButton* Button2;

  // Non-visual components.
  tables::TTable& TOrigemBKP = components_.TOrigemBKP;
  tables::TTable& TDestinoRAVELO = components_.TDestinoRAVELO;
  tables::TDataSource& dsTOrigemBKP = components_.dsTOrigemBKP;
  tables::TDataSource& dsTDestinoRAVELO = components_.dsTDestinoRAVELO;
  tables::TIntegerField* const TOrigemBKPFilial = components_.origem.Filial;
  tables::TIntegerField* const TOrigemBKPNum_Nota = components_.origem.Num_Nota;
  tables::TIntegerField* const TOrigemBKPCod_Clifor = components_.origem.Cod_Clifor;
  tables::TDateField* const TOrigemBKPDt_Entrada = components_.origem.Dt_Entrada;
  tables::TStringField* const TOrigemBKPChave_NFe = components_.origem.Chave_NFe;
  tables::TMemoField* const TOrigemBKPXmlNFe = components_.origem.XmlNFe;
  tables::TMemoField* const TOrigemBKPXmlAutUso = components_.origem.XmlAutUso;
  tables::TMemoField* const TOrigemBKPXmlCancelaInutiliza = components_.origem.XmlCancelaInutiliza;
  tables::TIntegerField* const TDestinoRAVELOFilial = components_.destino.Filial;
  tables::TIntegerField* const TDestinoRAVELONum_Nota = components_.destino.Num_Nota;
  tables::TIntegerField* const TDestinoRAVELOCod_Clifor = components_.destino.Cod_Clifor;
  tables::TDateField* const TDestinoRAVELODt_Entrada = components_.destino.Dt_Entrada;
  tables::TStringField* const TDestinoRAVELOChave_NFe = components_.destino.Chave_NFe;
  tables::TMemoField* const TDestinoRAVELOXmlNFe = components_.destino.XmlNFe;
  tables::TMemoField* const TDestinoRAVELOXmlAutUso = components_.destino.XmlAutUso;
  tables::TMemoField* const TDestinoRAVELOXmlCancelaInutiliza = components_.destino.XmlCancelaInutiliza;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Every close (Sair, the close box, Alt+F4) writes the grid's pending row first; during a
  // wait for a table lock it gives the wait up instead.
  void closeEvent(QCloseEvent* event) override;

 private:
  void LayOut();
  // While a table lock is awaited: the bar says so, and only "Sair" and the close box take input.
  bool ShowWaiting(const std::string& text) override;
  void WaitEnded() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<window::LockWaitNotice> lock_wait_;
  bool closing_ = false;
  bool filtering_ = false;
};

}  // namespace app
