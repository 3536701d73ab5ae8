// The table password prompt's rule: when the engine finds a table protected, the prompt asks
// for the password (saying so when the last one was not accepted), and the engine tries again,
// until a password opens the table or the operator cancels; then the engine fails with its own
// text, which reaches the error box. The password is not kept.
#pragma once

#include <string>

#include "engine/table/table.h"

namespace window {

class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // Shows "Enter password" modally, with window::text::kPasswordWrongLabel as its label when
  // `wrong`, else kPasswordLabel; false when the operator cancelled. *typed gets the text.
  virtual bool Ask(bool wrong, std::u16string* typed) = 0;
};

// The engine's password provider over a prompt (which must outlive it): typed text goes to the
// engine as ANSI bytes, at most 255, as the original platform passed them.
px::PasswordProvider PromptingPasswordProvider(PasswordPrompt& prompt);

}  // namespace window
