// Where corrigexml-cli gets the password of a protected table: the first line of a file, or
// the terminal without echo.
#pragma once

#include <string>
#include <vector>

#include "engine/table/table.h"

namespace cli {

px::PasswordProvider MakePasswordProvider(const std::string& password_file);

}  // namespace cli
