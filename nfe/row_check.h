// Checks one NFe table row's XML against the row: each memo's document must be well-formed,
// every access key it names must be the row's Chave_NFe and hold its check digit. A row whose
// Chave_NFe is empty is compared on what the documents' key encodes: its invoice number (nNF)
// against Num_Nota, and its year-month of issue against Dt_Entrada, an entry date, which can
// come after the issue (an invoice issued in December is entered in January) but never before
// it. The emitter's state and CNPJ have no field of the row to be compared with. Without
// Num_Nota the row is unverifiable: a month holds many invoices.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nfe/xml_scan.h"

namespace nfe {

enum class Problem {
  kOtherInvoice,  // a document names an invoice other than the row's
  kMalformed,     // a document is not well-formed XML
  kBadKey,        // an access key's check digit does not hold (or the key is not one)
  kUnverifiable,  // the row has no access key and too little to compare the documents with
};
inline constexpr int kProblemKinds = 4;

struct Finding {
  Problem problem;
  std::string text;
};

// The row as read: key fields where they are not blank, the access key, the three memos' bytes.
struct RowFacts {
  std::optional<int64_t> num_nota;
  struct YearMonth {
    int year, month;
  };
  std::optional<YearMonth> entry_month;  // Dt_Entrada's
  std::string chave;
  std::string_view memos[3];
};

struct RowVerdict {
  std::vector<Finding> findings;
  std::string roots[3];  // each memo's root element ("" for an empty memo or none)
  bool has(Problem p) const;
  // The findings joined by "; ".
  std::string Reason() const;
};

// The memo fields in row order, as the documents' places are named in findings.
inline constexpr const char* kXmlFields[3] = {"XmlNFe", "XmlAutUso", "XmlCancelaInutiliza"};

RowVerdict CheckRow(const RowFacts& row);

}  // namespace nfe
