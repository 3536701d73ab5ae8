// What the table components share for the whole process: where passwords of protected tables
// come from (the window's "Enter password" dialog, or the command line's prompt).
#pragma once

#include "engine/table/table.h"

namespace tables {

void SetPasswordProvider(px::PasswordProvider provider);
const px::PasswordProvider& PasswordProvider();

}  // namespace tables
