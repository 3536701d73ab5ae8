/*
 * Turns engine statuses into thrown EDBEngineError values and shapes message text. Check raises on
 * a failed status, and the constructors join the status lines without repeats. Format fills
 * placeholders, and ErrorBoxText picks the innermost nested message and ends it with a period.
 */
#include "tables/errors.h"

namespace tables {

namespace {

// Keeps first occurrences in their order, one per line: {"A", "B", "A"} gives "A\nB", and an empty
// list gives "".
std::string JoinDistinct(const std::vector<std::string>& lines) {
  std::vector<std::string> seen;
  std::string out;
  for (const auto& l : lines) {
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == l;
    if (dup) continue;
    seen.push_back(l);
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// Follows nested exceptions down to the last std::exception; a nested one of another type stops
// the descent at e.
std::string Innermost(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return Innermost(inner);
  } catch (...) {
  }
  return e.what();
}

}  // namespace

EDBEngineError::EDBEngineError(const px::Status& status)
    : EDatabaseError(JoinDistinct(status.lines())), code_(status.code()), lines_(status.lines()) {}

EDBEngineError::EDBEngineError(uint16_t code, std::vector<std::string> lines)
    : EDatabaseError(JoinDistinct(lines)), code_(code), lines_(std::move(lines)) {}

bool IsDamage(uint16_t code) {
  switch (code) {
    case px::kHeaderCorrupt:
    case px::kFileCorrupt:
    case px::kMemoCorrupt:
    case px::kIndexCorrupt:
    case px::kIndexOutOfDate:
    case px::kBlobModified:
    case px::kFamilyMemberNotFound:
    case px::kBlobFileMissing:
      return true;
    default:
      return false;
  }
}

void Check(const px::Status& status) {
  if (!status.ok()) throw EDBEngineError(status);
}

// Both %s and %d take the next string as it is. A placeholder past the end of args is dropped, and
// any other % is copied: Format("%s of %d", {"3"}) gives "3 of ".
std::string Format(const char* fmt, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next < args.size()) out += args[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string AppendPeriod(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string ErrorBoxText(const std::exception& e) {
  std::string text = e.what();
  std::string inner = Innermost(e);
  if (!inner.empty()) text = inner;
  return AppendPeriod(text);
}

}  // namespace tables
