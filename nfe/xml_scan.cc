#include "nfe/xml_scan.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nfe {

// "Malformed" here means, in the part of the text that was read:
//   - markup that does not parse: a '<' that begins no tag, comment, CDATA section,
//     processing instruction or document type; a comment, CDATA section or processing
//     instruction without its end; a tag without its '>'; an element or attribute name that
//     does not begin with a letter, '_' or ':' (bytes above 0x7F count as letters); an attribute
//     without '=' and a quoted value, or with '<' in its value;
//   - elements that do not nest: an end tag that is not that of the innermost open element,
//     the text ending while elements are open, a second root element or text after the root;
//   - text before the root element, a NUL byte, or an '&' that does not begin a reference
//     (&name; or &#digits; or &#xhex;).
// Not checked: the characters of names beyond the above, the encoding named in the XML
// declaration, duplicate attributes, and whether entity names are declared.
namespace {

// One table lookup tells a byte's part in the grammar: the scan spends nearly all its time
// in names and in the text between tags, one byte at a time.
enum : unsigned char { kSpace = 1, kNameStart = 2, kNameChar = 4 };
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
      if (start) of[c] |= kNameStart | kNameChar;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') of[c] |= kNameChar;
    }
    for (const unsigned char c : {' ', '\t', '\r', '\n'}) of[c] |= kSpace;
  }
};
constexpr ByteClasses kClasses;

constexpr bool IsLittleEndian() {
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return false;
#else
  return true;
#endif
}

// Where the first of the bytes `a`, `b`, `c` or NUL from `from` on is (`n` when none): sixteen
// bytes at a time where the processor has SSE2 (every x86-64 one), else eight, since the
// base64 of a signature runs to thousands of bytes without one, and most text and values to
// tens.
size_t FindStop(const char* d, size_t from, size_t n, char a, char b, char c) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(w, vc), _mm_cmpeq_epi8(w, zero)));
    const unsigned mask = unsigned(_mm_movemask_epi8(hit));
    if (mask) return i + size_t(__builtin_ctz(mask));
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    const uint64_t xa = w ^ (kOnes * uint8_t(a)), xb = w ^ (kOnes * uint8_t(b)), xc = w ^ (kOnes * uint8_t(c));
    // A byte of 0 in any of the four words sets its high bit here (a byte above it may be set
    // falsely, but only after a true one, and the first is what is asked).
    const uint64_t hits = ((xa - kOnes) & ~xa) | ((xb - kOnes) & ~xb) | ((xc - kOnes) & ~xc) | ((w - kOnes) & ~w);
    if (hits & kHighs) break;
  }
#endif
  for (; i < n; ++i)
    if (d[i] == a || d[i] == b || d[i] == c || d[i] == '\0') return i;
  return n;
}

// Where the first '<', '&' or NUL from `from` on is.
inline size_t TextStop(const char* d, size_t from, size_t n) { return FindStop(d, from, n, '<', '&', '<'); }

// Whether the `len` bytes at `name` are `open`'s; `room` bytes may be read at `name`. Names are
// a few bytes: eight at a time, the last word masked, beats both a byte loop and memcmp. The
// open element's name lies before `name` in the same text, so it has as much room.
inline bool SameName(std::string_view open, const char* name, size_t room) {
  const size_t len = open.size();
  if (len > room) return false;
  size_t k = 0;
  if (room >= len + 8) {
    uint64_t a, b;
    for (; k + 8 <= len; k += 8) {
      std::memcpy(&a, open.data() + k, 8);
      std::memcpy(&b, name + k, 8);
      if (a != b) return false;
    }
    if (k == len) return true;
    std::memcpy(&a, open.data() + k, 8);
    std::memcpy(&b, name + k, 8);
    const unsigned bits = unsigned(len - k) * 8;  // 8 to 56: the bytes of the name in the word
    uint64_t mask = (uint64_t(1) << bits) - 1;
    if (!IsLittleEndian()) mask = ~(~uint64_t(0) >> bits);
    return ((a ^ b) & mask) == 0;
  }
  for (; k < len; ++k)
    if (open[k] != name[k]) return false;
  return true;
}

inline bool Is(char c, unsigned char cls) { return kClasses.of[static_cast<unsigned char>(c)] & cls; }
inline bool IsSpace(char c) { return Is(c, kSpace); }
inline bool IsNameStart(unsigned char c) { return kClasses.of[c] & kNameStart; }
inline bool IsNameChar(unsigned char c) { return kClasses.of[c] & kNameChar; }

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// How many keys each kind of document names; 0: unknown, read to the end.
size_t KeysCarried(std::string_view root) {
  if (root == "nfeProc" || root == "procEventoNFe" || root == "procCancNFe") return 2;
  if (root == "NFe" || root == "protNFe" || root == "evento" || root == "retEvento" || root == "cancNFe" ||
      root == "retCancNFe")
    return 1;
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text a key's element or attribute holds as XML reads it: a character reference
// (&#53;, &#x35;) stands for its character and the five predefined entities for theirs; the
// scan has already refused an '&' that begins no reference. Other entities stay as written.
std::string Decoded(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += s[i++];
      continue;
    }
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    uint32_t c = 0;
    bool known = true;
    if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      for (const char d : ref.substr(hex ? 2 : 1)) {
        c = c * (hex ? 16 : 10) + uint32_t(std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (d | 0x20) - 'a' + 10);
        if (c > 0x10FFFF) break;
      }
      known = c != 0 && c <= 0x10FFFF;
    } else if (ref == "amp") c = '&';
    else if (ref == "lt") c = '<';
    else if (ref == "gt") c = '>';
    else if (ref == "quot") c = '"';
    else if (ref == "apos") c = '\'';
    else known = false;
    if (!known) {
      out.append(s.substr(i, semi + 1 - i));
    } else if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
    i = semi + 1;
  }
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) { stack_.reserve(32); }

  ScannedDocument Run() {
    if (t_.size() >= 3 && t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    SkipSpace();
    if (p_ == t_.size()) {
      doc_.empty = true;
      doc_.read_whole = true;
      return std::move(doc_);
    }
    while (Ok() && !stop_) {
      if (p_ == t_.size()) {
        if (!root_seen_) Fail("no root element");
        else if (!stack_.empty()) Fail("the text ends inside <" + std::string(stack_.back()) + ">");
        else doc_.read_whole = true;
        break;
      }
      if (t_[p_] == '<') {
        Markup();
      } else {
        Text();
      }
    }
    return std::move(doc_);
  }

 private:
  bool Ok() const { return doc_.well_formed; }
  void Fail(const std::string& why) {
    if (!doc_.well_formed) return;
    doc_.well_formed = false;
    doc_.problem = "byte " + std::to_string(p_) + ": " + why;
  }
  // The loops over bytes below keep the position in a local: a member written through the
  // loop would be stored at every byte, since the text's bytes might alias it.
  void SkipSpace() {
    const char* const d = t_.data();
    const size_t n = t_.size();
    size_t p = p_;
    while (p < n && IsSpace(d[p])) ++p;
    p_ = p;
  }
  bool StartsWith(std::string_view s) const { return t_.substr(p_, s.size()) == s; }
  // Moves past `end`; false (and a failure) when the text has none.
  bool SkipPast(std::string_view end, const char* what) {
    const size_t at = t_.find(end, p_);
    if (at == std::string_view::npos) {
      Fail(std::string(what) + " without its end");
      return false;
    }
    p_ = at + end.size();
    return true;
  }
  std::string_view Name() {
    const unsigned char* const d = reinterpret_cast<const unsigned char*>(t_.data());
    const size_t n = t_.size(), from = p_;
    if (from >= n || !IsNameStart(d[from])) return {};
    size_t p = from + 1;
    while (p < n && IsNameChar(d[p])) ++p;
    p_ = p;
    return t_.substr(from, p - from);
  }
  // An element's name, and in `local` the part after its last ':', in one pass.
  std::string_view ElementName(std::string_view* local) {
    const unsigned char* const d = reinterpret_cast<const unsigned char*>(t_.data());
    const size_t n = t_.size(), from = p_;
    if (from >= n || !IsNameStart(d[from])) return {};
    size_t local_from = from, p = from;
    for (; p < n && IsNameChar(d[p]); ++p)
      if (d[p] == ':') local_from = p + 1;
    p_ = p;
    *local = t_.substr(local_from, p - local_from);
    return t_.substr(from, p - from);
  }
  // Checks the references of text or an attribute value. (Two passes of a one-byte find: a
  // find of either of two bytes goes byte by byte.)
  void References(std::string_view s, size_t base) {
    const size_t nul = s.find('\0');
    if (nul != std::string_view::npos) {
      p_ = base + nul;
      Fail("a NUL byte");
      return;
    }
    for (size_t i = s.find('&'); i != std::string_view::npos; i = s.find('&', i + 1)) {
      size_t j = i + 1;
      if (j < s.size() && s[j] == '#') {
        ++j;
        const bool hex = j < s.size() && s[j] == 'x';
        if (hex) ++j;
        const size_t digits = j;
        while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) ++j;
        if (j == digits) j = std::string_view::npos;
      } else {
        const size_t start = j;
        if (j < s.size() && IsNameStart(static_cast<unsigned char>(s[j])))
          while (j < s.size() && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
        if (j == start) j = std::string_view::npos;
      }
      if (j == std::string_view::npos || j >= s.size() || s[j] != ';') {
        p_ = base + i;
        Fail("an '&' that begins no reference");
        return;
      }
    }
  }

  void Text() {
    const size_t from = p_;
    // One pass to the text's '<' instead of three searches; a NUL or an '&' on the way sends
    // the text to References.
    bool plain = true;
    size_t end = p_;
    const char* const d = t_.data();
    const size_t n = t_.size();
    for (;;) {
      end = TextStop(d, end, n);
      if (end == n || d[end] == '<') break;
      plain = false;
      ++end;
    }
    const std::string_view text = t_.substr(from, end - from);
    if (stack_.empty()) {
      if (!Trim(text).empty()) Fail(root_seen_ ? "text after the root element" : "text before the root element");
      p_ = end;
      return;
    }
    if (!plain) References(text, from);
    // A CDATA section's text is taken as it stands; text outside one as XML reads it.
    if (capturing_) {
      if (plain) captured_ += text;
      else captured_ += Decoded(text);
    }
    p_ = end;
  }

  void Markup() {
    // Tags are nearly all the markup of these documents: they are told by one byte.
    const char next = p_ + 1 < t_.size() ? t_[p_ + 1] : '\0';
    if (next == '/') return EndTag();
    if (next != '?' && next != '!') return StartTag();
    if (StartsWith("<?")) {
      SkipPast("?>", "a processing instruction");
    } else if (StartsWith("<!--")) {
      SkipPast("-->", "a comment");
    } else if (StartsWith("<![CDATA[")) {
      if (stack_.empty()) return Fail("a CDATA section outside the root element");
      const size_t from = p_ + 9;
      if (SkipPast("]]>", "a CDATA section") && capturing_) captured_ += t_.substr(from, p_ - 3 - from);
    } else if (StartsWith("<!DOCTYPE")) {
      if (root_seen_) return Fail("a document type inside the document");
      DocumentType();
    } else {
      Fail("a '<!' that begins no comment, CDATA section or document type");
    }
  }

  // A plain declaration ends with '>'; one with an internal subset ("[...]") with ']', blanks
  // and '>'. The '[' is looked for only before the first '>', so that declarations one after
  // the other are each read once.
  void DocumentType() {
    const size_t close = t_.find('>', p_);
    if (close == std::string_view::npos) return Fail("a document type without its end");
    const size_t bracket = t_.substr(0, close).find('[', p_);
    if (bracket == std::string_view::npos) {
      p_ = close + 1;
      return;
    }
    for (size_t at = t_.find(']', bracket); at != std::string_view::npos; at = t_.find(']', at + 1)) {
      p_ = at + 1;
      SkipSpace();
      if (p_ < t_.size() && t_[p_] == '>') {
        ++p_;
        return;
      }
    }
    p_ = bracket;
    Fail("a document type without its end");
  }

  void EndTag() {
    // Nearly every end tag closes the innermost element: its name is compared in place.
    if (!stack_.empty()) {
      const std::string_view open = stack_.back();
      const char* const d = t_.data();
      const size_t n = t_.size(), at = p_, after = at + 2 + open.size();
      bool same = after < n && !IsNameChar(static_cast<unsigned char>(d[after])) && SameName(open, d + at + 2, n - at - 2);
      if (same) {
        size_t p = after;
        while (p < n && IsSpace(d[p])) ++p;
        if (p < n && d[p] == '>') {
          p_ = p + 1;
          CloseInnermost();
          return;
        }
      }
    }
    p_ += 2;
    const std::string_view name = Name();
    SkipSpace();
    if (name.empty() || p_ >= t_.size() || t_[p_] != '>') return Fail("an end tag that does not parse");
    if (stack_.empty() || stack_.back() != name)
      return Fail("</" + std::string(name) + "> closes " + (stack_.empty() ? std::string("nothing") : "<" + std::string(stack_.back()) + ">"));
    ++p_;
    CloseInnermost();
  }

  void CloseInnermost() {
    if (capturing_ && stack_.size() == capture_depth_) {
      Found(std::string(Trim(captured_)), capture_where_);
      capturing_ = false;
    }
    stack_.pop_back();
  }

  void StartTag() {
    const size_t at = p_;
    ++p_;
    std::string_view local;
    const std::string_view name = ElementName(&local);
    if (name.empty()) return Fail("a '<' that begins no tag");
    if (stack_.empty() && root_seen_) return Fail("a second root element");
    const bool info_block = local == "infNFe";
    std::string_view id;
    bool has_id = false;
    for (;;) {
      const size_t before = p_;
      SkipSpace();
      if (p_ >= t_.size()) {
        p_ = at;
        return Fail("<" + std::string(name) + " without its '>'");
      }
      if (t_[p_] == '>' || (t_[p_] == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '>')) break;
      if (p_ == before) return Fail("no blank before an attribute of <" + std::string(name) + ">");
      const std::string_view attr = Name();
      if (attr.empty()) return Fail("an attribute of <" + std::string(name) + "> that does not parse");
      SkipSpace();
      if (p_ >= t_.size() || t_[p_] != '=') return Fail("attribute " + std::string(attr) + " without a value");
      ++p_;
      SkipSpace();
      if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\'')) return Fail("attribute " + std::string(attr) + " without quotes");
      const char quote = t_[p_++];
      // One pass to the closing quote; only a value with a '<', a NUL or an '&' is looked at again.
      bool plain = true;
      size_t end = p_;
      const char* const d = t_.data();
      const size_t n = t_.size();
      for (;;) {
        end = FindStop(d, end, n, quote, '<', '&');
        if (end == n || d[end] == quote) break;
        plain = false;
        ++end;
      }
      if (end == n) return Fail("attribute " + std::string(attr) + " without its closing quote");
      const std::string_view value = t_.substr(p_, end - p_);
      if (!plain) {
        if (value.find('<') != std::string_view::npos) return Fail("a '<' in the value of attribute " + std::string(attr));
        References(value, p_);
        if (!Ok()) return;
      }
      if (info_block && attr == "Id") {
        id = value;
        has_id = true;
      }
      p_ = end + 1;
    }
    const bool empty_element = t_[p_] == '/';
    p_ += empty_element ? 2 : 1;
    if (stack_.empty()) {
      root_seen_ = true;
      doc_.root = std::string(local);
      wanted_ = KeysCarried(local);
    }
    if (has_id) {
      const std::string value = Decoded(id);
      const std::string_view v = value;
      Found(std::string(Trim(v.substr(0, 3) == "NFe" ? v.substr(3) : v)), "infNFe Id");
    }
    if (empty_element) return;
    stack_.push_back(name);
    if (local == "chNFe" && !capturing_) {
      capturing_ = true;
      captured_.clear();
      capture_depth_ = stack_.size();
      // Named by the element that holds its info block: protNFe/infProt/chNFe, evento/infEvento/chNFe.
      capture_where_ = "chNFe";
      if (stack_.size() >= 3) capture_where_ += " of " + std::string(LocalName(stack_[stack_.size() - 3]));
      else if (stack_.size() == 2) capture_where_ += " of " + std::string(LocalName(stack_[0]));
    }
  }

  void Found(std::string key, const std::string& where) {
    doc_.keys.push_back({std::move(key), where});
    if (wanted_ && doc_.keys.size() >= wanted_) stop_ = true;
  }

  std::string_view t_;
  size_t p_ = 0;
  ScannedDocument doc_;
  std::vector<std::string_view> stack_;
  bool root_seen_ = false;
  bool stop_ = false;
  size_t wanted_ = 0;
  bool capturing_ = false;
  size_t capture_depth_ = 0;
  std::string captured_, capture_where_;
};

}  // namespace

ScannedDocument ScanDocument(std::string_view text) { return Scanner(text).Run(); }

}  // namespace nfe
