// The commands that know the NF-e documents a table holds, end to end through corrigexml-cli:
// verify (each row's XML against the row), the run's counts and report reasons, run over every
// year of a backup folder, and export of the documents as files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/child_process.h"
#include "tests/support/nfe_documents.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AccessKey;
using testing_support::CancelEventXml;
using testing_support::NfeProcXml;
using testing_support::NfeRow;
using testing_support::ProtNfeXml;
using testing_support::Row;
using testing_support::TempDir;
using testing_support::WithWrongCheckDigit;

constexpr int kMay2013 = 734989;  // 2013-05-01 as a day number (1 = 1 January 0001)

testing_support::ChildResult Cli(const std::vector<std::string>& args) { return testing_support::RunCliArgs(args); }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One row of each check, in key order (the order verify and the run read them), and rows that
// hold their own invoice's documents around them.
struct Fixture {
  std::vector<NfeRow> rows;
  std::string other, bad;
  Fixture() {
    auto key = [](int nota) { return AccessKey(35, 2013, 5, nota); };
    auto good = [&](int nota) {
      return Row(1, nota, 9, kMay2013 + nota % 20, key(nota), NfeProcXml(key(nota)), ProtNfeXml(key(nota)));
    };
    for (int n = 100; n < 104; ++n) rows.push_back(good(n));
    other = key(999);
    rows.push_back(Row(1, 104, 9, kMay2013, key(104), NfeProcXml(key(104)), ProtNfeXml(other)));  // 5: another invoice
    rows.push_back(Row(1, 105, 9, kMay2013, key(105), NfeProcXml(key(105)).substr(0, 250), ProtNfeXml(key(105))));  // 6: malformed
    bad = WithWrongCheckDigit(key(106));
    rows.push_back(Row(1, 106, 9, kMay2013, bad, NfeProcXml(bad), ProtNfeXml(bad)));  // 7: bad check digit
    rows.push_back(Row(1, 107, 9, kMay2013, "", NfeProcXml(key(107)), ProtNfeXml(key(107))));  // 8: empty key, agrees
    rows.push_back(Row(1, 108, 9, kMay2013, "", NfeProcXml(key(555)), ""));  // 9: empty key, another number
    // A blank Num_Nota sorts first: these two lie on a branch of their own after the others.
    rows.push_back(Row(2, 0, 9, kMay2013, "", NfeProcXml(key(110)), ""));  // 10: unverifiable
    rows.back().num_nota.reset();
    rows.push_back(Row(2, 111, 9, kMay2013, key(111), NfeProcXml(key(111)), ProtNfeXml(key(111)), CancelEventXml(key(111))));
  }
};

TEST(CliVerify, ReportsEachCheckByRow) {
  TempDir dir;
  const Fixture f;
  testing_support::WriteNfeTable(dir.path(), testing_support::Layout::kStandard, f.rows);
  auto r = Cli({"verify", dir.file("NFeBase_2013.DB")});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "fault: "), 4) << r.out;  // rows 5, 6, 7 (once, for Chave_NFe and its documents), 9
  EXPECT_NE(r.out.find("fault: row 5 (key 1;104;9;2013-05-01): XmlAutUso, chNFe of protNFe names invoice " + f.other), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fault: row 6 (key 1;105;9;2013-05-01): XmlNFe is not well-formed XML"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fault: row 7 (key 1;106;9;2013-05-01): Chave_NFe " + f.bad + " has check digit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fault: row 9 (key 1;108;9;2013-05-01): Chave_NFe is empty; the documents name invoice number 555"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warning: row 10 (key 2;\\N;9;2013-05-01): Chave_NFe and Num_Nota are empty"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("row 8 "), std::string::npos) << "an empty key whose number and month agree is verified";
  EXPECT_NE(r.out.find("Rows: 11\nDocuments: 21\n"
                       "Rows whose XML names another invoice: 2\n"
                       "Rows with XML that is not well-formed: 1\n"
                       "Rows with a bad access key (check digit or layout): 1\n"
                       "Rows whose XML cannot be verified (no access key): 1\n"),
            std::string::npos) << r.out;

  // Without the faulty rows the table verifies, the unverifiable row a warning only.
  TempDir sound;
  std::vector<NfeRow> rows;
  for (size_t i = 0; i < f.rows.size(); ++i)
    if (i < 4 || i == 7 || i == 9 || i == 10) rows.push_back(f.rows[i]);
  testing_support::WriteNfeTable(sound.path(), testing_support::Layout::kStandard, rows);
  r = Cli({"verify", sound.file("NFeBase_2013.DB")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "warning: "), 1) << r.out;
  EXPECT_NE(r.out.find("NFeBase_2013.DB: every document names its own row's invoice\n"), std::string::npos) << r.out;

  r = Cli({"verify", dir.file("NFeBase_2099.DB")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("The table could not be verified."), std::string::npos) << r.err;
}

TEST(CliVerify, TheRunCountsAndReportsAndCopiesAsBefore) {
  TempDir backup, base, logs;
  const Fixture f;
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, f.rows);
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {});
  auto r = Cli({"run", "--backup", backup.path(), "--base", base.path(), "--report", logs.file("r.csv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Memos kept: 0\n"
                       "Rows whose XML names another invoice: 2\n"
                       "Rows with XML that is not well-formed: 1\n"
                       "Rows with a bad access key (check digit or layout): 1\n"
                       "Rows whose XML cannot be verified (no access key): 1\n"),
            std::string::npos) << r.out;
  const std::string report = testing_support::ReadFileBytes(logs.file("r.csv"));
  EXPECT_EQ(report.substr(0, report.find('\n')), "Filial,Num_Nota,Cod_Clifor,Dt_Entrada,Row,XmlNFe,XmlAutUso,XmlCancelaInutiliza,Xml");
  EXPECT_NE(report.find("\n1,100,9,2013-05-01,inserted,written,written,empty,\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n1,104,9,2013-05-01,inserted,written,written,empty,\"XmlAutUso, chNFe of protNFe names invoice " + f.other),
            std::string::npos) << report;
  EXPECT_NE(report.find("\n1,105,9,2013-05-01,inserted,written,written,empty,\"XmlNFe is not well-formed XML"), std::string::npos);
  EXPECT_NE(report.find("\n1,106,9,2013-05-01,inserted,written,written,empty,\"Chave_NFe " + f.bad), std::string::npos);
  EXPECT_NE(report.find("\n2,,9,2013-05-01,inserted,written,empty,empty,\"Chave_NFe and Num_Nota are empty"), std::string::npos);
  // Every row is copied whatever its XML says: the live table holds the backup's rows.
  const std::vector<NfeRow> live = testing_support::ReadNfeTable(base.path());
  ASSERT_EQ(live.size(), f.rows.size());
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(live[i].chave, f.rows[i].chave) << i;
    EXPECT_EQ(live[i].xml_nfe, f.rows[i].xml_nfe) << i;
    EXPECT_EQ(live[i].xml_aut, f.rows[i].xml_aut) << i;
    EXPECT_EQ(live[i].xml_canc, f.rows[i].xml_canc) << i;
  }
}

// Three years in one backup folder (one of them named in other letter cases), each with its
// live table; one year's live table is missing, so that run fails and the others go on.
TEST(CliRunYears, EveryYearOfTheBackupFolder) {
  TempDir backup, base, logs;
  std::map<std::string, std::vector<NfeRow>> years;
  for (const std::string y : {"2011", "2012", "2013"}) {
    const int n = y == "2011" ? 3 : y == "2012" ? 4 : 5;
    for (int i = 0; i < n; ++i) {
      const std::string k = AccessKey(35, std::stoi(y), 3, 10 + i);
      years[y].push_back(Row(2, 10 + i, 4, kMay2013 + i, k, NfeProcXml(k), ProtNfeXml(y == "2012" && i == 0 ? AccessKey(35, 2012, 3, 99) : k)));
    }
    testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, years[y], y);
  }
  for (const char* ext : {"DB", "MB", "PX"})
    fs::rename(backup.file(std::string("NFeBase_2012.") + ext), backup.file(std::string("nfebase_2012.") + ext));
  fs::create_directory(backup.file("NFeBase_old"));  // a folder of that look is no table
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {}, "2011");
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {}, "2013");

  auto r = Cli({"run", "--backup", backup.path(), "--base", base.path(), "--year", "all", "--report", logs.file("r.csv")});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("== NFeBase_2011.DB ==\nProcedimento concluido\nBackup rows read: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== NFeBase_2012.DB ==\nNFeBase_2012.DB: the run failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== NFeBase_2013.DB ==\nProcedimento concluido\nBackup rows read: 5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== Total: 3 tables, 1 failed ==\nBackup rows read: 8\nLive rows inserted: 8\nLive rows written: 8\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.err.find("== NFeBase_2012.DB ==\n"), std::string::npos) << r.err;
  EXPECT_LT(r.out.find("NFeBase_2011"), r.out.find("NFeBase_2012")) << "years in order, whatever the letter case of their files";
  EXPECT_LT(r.out.find("NFeBase_2012"), r.out.find("NFeBase_2013"));
  EXPECT_EQ(testing_support::ReadNfeTable(base.path(), "2011").size(), 3u);
  EXPECT_EQ(testing_support::ReadNfeTable(base.path(), "2013").size(), 5u);
  EXPECT_TRUE(fs::exists(logs.file("r-2011.csv")));
  EXPECT_TRUE(fs::exists(logs.file("r-2013.csv")));

  // The missing year in place: a list runs the years named, and every one succeeds.
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {}, "2012");
  r = Cli({"run", "--backup", backup.path(), "--base", base.path(), "--year", "2012,2013"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("NFeBase_2011"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== Total: 2 tables ==\nBackup rows read: 9\nLive rows inserted: 4\nLive rows written: 9\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Rows whose XML names another invoice: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(testing_support::ReadNfeTable(base.path(), "2012").size(), 4u);

  // Blanks around the years of a list, a year named twice, and years that would name files
  // outside the folders.
  r = Cli({"run", "--backup", backup.path(), "--base", base.path(), "--year", " 2012 ,2013, 2013"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("== Total: 2 tables ==\n"), std::string::npos) << r.out;
  for (const std::string list : {"2013,../2012", "2013,..\\2012"}) {
    r = Cli({"run", "--backup", backup.path(), "--base", base.path(), "--year", list, "--report", logs.file("r.csv")});
    EXPECT_EQ(r.exit_code, 1) << list << r.out;
    EXPECT_NE(r.err.find("holds a path separator"), std::string::npos) << list << r.err;
  }

  r = Cli({"run", "--backup", logs.path(), "--base", base.path(), "--year", "all"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("holds no NFeBase_<year>.DB"), std::string::npos) << r.err;
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(CliExport, DocumentsAsFilesNamedByKeyAndKind) {
  TempDir dir, out;
  const std::string k1 = AccessKey(35, 2013, 5, 1), k2 = AccessKey(35, 2013, 6, 2), k3 = AccessKey(35, 2013, 6, 3);
  // Row 3 holds an invoice in the table's code page (1252), not in UTF-8 as it says; row 4's key
  // and document try to lead the file out of the folder; row 5 is outside the dates asked for.
  const std::string latin = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><infNFe Id=\"NFe" + k3 +
                            "\"><xNome>Padaria S\xE3o Jo\xE3o</xNome></infNFe></NFe>";
  const std::vector<NfeRow> rows = {
      Row(1, 1, 9, kMay2013, k1, NfeProcXml(k1), ProtNfeXml(k1)),
      Row(1, 2, 9, kMay2013 + 31, k2, NfeProcXml(k2), ProtNfeXml(k2), CancelEventXml(k2)),
      Row(1, 3, 9, kMay2013 + 32, k3, latin),
      Row(1, 4, 9, kMay2013 + 33, "../../../x", "<protNFe><infProt><chNFe>../../../evil</chNFe></infProt></protNFe>"),
      Row(1, 5, 9, kMay2013 + 200, AccessKey(35, 2013, 11, 5), NfeProcXml(AccessKey(35, 2013, 11, 5))),
  };
  testing_support::WriteNfeTable(dir.path(), testing_support::Layout::kStandard, rows);
  const std::string target = out.file("xml");
  auto r = Cli({"export", dir.file("NFeBase_2013.DB"), target, "--from", "2013-05-01", "--to", "2013-06-30"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  const std::set<std::string> expected = {k1 + "-nfe.xml", k1 + "-protNFe.xml", k2 + "-nfe.xml", k2 + "-protNFe.xml",
                                          k2 + "-procEventoNFe.xml", k3 + "-nfe.xml"};
  EXPECT_EQ(FilesIn(target), expected);
  EXPECT_EQ(FilesIn(out.path()), std::set<std::string>{"xml"}) << "nothing written beside the folder";
  EXPECT_EQ(testing_support::ReadFileBytes(target + "/" + k2 + "-procEventoNFe.xml"), CancelEventXml(k2));
  EXPECT_EQ(testing_support::ReadFileBytes(target + "/" + k1 + "-nfe.xml"), NfeProcXml(k1));
  EXPECT_EQ(testing_support::ReadFileBytes(target + "/" + k3 + "-nfe.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><infNFe Id=\"NFe" + k3 +
                "\"><xNome>Padaria S\xC3\xA3o Jo\xC3\xA3o</xNome></infNFe></NFe>");
  EXPECT_NE(r.out.find("wrote: " + k3 + "-nfe.xml (row 3 (key 1;3;9;2013-06-02), XmlNFe, converted from the table's code page into UTF-8)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("skipped: row 4 (key 1;4;9;2013-06-03), XmlNFe: neither the document nor Chave_NFe holds an access key"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rows: 5 (4 in the dates asked for)\nFiles written: 6 (5 as stored, 1 converted from code page 1252 into UTF-8)\n"
                       "Files already there, the same: 0\nDocuments skipped: 1\n"),
            std::string::npos) << r.out;

  // Again: the same files are left; a different file of one name is neither overwritten nor lost.
  testing_support::WriteFileBytes(target + "/" + k1 + "-protNFe.xml", "mine");
  r = Cli({"export", dir.file("NFeBase_2013.DB"), target, "--to", "2013-06-30"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(testing_support::ReadFileBytes(target + "/" + k1 + "-protNFe.xml"), "mine");
  EXPECT_NE(r.out.find("skipped: row 1 (key 1;1;9;2013-05-01), XmlAutUso: " + k1 +
                       "-protNFe.xml: a different file of that name is there; it was left as it is"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Files written: 0 (0 as stored, 0 converted from code page 1252 into UTF-8)\n"
                       "Files already there, the same: 5\nDocuments skipped: 2\n"),
            std::string::npos) << r.out;

  // Without dates every row is exported, and the count of rows says nothing of dates.
  r = Cli({"export", dir.file("NFeBase_2013.DB"), target});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Rows: 5\nFiles written: 1 (1 as stored, 0 converted from code page 1252 into UTF-8)\n"
                       "Files already there, the same: 5\nDocuments skipped: 2\n"),
            std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(target + "/" + AccessKey(35, 2013, 11, 5) + "-nfe.xml"));

  r = Cli({"export", dir.file("NFeBase_2013.DB"), target, "--from", "2013-02-30"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Not a date"), std::string::npos);
  r = Cli({"export", dir.file("NFeBase_2013.DB"), target, "--from", "2013-07-01", "--to", "2013-06-30"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.err.find("--from 2013-07-01 comes after --to 2013-06-30"), std::string::npos) << r.err;
}

// An export stopped while it writes a file (here by the file-size limit's signal) leaves no file
// under a document's name that holds less than the document: the next export writes them all.
TEST(CliExport, AStoppedExportLeavesNoPartialDocument) {
  if (!testing_support::FileSizeLimitUsable()) GTEST_SKIP() << "no file-size limit on this system";
  TempDir dir, out;
  const std::string k1 = AccessKey(35, 2013, 5, 1), k2 = AccessKey(35, 2013, 5, 2);
  const std::vector<NfeRow> rows = {Row(1, 1, 9, kMay2013, k1, NfeProcXml(k1), ProtNfeXml(k1)),
                                    Row(1, 2, 9, kMay2013, k2, NfeProcXml(k2), ProtNfeXml(k2))};
  ASSERT_GT(NfeProcXml(k1).size(), 200u);
  testing_support::WriteNfeTable(dir.path(), testing_support::Layout::kStandard, rows);
  const std::string target = out.file("xml");
  testing_support::ChildLimits limits;
  limits.file_size = 200;
  limits.child_ignores_file_size_signal = false;
  auto r = testing_support::RunCliArgs({"export", dir.file("NFeBase_2013.DB"), target}, limits);
  ASSERT_NE(r.exit_code, 0) << r.out << r.err;
  r = Cli({"export", dir.file("NFeBase_2013.DB"), target});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const NfeRow& row : rows) {
    EXPECT_EQ(testing_support::ReadFileBytes(target + "/" + row.chave + "-nfe.xml"), row.xml_nfe);
    EXPECT_EQ(testing_support::ReadFileBytes(target + "/" + row.chave + "-protNFe.xml"), row.xml_aut);
  }
  EXPECT_EQ(FilesIn(target), (std::set<std::string>{k1 + "-nfe.xml", k1 + "-protNFe.xml", k2 + "-nfe.xml", k2 + "-protNFe.xml"}))
      << "nothing of the stopped export is left";
}

}  // namespace
