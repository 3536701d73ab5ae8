// The table password prompt "Enter password" (masked input, "&OK" and "Cancel"), a dialog of
// the program's resources, and the engine's password provider that asks through it while the
// window runs: again after a password the table refused, until the operator cancels (the engine
// then fails with its own text).
#pragma once

#include "engine/table.h"

namespace win32 {

px::PasswordProvider WindowPasswordProvider();

}  // namespace win32
