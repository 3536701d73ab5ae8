/*
 * Supplies the table engine's password provider through a modal dialog from resources. Ask passes
 * a Prompt on its stack as the dialog parameter; the dialog procedure keeps its address in
 * GWLP_USERDATA, labels the prompt by whether the last password was wrong, and on OK copies the
 * typed text into it and empties the edit. Cancel, or any result other than OK, gives false.
 */
#include "app_win32/password_dialog.h"

#include "app_win32/win32_api.h"

#include "app_win32/form1.h"
#include "app_win32/message_boxes.h"
#include "app_win32/resource_ids.h"
#include "app_win32/test_seam.h"
#include "app_win32/wide_text.h"
#include "window/password_prompt.h"
#include "window/texts.h"

namespace win32 {

namespace {

struct Prompt {
  bool wrong;
  std::wstring password;
};

INT_PTR CALLBACK PasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      // WM_COMMAND gets no pointer of its own; the Prompt stays alive because DialogBoxParamW does
      // not return before EndDialog.
      SetWindowLongPtrW(dlg, GWLP_USERDATA, lp);
      const auto* prompt = reinterpret_cast<Prompt*>(lp);
      SetDlgItemTextW(dlg, IDC_PASSWORD_PROMPT,
                      Wide(prompt->wrong ? window::text::kPasswordWrongLabel : window::text::kPasswordLabel).c_str());
      TraceLine(prompt->wrong ? "password asked again" : "password asked");
      SetFocus(GetDlgItem(dlg, IDC_PASSWORD_EDIT));
      // FALSE because the focus was set here by hand; TRUE would let the system focus a control
      // itself.
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dlg, GWLP_USERDATA));
        prompt->password = WindowText(GetDlgItem(dlg, IDC_PASSWORD_EDIT));
        // The edit is emptied before the dialog ends, so the typed text does not stay in the
        // control.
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

class DialogPrompt : public window::PasswordPrompt {
 public:
  bool Ask(bool wrong, std::u16string* typed) override {
    Prompt prompt{wrong, {}};
    const INT_PTR pressed = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PASSWORD), BoxOwner(),
                                            PasswordProc, reinterpret_cast<LPARAM>(&prompt));
    TraceLine(pressed == IDOK ? "password given" : "password cancelled");
    if (pressed != IDOK) return false;
    *typed = Utf16(prompt.password);
    // The wide buffer is wiped once converted; an empty password has no buffer to wipe.
    if (!prompt.password.empty()) SecureZeroMemory(&prompt.password[0], prompt.password.size() * sizeof(wchar_t));
    return true;
  }
};

}  // namespace

px::PasswordProvider WindowPasswordProvider() {
  // The prompt is static, so it lives for the whole process.
  static DialogPrompt prompt;
  return window::PromptingPasswordProvider(prompt);
}

}  // namespace win32
