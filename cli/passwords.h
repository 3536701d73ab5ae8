// Where corrigexml-cli gets the password of a protected table: the first line of a file, or
// the terminal without echo.
#pragma once

#include <string>
#include <vector>

#include "engine/table.h"

namespace cli {

// Takes "--password-file FILE" out of args; returns false (with a message on stderr) when the
// option lacks its file.
bool TakePasswordOption(std::vector<std::string>* args, std::string* password_file);
px::PasswordProvider MakePasswordProvider(const std::string& password_file);

}  // namespace cli
