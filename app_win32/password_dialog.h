// The table password prompt "Enter password" (masked input, "&OK" and "Cancel"), a dialog of
// the program's resources, and the engine's password provider that asks through it by the
// retry rule of window::PromptingPasswordProvider.
#pragma once

#include "engine/table/table.h"

namespace win32 {

px::PasswordProvider WindowPasswordProvider();

}  // namespace win32
