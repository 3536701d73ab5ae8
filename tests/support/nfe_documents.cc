/*
 * Builds NF-e test documents as fixed XML strings around the keys passed in, and 44-digit access
 * keys whose check digit comes from nfe::AccessKeyCheckDigit.
 */
#include "tests/support/nfe_documents.h"

#include <cstdio>

#include "nfe/access_key.h"

namespace testing_support {

std::string AccessKey(int state, int year, int month, long long number, const std::string& cnf, const std::string& cnpj) {
  char first43[64];
  // The fields take 2+2+2 digits, the CNPJ's 14, then 55001 for model and series, 9 for the
  // number, 1 for tpEmis and cNF's 8: 43 in all, so state 35, year 2013 and month 5 start
  // "351305"; the check digit makes 44. A CNPJ or cNF of another length shifts every later field.
  std::snprintf(first43, sizeof first43, "%02d%02d%02d%s55001%09lld1%s", state, year % 100, month, cnpj.c_str(), number,
                cnf.c_str());
  return std::string(first43) + nfe::AccessKeyCheckDigit(first43);
}

std::string WithWrongCheckDigit(const std::string& key) {
  std::string k = key;
  // The last digit always changes: 9 wraps to 0 and any other goes up by one, so 3 becomes 4.
  k.back() = k.back() == '9' ? '0' : char(k.back() + 1);
  return k;
}

std::string NfeProcXml(const std::string& invoice_key, const std::string& protocol_key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\">"
         "<NFe><infNFe Id=\"NFe" + invoice_key + "\" versao=\"2.00\"><ide><cUF>35</cUF><natOp>Venda &amp; revenda</natOp>"
         "<nNF>" + std::to_string(std::stoll(invoice_key.substr(25, 9))) + "</nNF></ide><emit><xNome>Padaria São Jorge</xNome>"
         "</emit></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference URI=\"#NFe" +
         invoice_key + "\"/></SignedInfo><SignatureValue>QUJD</SignatureValue></Signature></NFe><protNFe versao=\"2.00\">"
         "<infProt><tpAmb>1</tpAmb><chNFe>" + protocol_key + "</chNFe><cStat>100</cStat></infProt></protNFe></nfeProc>";
}

std::string NfeProcXml(const std::string& key) { return NfeProcXml(key, key); }

std::string ProtNfeXml(const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\">"
         "<infProt Id=\"ID135130000000001\"><tpAmb>1</tpAmb><chNFe>" + key +
         "</chNFe><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
}

std::string CancelEventXml(const std::string& key) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
         "<evento versao=\"1.00\"><infEvento Id=\"ID110111" + key + "01\"><chNFe>" + key +
         "</chNFe><tpEvento>110111</tpEvento><detEvento versao=\"1.00\"><xJust>Erro na digitação</xJust></detEvento>"
         "</infEvento></evento><retEvento versao=\"1.00\"><infEvento><cStat>135</cStat><chNFe>" + key +
         "</chNFe></infEvento></retEvento></procEventoNFe>";
}

}  // namespace testing_support
