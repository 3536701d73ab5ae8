// A table's password as the operator gives it, typed in the window, at the console or kept in a
// file, turned into the bytes the original engine hashes: one rule for every way of giving it.
#pragma once

#include <string>

namespace tables {

// The bytes of the password `text` (UTF-8) the original engine hashes: the text in Windows'
// ANSI code page 1252. The original engine is a 32-bit ANSI program: the password it checks is
// the ANSI string its caller typed, and the tables this tool repairs were protected on Brazilian
// Windows, whose ANSI code page is 1252. Past 255 bytes the original engine reads no further.
std::string PasswordBytes(const std::string& text);

// The first line of a password file as UTF-8 text, whatever wrote it: UTF-8 with or without a
// byte-order mark (Notepad), UTF-16 with one (PowerShell 5's `echo 123 > pw.txt`), or ANSI
// (1252) bytes, taken as such where they are not valid UTF-8. The line's end ("\r\n", "\n") is
// not part of it.
std::string PasswordFileText(const std::string& file_bytes);

}  // namespace tables
