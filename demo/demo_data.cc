/*
 * Builds pseudo-random NF-e documents from the caller's generator and from fixed tables of names,
 * so the result depends only on the arguments and the generator's state. Small helpers format
 * digits, money and zero-padded numbers and compute CNPJ check digits. MakeDocument builds the
 * access key from the same values it writes into the XML, so the key and the document agree. The
 * number and order of draws fix every later value, so adding, removing or moving a draw changes
 * every document a seed gives.
 */
#include "demo/demo_data.h"

#include <cstdio>

#include "engine/format/record.h"
#include "nfe/access_key.h"

namespace demo {

namespace {

// These tables are indexed with rng() % 8, % 6 and % 10 below, so each modulus must change with
// its table's length.
const char* kCustomers[] = {
    "Supermercado São Jorge Ltda", "Padaria e Confeitaria Pão de Açúcar", "Açougue Boi Gordo ME",
    "Distribuidora Três Irmãos Comércio de Bebidas", "Mercearia Conceição", "Restaurante Sabor Mineiro Ltda",
    "Hortifrúti Água Branca", "Cooperativa Agrícola de Ribeirão Preto",
};
const char* kCities[] = {"São Paulo", "Ribeirão Preto", "São José dos Campos", "Jundiaí", "Guarulhos", "Santos"};
const char* kProducts[] = {
    "Açúcar cristal 5 kg", "Café torrado e moído 500 g", "Feijão carioca tipo 1 1 kg", "Óleo de soja 900 ml",
    "Farinha de mandioca 1 kg", "Pão de queijo congelado 1 kg", "Macarrão espaguete 500 g", "Leite UHT integral 1 l",
    "Requeijão cremoso 200 g", "Água mineral sem gás 1,5 l",
};

std::string Digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
  return s;
}

// Each character is one draw from the 64-character alphabet. Callers append "=" or "==", so the
// lengths 28 and 344 are multiples of four like real Base64; 1480 already is one.
std::string Base64(std::mt19937& rng, int n) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (int i = 0; i < n; ++i) s += k[rng() % 64];
  return s;
}

// Two decimals with printf rounding: 3.456 gives "3.46" and 12 gives "12.00".
std::string Money(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Zero-pads to `width`: Pad(7, 4) is "0007". A wider value is printed whole, so Pad(12345, 4) is
// "12345".
std::string Pad(long long v, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*lld", width, v);
  return b;
}

// A CNPJ of 14 digits: the company's 8, the establishment's 4 and two check digits (modulo 11,
// weights 2 to 9 from the right, a remainder below 2 giving 0).
std::string Cnpj(const std::string& company8, int establishment) {
  // company8 must hold 8 digits and establishment must fit in 4, so c starts with 12 digits. The
  // first round appends the 13th digit; the second round sums it too and appends the 14th.
  // Example: "12345678" with establishment 1 gives "123456780001". The sums are 222 (remainder 2,
  // digit 9) and 237 (remainder 6, digit 5), so the result is "12345678000195".
  std::string c = company8 + Pad(establishment, 4);
  for (int round = 0; round < 2; ++round) {
    int sum = 0, weight = 2;
    for (size_t i = c.size(); i-- > 0;) {
      sum += (c[i] - '0') * weight;
      weight = weight == 9 ? 2 : weight + 1;
    }
    c += char('0' + (sum % 11 < 2 ? 0 : 11 - sum % 11));
  }
  return c;
}

// A customer's CNPJ, of a company and establishment drawn from 14 random digits (as many as the
// demo has always drawn for it, so that the rest of its documents stay as they were).
std::string CustomerCnpj(std::mt19937& rng) {
  // Only the first nine drawn digits are used: eight for the company, and the ninth plus 1 as the
  // establishment (1 to 10). The other five are discarded.
  const std::string drawn = Digits(rng, 14);
  return Cnpj(drawn.substr(0, 8), 1 + (drawn[8] - '0'));
}

}  // namespace

char AccessKeyCheckDigit(const std::string& first43) { return nfe::AccessKeyCheckDigit(first43); }

NfeDocument MakeDocument(int32_t filial, int32_t number, std::mt19937& rng, size_t xml_bytes) {
  NfeDocument d;
  d.filial = filial;
  d.num_nota = number;
  d.cod_clifor = int32_t(1 + rng() % 480);
  // Days stop at 28, so every month gives a valid date without a per-month table.
  const int month = 1 + int(rng() % 12), day = 1 + int(rng() % 28);
  d.day_number = px::DayNumber(2013, month, day);
  const std::string date = "2013-" + Pad(month, 2) + "-" + Pad(day, 2);
  const std::string cnpj = Cnpj("07453890", filial);
  const std::string cnf = Digits(rng, 8);
  // 2 + 2 + 2 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits: cUF 35, the year 2013 as "13" with the month,
  // the issuer's CNPJ, mod 55, series 001, the invoice number, tpEmis 1 and cNF. These are the
  // values the ide block below writes, and Pad(number, 9) keeps the length only for numbers up to
  // 9 digits.
  std::string first43 = "35" + std::string("13") + Pad(month, 2) + cnpj + "55" + "001" + Pad(number, 9) + "1" + cnf;
  d.chave = first43 + AccessKeyCheckDigit(first43);
  const char* customer = kCustomers[rng() % 8];
  const char* city = kCities[rng() % 6];
  // Drawn once because the invoice's protNFe, the authorisation and a cancellation's nProt all
  // repeat it.
  const std::string prot = "1351300" + Digits(rng, 8);

  std::string items;
  double total = 0;
  // The i == 1 term gives at least one item however small xml_bytes is. Otherwise items are added
  // until they come within 3200 bytes of xml_bytes, the room left for the rest of the document.
  // With the default 6000, the loop stops once items reach 2800 bytes, so the final size is
  // approximate.
  for (int i = 1; items.size() + 3200 < xml_bytes || i == 1; ++i) {
    const char* p = kProducts[rng() % 10];
    const int qty = 1 + int(rng() % 40);
    // Unit prices run from 2.50 to 42.49 and quantities from 1 to 40. The three taxes are computed
    // per item here and again on the running total below, at the 18%, 1.65% and 7.60% rates the
    // XML prints.
    const double unit = 2.5 + double(rng() % 4000) / 100.0;
    const double value = qty * unit;
    total += value;
    items += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + Pad(1000 + rng() % 9000, 6) +
             "</cProd><cEAN>789" + Digits(rng, 10) + "</cEAN><xProd>" + p + "</xProd><NCM>" + Digits(rng, 8) +
             "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + std::to_string(qty) + ".0000</qCom><vUnCom>" +
             Money(unit) + "</vUnCom><vProd>" + Money(value) + "</vProd><cEANTrib/><uTrib>UN</uTrib><qTrib>" +
             std::to_string(qty) + ".0000</qTrib><vUnTrib>" + Money(unit) +
             "</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>" +
             Money(value) + "</vBC><pICMS>18.00</pICMS><vICMS>" + Money(value * 0.18) +
             "</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>" + Money(value) + "</vBC><pPIS>1.65</pPIS><vPIS>" +
             Money(value * 0.0165) + "</vPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>" + Money(value) +
             "</vBC><pCOFINS>7.60</pCOFINS><vCOFINS>" + Money(value * 0.076) +
             "</vCOFINS></COFINSAliq></COFINS></imposto></det>";
  }
  // The key appears in infNFe's Id, the signature's Reference URI and protNFe's chNFe, and the
  // CNPJ and cNF repeat those inside the key, so every part of the document names the same
  // invoice.
  d.xml_nfe =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\">"
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" + d.chave + "\" versao=\"2.00\"><ide><cUF>35</cUF><cNF>" +
      cnf + "</cNF><natOp>Venda de mercadoria adquirida de terceiros</natOp><indPag>0</indPag><mod>55</mod><serie>1</serie><nNF>" +
      std::to_string(number) + "</nNF><dEmi>" + date + "</dEmi><tpNF>1</tpNF><cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>" +
      d.chave.substr(43) + "</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe><procEmi>0</procEmi><verProc>Ravelo 4.2</verProc></ide><emit><CNPJ>" +
      cnpj + "</CNPJ><xNome>Brisa Alta Indústria e Comércio de Alimentos Ltda</xNome><xFant>Brisa Alta</xFant><enderEmit>"
      "<xLgr>Avenida São João</xLgr><nro>1500</nro><xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF>"
      "<CEP>01035000</CEP><cPais>1058</cPais><xPais>Brasil</xPais><fone>1133334444</fone></enderEmit><IE>" + Digits(rng, 12) +
      "</IE><CRT>3</CRT></emit><dest><CNPJ>" + CustomerCnpj(rng) + "</CNPJ><xNome>" + customer + "</xNome><enderDest><xLgr>Rua José Bonifácio</xLgr><nro>" +
      std::to_string(10 + rng() % 900) + "</nro><xBairro>Vila Conceição</xBairro><cMun>3543402</cMun><xMun>" + city +
      "</xMun><UF>SP</UF><CEP>" + Digits(rng, 8) + "</CEP><cPais>1058</cPais><xPais>Brasil</xPais></enderDest><IE>" + Digits(rng, 12) +
      "</IE></dest>" + items + "<total><ICMSTot><vBC>" + Money(total) + "</vBC><vICMS>" + Money(total * 0.18) +
      "</vICMS><vBCST>0.00</vBCST><vST>0.00</vST><vProd>" + Money(total) + "</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc>"
      "<vII>0.00</vII><vIPI>0.00</vIPI><vPIS>" + Money(total * 0.0165) + "</vPIS><vCOFINS>" + Money(total * 0.076) +
      "</vCOFINS><vOutro>0.00</vOutro><vNF>" + Money(total) + "</vNF></ICMSTot></total><transp><modFrete>0</modFrete></transp>"
      "<infAdic><infCpl>Pedido nº " + std::to_string(number) + ". Não incide ICMS-ST conforme legislação vigente. Mercadoria "
      "conferida na expedição.</infCpl></infAdic></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#NFe" + d.chave + "\"><DigestValue>" +
      Base64(rng, 27) + "=</DigestValue></Reference></SignedInfo><SignatureValue>" + Base64(rng, 342) +
      "==</SignatureValue><KeyInfo><X509Data><X509Certificate>" + Base64(rng, 1480) +
      "</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe versao=\"2.00\"><infProt><tpAmb>1</tpAmb>"
      "<verAplic>SP_NFE_PL_006q</verAplic><chNFe>" + d.chave + "</chNFe><dhRecbto>" + date + "T10:22:31</dhRecbto><nProt>" +
      prot + "</nProt><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
  // The authorisation repeats the key, date and protocol of the invoice's protNFe, with a digest
  // of its own.
  d.xml_aut_uso =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infProt "
      "Id=\"ID" + prot + "\"><tpAmb>1</tpAmb><verAplic>SP_NFE_PL_006q</verAplic><chNFe>" + d.chave + "</chNFe><dhRecbto>" + date +
      "T10:22:31</dhRecbto><nProt>" + prot + "</nProt><digVal>" + Base64(rng, 27) +
      "=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
  // On average one document in 16 gets a cancellation event. For the others, no further draw is
  // made and xml_cancela stays empty.
  if (rng() % 16 == 0) {
    // The event Id joins the tpEvento value, the key and the two-digit nSeqEvento written inside
    // the event. Its detEvento nProt points back at the authorisation's protocol.
    d.xml_cancela =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
        "<evento versao=\"1.00\"><infEvento Id=\"ID110111" + d.chave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>" + cnpj +
        "</CNPJ><chNFe>" + d.chave + "</chNFe><dhEvento>" + date + "T16:05:12-03:00</dhEvento><tpEvento>110111</tpEvento>"
        "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>" +
        prot + "</nProt><xJust>Erro na digitação do valor do frete; emissão de nova nota fiscal</xJust></detEvento></infEvento>"
        "</evento><retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>SP_EVENTO_PL_100</verAplic><cOrgao>35</cOrgao>"
        "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" + d.chave +
        "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>" + date + "T16:05:14-03:00</dhRegEvento><nProt>1351300" +
        Digits(rng, 8) + "</nProt></infEvento></retEvento></procEventoNFe>";
  }
  return d;
}

}  // namespace demo
