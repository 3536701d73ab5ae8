// DBMemo1: bound to the backup copy's data source with no field, so it always shows an empty
// text and can never be edited: a multi-line edit that takes the focus and discards every typed
// character, cut, paste, clear and undo. Tab leaves it for the next control.
#pragma once

#include "app_win32/win32_api.h"

#include "tables/dataset.h"

namespace win32 {

class DBMemo {
 public:
  explicit DBMemo(tables::TDataSource& source);
  ~DBMemo();
  void Create(HWND parent);
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  tables::TDataSource& source_;
  int subscription_ = 0;
  HWND hwnd_ = nullptr;
  WNDPROC edit_proc_ = nullptr;
  // Whether text may have been set since the memo was last emptied.
  bool may_hold_text_ = false;
};

}  // namespace win32
