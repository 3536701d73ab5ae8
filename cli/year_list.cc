/*
 * Turns the text given to `run --year` into a list of year texts, and gives each year its own
 * report path. "all" lists the backup folder and keeps the part between the NFeBase_ prefix and
 * the .DB suffix of each matching name. A text without a comma comes back unchanged. A comma list
 * is split, trimmed and checked. A year already listed in another letter case is dropped, so the
 * first spelling stays.
 */
#include "cli/year_list.h"

#include <algorithm>

#include "engine/port/file.h"

namespace cli {

namespace {

constexpr const char* kPrefix = "NFeBase_";
constexpr const char* kSuffix = ".DB";

// The size test comes first, so a name shorter than the prefix or suffix never reaches substr with
// a start past its end.
bool HasPrefixIgnoreCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && px::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

bool HasSuffixIgnoreCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && px::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

bool NamesSeveralYears(const std::string& text) { return text == "all" || text.find(',') != std::string::npos; }

bool ExpandYears(const std::string& text, const std::string& backup_dir, std::vector<std::string>* years,
                 std::string* error) {
  years->clear();
  auto add = [&](const std::string& y) {
    for (const std::string& have : *years)
      if (px::EqualsIgnoreCase(have, y)) return;
    years->push_back(y);
  };
  if (text == "all") {
    std::vector<std::string> names;
    const px::Status s = px::ListDirectory(backup_dir, &names);
    if (!s.ok()) {
      *error = s.text();
      return false;
    }
    // Example: "NFeBase_2013.DB" has 15 characters, 11 of them fixed, so the year is the 4
    // characters from position 8. A name of exactly 11 characters ("NFeBase_.DB") fails the > test
    // and is skipped.
    const size_t fixed = std::string(kPrefix).size() + std::string(kSuffix).size();
    for (const std::string& n : names)
      if (n.size() > fixed && HasPrefixIgnoreCase(n, kPrefix) && HasSuffixIgnoreCase(n, kSuffix))
        add(n.substr(std::string(kPrefix).size(), n.size() - fixed));
    // The sort is plain string order, so years of the same width come out in numeric order.
    std::sort(years->begin(), years->end());
    if (years->empty()) *error = "The backup folder " + backup_dir + " holds no NFeBase_<year>.DB.";
    return !years->empty();
  }
  if (text.find(',') == std::string::npos) {
    years->push_back(text);
    return true;
  }
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    std::string y = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // "2012, 2013" as typed in a shell: the blanks around a year are no part of it.
    y.erase(0, y.find_first_not_of(" \t"));
    y.erase(y.find_last_not_of(" \t") + 1);
    if (y.empty()) {
      *error = "An empty year in the list \"" + text + "\".";
      return false;
    }
    // A year names a file of the backup folder and a report beside the one asked for; a backslash is
    // refused on every system, as it separates paths on Windows.
    for (char c : y)
      if (c == '/' || c == '\\') {
        *error = "A year of the list \"" + text + "\" holds a path separator: " + y;
        return false;
      }
    add(y);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return true;
}

std::string ReportPathForYear(const std::string& path, const std::string& year) {
  const std::string base = px::BaseName(path);
  const size_t dot = base.rfind('.');
  // The dot is looked for only in the base name, so a dot in a folder name is ignored, and a
  // leading dot (".report") counts as no extension. "out/r.txt" gives "out/r-2013.txt";
  // "a.b/report" gives "a.b/report-2013".
  const size_t cut = dot == std::string::npos || dot == 0 ? path.size() : path.size() - (base.size() - dot);
  return path.substr(0, cut) + "-" + year + path.substr(cut);
}

}  // namespace cli
