// The file an exported document goes to: named by the access key it names and the kind its
// root element calls for ("<key>-nfe.xml" for an invoice, "<key>-procEventoNFe.xml" for an
// event, "<key>-protNFe.xml" for an authorisation of use, ...). The name is made only of the key's
// 44 digits and the root element's ASCII letters and digits, so nothing a memo or a key holds
// can lead it out of the folder it is written into.
#pragma once

#include <string>
#include <string_view>

#include "nfe/xml_scan.h"

namespace nfe {

// The name for the document of memo field `field` (0..2) of a row whose Chave_NFe is `chave`:
// the document's own key when it names one of 44 digits (an invoice is filed under what it is),
// else the row's. "" with *why set when neither is an access key.
std::string DocumentFileName(const ScannedDocument& doc, int field, std::string_view chave, std::string* why);

// Whether `bytes` are UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The encoding the XML declaration names ("" when there is no declaration or it names none).
std::string DeclaredEncoding(std::string_view text);

}  // namespace nfe
