/*
 * Adapts a PasswordPrompt into the engine's password provider, turning the typed text into table
 * bytes.
 */
#include "window/password_prompt.h"

#include <algorithm>

#include "tables/text.h"

namespace window {

px::PasswordProvider PromptingPasswordProvider(PasswordPrompt& prompt) {
  return [&prompt](int, bool wrong, std::string* password) {
    std::u16string typed;
    if (!prompt.Ask(wrong, &typed)) return false;
    *password = tables::TextToTable(typed, tables::kAnsiCodePage, 255);
    // Overwrites the typed copy so the password does not stay in this buffer.
    std::fill(typed.begin(), typed.end(), u'\0');
    return true;
  };
}

}  // namespace window
