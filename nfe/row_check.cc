/*
 * CheckRow first checks Chave_NFe's shape. It then scans each non-empty memo, collects every key
 * the documents name along with its place, and reports each distinct key's shape. With Chave_NFe
 * present, it flags keys that differ from it. With Chave_NFe blank, it flags keys that disagree
 * with the first one named and with Num_Nota and Dt_Entrada. RowVerdict holds the findings in the
 * order they were made; has and Reason only read them.
 */
#include "nfe/row_check.h"

#include <cstdio>
#include <set>
#include <utility>

#include "nfe/access_key.h"

namespace nfe {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// month_index is year*12 + month-1; 25 gives "0002-02".
std::string MonthText(int month_index) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d", month_index / 12, month_index % 12 + 1);
  return b;
}

struct DocumentKey {
  std::string key;
  std::string place;  // "XmlNFe, infNFe Id"
};

}  // namespace

bool RowVerdict::has(Problem p) const {
  for (const Finding& f : findings)
    if (f.problem == p) return true;
  return false;
}

std::string RowVerdict::Reason() const {
  std::string out;
  for (const Finding& f : findings) {
    if (!out.empty()) out += "; ";
    out += f.text;
  }
  return out;
}

RowVerdict CheckRow(const RowFacts& row) {
  RowVerdict v;
  // Blanks and tabs are trimmed from both ends, so an all-blank Chave_NFe counts as empty.
  const std::string chave(Trim(row.chave));
  if (!chave.empty()) {
    const std::string problem = AccessKeyProblem(chave);
    if (!problem.empty()) v.findings.push_back({Problem::kBadKey, "Chave_NFe " + chave + " " + problem});
  }
  std::vector<DocumentKey> keys;
  bool any_document = false;
  for (int i = 0; i < 3; ++i) {
    if (row.memos[i].empty()) continue;
    ScannedDocument doc = ScanDocument(row.memos[i]);
    // A memo that is only blanks or a BOM is skipped as if it were empty, and it is not counted as
    // a document.
    if (doc.empty) continue;
    any_document = true;
    v.roots[i] = std::move(doc.root);
    if (!doc.well_formed)
      v.findings.push_back({Problem::kMalformed, std::string(kXmlFields[i]) + " is not well-formed XML (" + doc.problem + ")"});
    // Keys found before a scan failure are still kept, so a malformed document can also yield
    // kBadKey or kOtherInvoice findings.
    for (NamedKey& k : doc.keys) keys.push_back({std::move(k.key), std::string(kXmlFields[i]) + ", " + k.where});
  }
  // A document of a kind the scan does not know is read whole and may name one key many
  // times: a key's shape is told once, at the first place that names it, and that it is
  // another invoice's once a place. Chave_NFe's own shape was told above.
  std::vector<std::string> told;
  std::set<std::string> seen;
  for (const DocumentKey& k : keys) {
    if (!chave.empty() && k.key == chave) continue;
    if (!seen.insert(k.key).second) continue;
    // told gets each distinct key other than Chave_NFe, in the order first named, for the
    // comparisons below.
    told.push_back(k.key);
    const std::string problem = AccessKeyProblem(k.key);
    if (!problem.empty()) v.findings.push_back({Problem::kBadKey, k.place + ": " + k.key + " " + problem});
  }
  // With Chave_NFe present, each place-and-key pair naming another key is reported once. The
  // Num_Nota and Dt_Entrada comparisons are made only when Chave_NFe is blank.
  if (!chave.empty()) {
    seen.clear();
    for (const DocumentKey& k : keys)
      if (k.key != chave && seen.insert(k.place + '\n' + k.key).second)
        v.findings.push_back({Problem::kOtherInvoice, k.place + " names invoice " + k.key + ", the row's Chave_NFe is " + chave});
    return v;
  }
  // When every memo is empty there is nothing to compare, and no finding is made.
  if (!any_document) return v;
  if (keys.empty()) {
    v.findings.push_back({Problem::kUnverifiable, "Chave_NFe is empty and no document names an access key"});
    return v;
  }
  // With no Chave_NFe, the first key named, in memo order then document order, serves as the
  // reference.
  seen.clear();
  for (const DocumentKey& k : keys)
    if (k.key != keys.front().key && seen.insert(k.place + '\n' + k.key).second)
      v.findings.push_back({Problem::kOtherInvoice, k.place + " names invoice " + k.key + ", " + keys.front().place +
                                                        " names " + keys.front().key});
  bool compared = false;
  for (const std::string& key : told) {
    AccessKeyParts parts;
    // Only keys that are not 44 digits are skipped. A key with a bad check digit, state or month
    // was still split into parts and is compared.
    if (AccessKeyProblem(key, &parts).rfind("is not", 0) == 0) continue;
    if (row.num_nota) {
      compared = true;
      if (parts.number != *row.num_nota)
        v.findings.push_back({Problem::kOtherInvoice, "Chave_NFe is empty; the documents name invoice number " +
                                                          std::to_string(parts.number) + " (key " + key + "), Num_Nota is " +
                                                          std::to_string(*row.num_nota)});
    }
    if (row.entry_month) {
      const int issued = parts.year * 12 + parts.month - 1, entered = row.entry_month->year * 12 + row.entry_month->month - 1;
      // A month outside 1..12 would give a misleading index, so such keys are left out of the date
      // comparison.
      if (parts.month >= 1 && parts.month <= 12 && issued > entered)
        v.findings.push_back({Problem::kOtherInvoice, "Chave_NFe is empty; the documents name an invoice issued in " +
                                                          MonthText(issued) + " (key " + key + "), after Dt_Entrada's month " +
                                                          MonthText(entered)});
    }
  }
  // This is still reported when only the month comparison ran, or when no told key had 44 digits.
  if (!compared)
    v.findings.push_back({Problem::kUnverifiable, "Chave_NFe and Num_Nota are empty: the documents' invoice cannot be told"});
  return v;
}

}  // namespace nfe
