// The XML checks of a row: the access key's check digit and layout, the keys a document names
// (read without an XML library, and well-formed as far as read), and the row's verdict.
#include <gtest/gtest.h>

#include <set>

#include "nfe/access_key.h"
#include "nfe/row_check.h"
#include "nfe/xml_scan.h"
#include "engine/format/record.h"
#include "tests/support/nfe_documents.h"

namespace {

using nfe::Problem;
using testing_support::AccessKey;
using testing_support::CancelEventXml;
using testing_support::NfeProcXml;
using testing_support::ProtNfeXml;
using testing_support::WithWrongCheckDigit;

// The digit is 11 minus the remainder, so remainder 6 gives 5; the two checks below append that
// digit, then a 4, to the same 43 digits.
TEST(AccessKeyTest, CheckDigitOfTheLayoutManualsExample) {
  // The worked example of the NF-e layout manual: weighted sum 644, remainder 6, digit 5.
  EXPECT_EQ(nfe::AccessKeyCheckDigit("5206043300991100250655012000000780026730161"), '5');
  EXPECT_TRUE(nfe::AccessKeyCheckDigitHolds("52060433009911002506550120000007800267301615"));
  EXPECT_FALSE(nfe::AccessKeyCheckDigitHolds("52060433009911002506550120000007800267301614"));
}

// Covers the rule's special case: a remainder of 0 or 1 gives digit 0 rather than 11 or 10.
TEST(AccessKeyTest, RemaindersZeroAndOneGiveZero) {
  // Weights 2..9 from the right, repeating; found by varying cNF until each remainder shows up.
  std::set<int> remainders;
  // Stops as soon as all 11 remainders have been met, trying at most 200 values of cnf.
  for (int cnf = 0; cnf < 200 && remainders.size() < 11; ++cnf) {
    char first43[64];
    // %07d pads cnf to seven digits, so the text always has exactly 43 digits; the 64-byte buffer
    // leaves room for the terminator.
    std::snprintf(first43, sizeof first43, "351305074538900001565500100000123410%07d", cnf);
    int sum = 0;
    // i counts from the rightmost digit (index 42), so its weight is 2; the eighth digit from the
    // right weighs 9 and the ninth weighs 2 again.
    for (int i = 0; i < 43; ++i) sum += (first43[42 - i] - '0') * (2 + i % 8);
    const int r = sum % 11;
    remainders.insert(r);
    // The expected digit is computed independently of the code under test, e.g. r = 1 gives '0'
    // and r = 6 gives '5'.
    EXPECT_EQ(nfe::AccessKeyCheckDigit(first43), char('0' + (r < 2 ? 0 : 11 - r))) << first43;
  }
  // Without this check, a run that never hit remainder 0 or 1 would pass while never exercising
  // the special case.
  EXPECT_EQ(remainders.size(), 11u) << "every remainder was met";
}

TEST(AccessKeyTest, Problems) {
  const std::string good = AccessKey(35, 2013, 5, 1234);
  struct Case {
    std::string key;
    std::string problem_begins;
  } cases[] = {
      {good, ""},
      {WithWrongCheckDigit(good), "has check digit"},
      {good.substr(0, 43), "is not an access key"},
      {good.substr(0, 20) + "x" + good.substr(21), "is not an access key"},
      {AccessKey(99, 2013, 5, 1234), "has state code 99"},
      {AccessKey(35, 2013, 13, 1234), "has month 13"},
  };
  // Each problem is matched by prefix only, since the rest of the text varies with the key.
  for (const Case& c : cases) {
    const std::string p = nfe::AccessKeyProblem(c.key);
    // An empty problem_begins always matches here, because substr(0, 0) is "", so the next check
    // is what requires a good key to report no problem at all.
    EXPECT_EQ(p.substr(0, c.problem_begins.size()), c.problem_begins) << c.key << ": " << p;
    EXPECT_EQ(p.empty(), c.problem_begins.empty()) << c.key << ": " << p;
  }
  // Given a parts pointer, AccessKeyProblem also fills in the decoded fields, which must give back
  // the arguments AccessKey was built from.
  nfe::AccessKeyParts parts;
  EXPECT_EQ(nfe::AccessKeyProblem(good, &parts), "");
  EXPECT_EQ(parts.state, 35);
  EXPECT_EQ(parts.year, 2013);
  EXPECT_EQ(parts.month, 5);
  EXPECT_EQ(parts.cnpj, "07453890000156");
  EXPECT_EQ(parts.model, 55);
  EXPECT_EQ(parts.series, 1);
  EXPECT_EQ(parts.number, 1234);
}

// Each expected key is paired with where it was read, and the scan must give the keys in document
// order.
TEST(XmlScanTest, KeysAndWellFormedness) {
  const std::string k = AccessKey(35, 2013, 5, 77), other = AccessKey(35, 2013, 5, 78);
  const std::string proc = NfeProcXml(k, other);
  struct Case {
    const char* name;
    std::string text;
    bool well_formed;
    std::string root;
    std::vector<std::pair<std::string, std::string>> keys;  // where, key
    std::string problem_has;
  } cases[] = {
      {"nfeProc", proc, true, "nfeProc", {{"infNFe Id", k}, {"chNFe of protNFe", other}}, ""},
      {"protNFe", ProtNfeXml(k), true, "protNFe", {{"chNFe of protNFe", k}}, ""},
      {"event", CancelEventXml(k), true, "procEventoNFe", {{"chNFe of evento", k}, {"chNFe of retEvento", k}}, ""},
      {"prefixed names, CDATA, a comment and a BOM",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- autorizacao --><n:protNFe xmlns:n=\"x\"><n:infProt><n:chNFe><![CDATA[" + k +
           "]]></n:chNFe></n:infProt></n:protNFe>",
       true, "protNFe", {{"chNFe of protNFe", k}}, ""},
      {"cut short inside the signature", proc.substr(0, proc.find("<SignatureValue>") + 20), false, "nfeProc",
       {{"infNFe Id", k}}, "ends inside <SignatureValue>"},
      {"end tag of another element", "<protNFe><infProt><chNFe>" + k + "</infProt></protNFe>", false, "protNFe", {},
       "</infProt> closes <chNFe>"},
      {"attribute without quotes", "<nfeProc><NFe><infNFe Id=NFe" + k + "></infNFe></NFe></nfeProc>", false, "nfeProc", {},
       "without quotes"},
      {"bare ampersand", "<nfeProc><NFe><infNFe Id=\"NFe" + k + "\"><natOp>Venda & revenda</natOp></infNFe></NFe></nfeProc>",
       false, "nfeProc", {{"infNFe Id", k}}, "begins no reference"},
      {"a '<' that begins nothing", "<protNFe><infProt>< chNFe>" + k + "</chNFe></infProt></protNFe>", false, "protNFe", {},
       "begins no tag"},
      {"text before the root", "NFe " + ProtNfeXml(k), false, "", {}, "text before the root"},
      {"two roots", "<retEnviNFe/><retEnviNFe/>", false, "retEnviNFe", {}, "second root"},
      {"not XML at all", "chave " + k, false, "", {}, "text before the root"},
      {"voiding of numbers: no key, read whole", "<procInutNFe><inutNFe><infInut><nNFIni>5</nNFIni></infInut></inutNFe></procInutNFe>",
       true, "procInutNFe", {}, ""},
  };
  // The cut-short case shows that keys read before the text breaks off are still reported, even
  // though the document is not well-formed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nfe::ScannedDocument d = nfe::ScanDocument(c.text);
    EXPECT_EQ(d.well_formed, c.well_formed) << d.problem;
    EXPECT_EQ(d.root, c.root);
    // Asserted rather than expected, so the loop below never indexes past either vector.
    ASSERT_EQ(d.keys.size(), c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(d.keys[i].where, c.keys[i].first);
      EXPECT_EQ(d.keys[i].key, c.keys[i].second);
    }
    // Checked only when a fragment is given; an empty one would match any problem text.
    if (!c.problem_has.empty()) {
      EXPECT_NE(d.problem.find(c.problem_has), std::string::npos) << d.problem;
    }
  }
  // Text holding only blanks and line breaks is reported as empty, separately from any
  // well-formedness verdict.
  EXPECT_TRUE(nfe::ScanDocument(" \r\n ").empty);
}

// Texts no business application writes: each is scanned without a crash to a verdict that
// says what it is, and a key that only looks like one (in a comment, of the wrong length) is
// not taken for the document's.
TEST(XmlScanTest, HostileTexts) {
  const std::string k = AccessKey(35, 2013, 5, 77), other = AccessKey(35, 2013, 5, 78);
  // Forty-five digits: one digit longer than an access key.
  const std::string digits45 = k + "1";
  struct Case {
    const char* name;
    std::string text;
    bool well_formed;
    std::vector<std::string> keys;
    std::string problem_has;
  } cases[] = {
      {"key in a comment", "<protNFe><!-- <chNFe>" + other + "</chNFe> --><infProt><chNFe>" + k + "</chNFe></infProt></protNFe>",
       true, {k}, ""},
      {"Id of 43 digits", "<NFe><infNFe Id=\"NFe" + k.substr(0, 43) + "\"></infNFe></NFe>", true, {k.substr(0, 43)}, ""},
      {"Id of 45 digits", "<NFe><infNFe Id=\"NFe" + digits45 + "\"></infNFe></NFe>", true, {digits45}, ""},
      {"prefixed infNFe", "<nfe:NFe xmlns:nfe=\"x\"><nfe:infNFe Id=\"NFe" + k + "\"></nfe:infNFe></nfe:NFe>", true, {k}, ""},
      {"a huge attribute", "<NFe><infNFe versao=\"" + std::string(1 << 20, 'x') + "\" Id=\"NFe" + k + "\"/></NFe>", true, {k}, ""},
      {"an unterminated attribute", "<NFe><infNFe Id=\"NFe" + k + std::string(1000, ' '), false, {}, "closing quote"},
      {"an unterminated tag", "<NFe><infNFe Id=\"NFe" + k + "\"", false, {}, "without its '>'"},
      {"an unterminated comment", "<protNFe><!-- " + k, false, {}, "comment without its end"},
      {"UTF-16", std::string("\xFF\xFE<\0p\0", 6), false, {}, "text before the root"},
      {"entities in a document type",
       "<!DOCTYPE protNFe [<!ENTITY k \"" + other + "\">] ><protNFe><infProt><chNFe>" + k + "</chNFe></infProt></protNFe>",
       true, {k}, ""},
      {"a document type with ']>' in a later CDATA",
       "<!DOCTYPE protNFe [<!ENTITY a \"b\">] ><protNFe><infProt><chNFe>" + k + "</chNFe><x><![CDATA[a]]></x></infProt></protNFe>",
       true, {k}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nfe::ScannedDocument d = nfe::ScanDocument(c.text);
    EXPECT_EQ(d.well_formed, c.well_formed) << d.problem;
    std::vector<std::string> keys;
    for (const nfe::NamedKey& n : d.keys) keys.push_back(n.key);
    EXPECT_EQ(keys, c.keys);
    // For the well-formed cases problem_has is "", which find() always locates at 0, so only the
    // other cases really test the problem text.
    EXPECT_NE(d.problem.find(c.problem_has), std::string::npos) << d.problem;
  }
  // Keys of the wrong length are bad keys of another invoice, not the row's.
  nfe::RowFacts f;
  f.num_nota = 77;
  f.chave = k;
  const std::string short_id = "<NFe><infNFe Id=\"NFe" + k.substr(0, 43) + "\"></infNFe></NFe>";
  f.memos[0] = short_id;
  const nfe::RowVerdict v = nfe::CheckRow(f);
  // A key of the wrong length is reported as a bad key and also as another invoice, because it
  // differs from chave.
  EXPECT_TRUE(v.has(Problem::kBadKey) && v.has(Problem::kOtherInvoice)) << v.Reason();
}

// A key is the text of its element or attribute as XML reads it: a character reference stands for
// its character, so a document that spells a digit of its key so names its own invoice, not another.
TEST(XmlScanTest, AKeyIsReadAsXmlReadsIt) {
  // Each case expects the key after references are resolved and, in the blank case, without the
  // trailing blank.
  const std::string k = AccessKey(35, 2013, 5, 77);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"a digit as a decimal reference", "<protNFe><infProt><chNFe>" + k.substr(0, 20) + "&#" + std::to_string(int(k[20])) + ";" +
                                             k.substr(21) + "</chNFe></infProt></protNFe>",
       {k}},
      {"a blank as a hexadecimal reference after the key", "<protNFe><infProt><chNFe>" + k + "&#x20;</chNFe></infProt></protNFe>",
       {k}},
      {"a digit of the Id as a reference", "<NFe><infNFe Id=\"NFe&#" + std::to_string(int(k[0])) + ";" + k.substr(1) + "\"></infNFe></NFe>",
       {k}},
      {"a reference inside a CDATA section is text as written",
       "<protNFe><infProt><chNFe><![CDATA[" + k.substr(0, 20) + "&#53;" + k.substr(21) + "]]></chNFe></infProt></protNFe>",
       {k.substr(0, 20) + "&#53;" + k.substr(21)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nfe::ScannedDocument d = nfe::ScanDocument(c.text);
    EXPECT_TRUE(d.well_formed) << d.problem;
    std::vector<std::string> keys;
    for (const nfe::NamedKey& n : d.keys) keys.push_back(n.key);
    EXPECT_EQ(keys, c.keys);
  }
}

// A document of a kind the scan does not know is read whole, with every key it names: one that
// names the same key a great many times gives each finding once.
TEST(RowCheckTest, AKeyNamedManyTimesIsToldOnce) {
  // other is a valid key for a different invoice; its copy with a wrong check digit is a bad key
  // that also names another invoice.
  const std::string k = AccessKey(35, 2013, 5, 77), other = AccessKey(35, 2013, 5, 78);
  std::string text = "<lote>";
  // 5000 repeats give 10000 chNFe elements, but only two distinct keys.
  for (int i = 0; i < 5000; ++i) text += "<chNFe>" + other + "</chNFe><chNFe>" + WithWrongCheckDigit(other) + "</chNFe>";
  text += "</lote>";
  nfe::RowFacts f;
  f.num_nota = 77;
  f.chave = k;
  f.memos[0] = text;
  const nfe::RowVerdict v = nfe::CheckRow(f);
  // Three findings shows each distinct key is reported once, not once per occurrence.
  EXPECT_EQ(v.findings.size(), 3u) << v.Reason().substr(0, 2000);  // two of another invoice, one bad key
}

TEST(XmlScanTest, StopsOnceTheKeysOfItsKindAreRead) {
  const std::string k = AccessKey(35, 2013, 5, 77);
  // A protNFe names one key: what follows it is not read, so it is not judged.
  const std::string prot = ProtNfeXml(k);
  // Adding 8 keeps "</chNFe>" whole; the mismatched cStat/xMotivo pair after it would make the
  // text malformed if it were read.
  nfe::ScannedDocument d = nfe::ScanDocument(prot.substr(0, prot.find("</chNFe>") + 8) + "<cStat>100</xMotivo>");
  EXPECT_TRUE(d.well_formed) << d.problem;
  EXPECT_FALSE(d.read_whole);
  ASSERT_EQ(d.keys.size(), 1u);
  // A kind it does not know is read to its end.
  d = nfe::ScanDocument("<consSitNFe><chNFe>" + k + "</chNFe></consSitNFe>");
  EXPECT_TRUE(d.read_whole);
  EXPECT_TRUE(d.well_formed);
}

// The memos map to XmlNFe, XmlAutUso and XmlCancelaInutiliza in that order, as the expected
// reasons show.
TEST(RowCheckTest, Verdicts) {
  const std::string k = AccessKey(35, 2013, 5, 1234), other = AccessKey(35, 2013, 5, 1299);
  const std::string bad = WithWrongCheckDigit(k);
  // Issued in 2012-12, so a row entered in 2013-01 falls after its issue month and is no problem,
  // while a 2013-05 key entered in 2013-04 is.
  const std::string december = AccessKey(35, 2012, 12, 1234);
  using YM = nfe::RowFacts::YearMonth;
  struct Case {
    const char* name;
    std::optional<int64_t> num_nota;
    std::optional<YM> entry;
    std::string chave, nfe, aut, canc;
    std::set<Problem> problems;
    std::string reason_has;
  } cases[] = {
      {"its own invoice", 1234, YM{2013, 5}, k, NfeProcXml(k), ProtNfeXml(k), CancelEventXml(k), {}, ""},
      {"no documents", 1234, YM{2013, 5}, k, "", "", "", {}, ""},
      {"authorisation of another invoice", 1234, YM{2013, 5}, k, NfeProcXml(k), ProtNfeXml(other), "",
       {Problem::kOtherInvoice}, "XmlAutUso, chNFe of protNFe names invoice " + other},
      {"invoice of another, with its own protocol", 1234, YM{2013, 5}, k, NfeProcXml(other, k), "", "",
       {Problem::kOtherInvoice}, "XmlNFe, infNFe Id names invoice " + other},
      {"cancellation of another", 1234, YM{2013, 5}, k, NfeProcXml(k), "", CancelEventXml(other),
       {Problem::kOtherInvoice}, "XmlCancelaInutiliza, chNFe of evento"},
      {"malformed invoice", 1234, YM{2013, 5}, k, NfeProcXml(k).substr(0, 300), ProtNfeXml(k), "", {Problem::kMalformed},
       "XmlNFe is not well-formed XML"},
      {"bad check digit in Chave_NFe and in its documents", 1234, YM{2013, 5}, bad, NfeProcXml(bad), ProtNfeXml(bad), "",
       {Problem::kBadKey}, "Chave_NFe " + bad + " has check digit"},
      {"a document's key with a bad check digit", 1234, YM{2013, 5}, k, NfeProcXml(k), ProtNfeXml(bad), "",
       {Problem::kBadKey, Problem::kOtherInvoice}, "XmlAutUso, chNFe of protNFe: " + bad + " has check digit"},
      {"empty key, number and month agree", 1234, YM{2013, 5}, "", NfeProcXml(k), ProtNfeXml(k), "", {}, ""},
      {"empty key, entered the month after issue", 1234, YM{2013, 1}, "", NfeProcXml(december), "", "", {}, ""},
      {"empty key, another number", 1235, YM{2013, 5}, "", NfeProcXml(k), ProtNfeXml(k), "", {Problem::kOtherInvoice},
       "invoice number 1234"},
      {"empty key, issued after its entry", 1234, YM{2013, 4}, "", NfeProcXml(k), "", "", {Problem::kOtherInvoice},
       "issued in 2013-05"},
      {"empty key, documents of two invoices", 1234, YM{2013, 5}, "", NfeProcXml(k), ProtNfeXml(other), "",
       {Problem::kOtherInvoice}, "names invoice " + other},
      {"empty key and number", std::nullopt, YM{2013, 5}, "", NfeProcXml(k), "", "", {Problem::kUnverifiable}, ""},
      {"empty key, documents without one", 1234, YM{2013, 5}, "", "<retConsSitNFe><cStat>217</cStat></retConsSitNFe>", "", "",
       {Problem::kUnverifiable}, "no document names an access key"},
      {"empty key, malformed document", 1234, std::nullopt, "", "<NFe><infNFe", "", "",
       {Problem::kMalformed, Problem::kUnverifiable}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nfe::RowFacts f;
    f.num_nota = c.num_nota;
    f.entry_month = c.entry;
    f.chave = c.chave;
    f.memos[0] = c.nfe;
    f.memos[1] = c.aut;
    f.memos[2] = c.canc;
    const nfe::RowVerdict v = nfe::CheckRow(f);
    std::set<Problem> got;
    for (const nfe::Finding& x : v.findings) got.insert(x.problem);
    EXPECT_EQ(got, c.problems) << v.Reason();
    // An empty reason_has always matches, so only the problem set is checked in those cases.
    EXPECT_NE(v.Reason().find(c.reason_has), std::string::npos) << v.Reason();
  }
}

}  // namespace

// The demo's documents: the emitter's CNPJ has 14 digits with its own two check digits and is the
// one the key encodes, the customer's holds its check digits too, and every document names its
// own row's invoice.
#include "demo/demo_data.h"

namespace {

// Returns the text between the first open at or after from and the next close after it. If either
// is missing it returns "", e.g. Between("<a>1</a>", "<a>", "</a>") gives "1".
std::string Between(const std::string& s, const std::string& open, const std::string& close, size_t from = 0) {
  const size_t a = s.find(open, from);
  if (a == std::string::npos) return "";
  const size_t b = s.find(close, a + open.size());
  return b == std::string::npos ? "" : s.substr(a + open.size(), b - a - open.size());
}

// Pass n = 12 checks the digit at index 12 against the first 12 digits; pass n = 13 checks index
// 13 against the first 13, including the first check digit. It uses the same weights 2..9 from the
// right and the same remainder rule as the access key.
bool CnpjCheckDigitsHold(const std::string& cnpj) {
  if (cnpj.size() != 14) return false;
  for (size_t n = 12; n <= 13; ++n) {
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (cnpj[n - 1 - i] - '0') * int(2 + i % 8);
    if (cnpj[n] - '0' != (sum % 11 < 2 ? 0 : 11 - sum % 11)) return false;
  }
  return true;
}

TEST(DemoDocumentsTest, RealShapedKeysOfTheirOwnInvoice) {
  // A fixed seed makes all 200 documents the same on every run.
  std::mt19937 rng(2013);
  for (int i = 0; i < 200; ++i) {
    const demo::NfeDocument d = demo::MakeDocument(1 + i % 2, 1000 + i, rng, 3000);
    SCOPED_TRACE(d.chave);
    const std::string cnpj = Between(d.xml_nfe, "<emit><CNPJ>", "</CNPJ>");
    EXPECT_EQ(cnpj.size(), 14u);
    EXPECT_TRUE(CnpjCheckDigitsHold(cnpj)) << cnpj;
    // In the key, the two-digit state and four-digit year-month come first, so the CNPJ occupies
    // positions 6 to 19.
    EXPECT_EQ(d.chave.substr(6, 14), cnpj);
    const std::string customer = Between(d.xml_nfe, "<dest><CNPJ>", "</CNPJ>");
    EXPECT_TRUE(CnpjCheckDigitsHold(customer)) << "the customer's CNPJ " << customer;
    EXPECT_EQ(nfe::AccessKeyProblem(d.chave), "");
    nfe::RowFacts f;
    f.num_nota = d.num_nota;
    int y, m, dd;
    // The entry month is taken from the document's own day, so the check compares the row with its
    // own issue month.
    px::CivilFromDayNumber(d.day_number, &y, &m, &dd);
    f.entry_month = nfe::RowFacts::YearMonth{y, m};
    f.chave = d.chave;
    f.memos[0] = d.xml_nfe;
    f.memos[1] = d.xml_aut_uso;
    f.memos[2] = d.xml_cancela;
    // An empty reason means CheckRow found no problem with any of the three documents.
    EXPECT_EQ(nfe::CheckRow(f).Reason(), "");
    // Not every document has a cancellation; when one does, it must name the same emitter.
    if (!d.xml_cancela.empty()) {
      EXPECT_EQ(Between(d.xml_cancela, "<CNPJ>", "</CNPJ>"), cnpj);
    }
  }
}

}  // namespace
