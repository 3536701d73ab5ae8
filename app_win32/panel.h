// Panel1: a plain child window in the button face colour with a raised bevel one pixel wide;
// not a tab stop, but the dialog keys walk through the controls it holds. What its controls
// tell it (clicks of its buttons) goes on to the window that holds it.
#pragma once

#include "app_win32/win32_api.h"

namespace win32 {

HWND CreatePanel(HWND parent);

}  // namespace win32
