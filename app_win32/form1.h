// Form1, the main window (class TForm1): the three inputs of the repair run, "Rodar" and "Sair",
// the run's progress bar, and the grid and memo bound to the backup copy; the table components
// with their field objects and data sources as its non-visual parts. Laid out at 96 dpi for a
// client area of 871 x 372 and scaled to the screen: the panel keeps the top at a height of
// 126, the memo the bottom at 139, and the grid takes what lies between.
#pragma once

#include <memory>
#include <string>

#include "app_win32/win32_api.h"

#include "app_win32/db_grid.h"
#include "app_win32/db_memo.h"
#include "app_win32/progress_bar.h"
#include "app_win32/window_font.h"
#include "tables/nfe.h"
#include "window/lock_wait.h"

namespace win32 {

class TForm1 : private window::LockWaitFace {
 public:
  TForm1();
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creates the window and its components, hidden.
  void Create();
  HWND hwnd() const { return hwnd_; }

  // Runs the repair with the three edits' texts as typed.
  void Button1Click();
  // Closes the window, which ends the application.
  void Button2Click();
  // Traces the control that has the keyboard focus when it has changed (for the tests).
  void NoteFocus();

 private:
  tables::NfeComponents components_;

 public:
  // Visual components.
  DBGrid DBGrid1{components_.dsTOrigemBKP};
  DBMemo DBMemo1{components_.dsTOrigemBKP};
  HWND Panel1 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND Label4 = nullptr;
  HWND eDirBackup = nullptr;
  HWND edirBaseRavelo = nullptr;
  HWND eAnoTabela = nullptr;
  ProgressBar ProgressBar1;
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;

  // Non-visual components.
  tables::TTable& TOrigemBKP = components_.TOrigemBKP;
  tables::TTable& TDestinoRAVELO = components_.TDestinoRAVELO;
  tables::TDataSource& dsTOrigemBKP = components_.dsTOrigemBKP;
  tables::TDataSource& dsTDestinoRAVELO = components_.dsTDestinoRAVELO;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  void LayOut();
  // Where the controls stand in the client area, for the tests that click them.
  void TraceControls();
  void OnCommand(WPARAM wp, LPARAM lp);
  void Close();
  // While a table lock is awaited: the bar says so, and only "Sair", Alt+F4 and the close box
  // take input; a close asked meanwhile gives the wait up and ends the window once the
  // operation that waited has failed (without a box).
  bool ShowWaiting(const std::string& text) override;
  void WaitEnded() override;
  bool TakenDuringWait(const MSG& msg) const;

  HWND hwnd_ = nullptr;
  WindowScale scale_;
  HWND focus_ = nullptr;  // the control that had the focus when the window was last deactivated
  HWND noted_focus_ = nullptr;
  bool running_ = false;
  bool close_asked_ = false;  // during a wait for a table lock
  std::unique_ptr<window::LockWaitNotice> lock_wait_;
};

// The text of an edit.
std::wstring WindowText(HWND hwnd);

}  // namespace win32
