// The application's title, the caption of the closing message box and of the error box (the
// main window has a caption of its own): from the executable's path, the file name after the
// last "\" (or "/"), cut at its first ".", every character after the first in lower case and
// the first left as it is ("C:\Ravelo\CORRIGEXML.EXE" gives "CORRIGEXML" lowered after the
// "C": "Corrigexml"; "tabela.exe" gives "tabela").
#pragma once

#include <functional>
#include <string>

namespace window {

// Lower case of a text, as the face's toolkit gives it (Qt's QString::toLower, Win32's
// CharLowerBuffW); ToLowerLatin when none is given.
using LowerCase = std::function<std::u16string(const std::u16string&)>;

// Lower case of ASCII, Latin-1 and Latin Extended-A letters; other characters unchanged.
std::u16string ToLowerLatin(const std::u16string& text);

std::u16string ApplicationTitleOf(const std::u16string& executable_path, const LowerCase& lower = ToLowerLatin);

}  // namespace window
