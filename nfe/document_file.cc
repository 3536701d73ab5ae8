/*
 * Names the file an exported document is written to, from a 44-digit access key and its root
 * element's kind. It also offers two byte-level checks on document text: whether it is UTF-8, and
 * which encoding its XML declaration names.
 */
#include "nfe/document_file.h"

#include <cstdint>

#include "nfe/access_key.h"

namespace nfe {

namespace {

bool IsKeyShaped(std::string_view k) {
  if (k.size() != kAccessKeyDigits) return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  return true;
}

// The kind a root element calls for; the invoice keeps the name accountants know it by.
std::string KindOf(const std::string& root, int field) {
  // The memo field's position picks the kind only when the root name is empty, longer than 40
  // bytes, or holds anything but ASCII letters and digits. For example, "ns:evento" falls back
  // because of its ':'.
  static const char* kFieldKinds[3] = {"nfe", "protNFe", "procEventoNFe"};
  if (root == "nfeProc" || root == "NFe") return "nfe";
  bool plain = !root.empty() && root.size() <= 40;
  for (char c : root)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  return plain ? root : kFieldKinds[field];
}

}  // namespace

std::string DocumentFileName(const ScannedDocument& doc, int field, std::string_view chave, std::string* why) {
  std::string key;
  // The first 44-digit key the document names wins, and later keys are ignored.
  for (const NamedKey& k : doc.keys)
    if (key.empty() && IsKeyShaped(k.key)) key = k.key;
  while (!chave.empty() && chave.back() == ' ') chave.remove_suffix(1);
  if (key.empty() && IsKeyShaped(chave)) key = std::string(chave);
  if (key.empty()) {
    *why = "neither the document nor Chave_NFe holds an access key to name the file by";
    return "";
  }
  return key + "-" + KindOf(doc.root, field) + ".xml";
}

bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int n;
    uint32_t cp;
    // n counts continuation bytes. C0 and C1 could only start overlong forms, and leads above F4
    // would exceed U+10FFFF, so those leads are refused here.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is refused.
    if (i + size_t(n) >= s.size()) return false;
    for (int j = 1; j <= n; ++j) {
      const unsigned char d = static_cast<unsigned char>(s[i + size_t(j)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // This catches overlong three- and four-byte forms and surrogates. For example, E0 80 80
    // decodes to 0, below 0x800.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(n) + 1;
  }
  return true;
}

std::string DeclaredEncoding(std::string_view t) {
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  if (t.substr(0, 5) != "<?xml") return "";
  const size_t end = t.find("?>");
  // Without "?>", end is npos and the whole rest of the text is searched.
  const std::string_view decl = t.substr(0, end);
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return "";
  // The closing quote must match the opening one. `encoding='UTF-8'` gives UTF-8.
  const size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return "";
  return std::string(decl.substr(q + 1, close - q - 1));
}

}  // namespace nfe
