// The Win32 headers as the window's files take them: windows.h defines MessageBox as a macro,
// which would rename repair::MessageBox; the window calls MessageBoxW by name.
#pragma once

#include <windows.h>
#include <commctrl.h>

#undef MessageBox
