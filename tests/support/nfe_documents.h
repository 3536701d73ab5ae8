// NF-e documents made by code for the XML checks: access keys from their fields (with the
// check digit computed, or a wrong one) and the three kinds of document a row holds.
#pragma once

#include <string>

namespace testing_support {

// cUF, AAMM, a 14-digit CNPJ, model 55, series 1, the invoice number, tpEmis 1 and cNF, then
// the check digit.
std::string AccessKey(int state, int year, int month, long long number, const std::string& cnf = "12345678",
                      const std::string& cnpj = "07453890000156");
// The same key with its last digit changed.
std::string WithWrongCheckDigit(const std::string& key);

// nfeProc: the invoice (infNFe Id="NFe<key>") and its protNFe.
std::string NfeProcXml(const std::string& invoice_key, const std::string& protocol_key);
std::string NfeProcXml(const std::string& key);
std::string ProtNfeXml(const std::string& key);
// procEventoNFe of a cancellation: chNFe in the event and in its answer.
std::string CancelEventXml(const std::string& key);

}  // namespace testing_support
