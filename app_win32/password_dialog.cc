#include "app_win32/password_dialog.h"

#include "app_win32/win32_api.h"

#include "app_win32/form1.h"
#include "app_win32/message_boxes.h"
#include "app_win32/resource_ids.h"
#include "app_win32/test_seam.h"
#include "app_win32/wide_text.h"
#include "tables/text.h"

namespace win32 {

namespace {

struct Prompt {
  bool wrong;
  std::wstring password;
};

INT_PTR CALLBACK PasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, GWLP_USERDATA, lp);
      const auto* prompt = reinterpret_cast<Prompt*>(lp);
      SetDlgItemTextW(dlg, IDC_PASSWORD_PROMPT,
                      prompt->wrong ? L"The password was not accepted. Password:" : L"Password:");
      TraceLine(prompt->wrong ? "password asked again" : "password asked");
      SetFocus(GetDlgItem(dlg, IDC_PASSWORD_EDIT));
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dlg, GWLP_USERDATA));
        prompt->password = WindowText(GetDlgItem(dlg, IDC_PASSWORD_EDIT));
        SetDlgItemTextW(dlg, IDC_PASSWORD_EDIT, L"");
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

px::PasswordProvider WindowPasswordProvider() {
  return [](int, bool wrong, std::string* password) {
    Prompt prompt{wrong, {}};
    const INT_PTR pressed = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PASSWORD), BoxOwner(),
                                            PasswordProc, reinterpret_cast<LPARAM>(&prompt));
    TraceLine(pressed == IDOK ? "password given" : "password cancelled");
    if (pressed != IDOK) return false;
    // Paradox passwords are ANSI bytes, as the original platform passed them.
    *password = tables::TextToTable(Utf16(prompt.password), tables::kAnsiCodePage, 255);
    SecureZeroMemory(&prompt.password[0], prompt.password.size() * sizeof(wchar_t));
    return true;
  };
}

}  // namespace win32
