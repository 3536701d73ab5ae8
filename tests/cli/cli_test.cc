// corrigexml-cli info and dump, run as a separate process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/format/coding.h"
#include "engine/table/table.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The child's exit code and everything it wrote to stdout and stderr.
struct Result {
  int code;
  std::string out, err;
};

// The arguments are split at blanks (none of the names used here holds one).
Result RunCli(const std::string& args) {
  // Runs of blanks add no empty argument, because of the `end > start` check; "dump  x" gives
  // {"dump", "x"}.
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < args.size()) {
    size_t end = args.find(' ', start);
    if (end == std::string::npos) end = args.size();
    if (end > start) argv.push_back(args.substr(start, end - start));
    start = end + 1;
  }
  // Runs the command line tool as a separate process with these arguments and waits for its
  // result.
  const testing_support::ChildResult r = testing_support::RunCliArgs(argv);
  return {r.exit_code, r.out, r.err};
}

// One keyed table, T.DB, with one field of each kind the checks below use. There are two rows,
// inserted out of key order.
void MakeTable(const std::string& dir) {
  px::NewTableSpec s;
  auto f = px::MakeField;
  s.fields = {f("Id", px::FieldType::kLong, 4), f("Day", px::FieldType::kDate, 4),
              f("Name", px::FieldType::kAlpha, 20), f("Price", px::FieldType::kNumber, 8),
              f("Ok", px::FieldType::kLogical, 1), f("Xml", px::FieldType::kMemo, 15),
              f("Pic", px::FieldType::kGraphic, 12)};
  // Makes Id the key, which gives the "keyed" type and the T.PX companion file that info reports.
  s.key_fields = 1;
  s.sort_name = "ANSII850";
  s.sort_order = 0x11;
  // The sort name and code page come back in info as "Language driver" and "Code page".
  s.code_page = 1252;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "T.DB", s, &t).ok());
  px::RecordId id;
  // Id 2 fills every field: the name holds a tab, the memo holds a line break and a backslash, and
  // the graphic holds 10 bytes.
  ASSERT_TRUE(t->Insert({px::Value::Int(2), px::Value::Int(px::DayNumber(2013, 12, 31)),
                         px::Value::Bytes("S\xe3o\tPaulo"), px::Value::Float(1.5), px::Value::Int(1),
                         px::Value::Bytes("<a>\n\\</a>"), px::Value::Bytes(std::string("\x01\x00\x00\x01\x02\x00\x00\x00\xAB\xCD", 10))},
                        &id).ok());
  // Id 1 leaves date, name, number and graphic null, and stores a 3000-byte memo.
  ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Null(), px::Value::Null(), px::Value::Null(),
                         px::Value::Int(0), px::Value::Bytes(std::string(3000, 'x')), px::Value::Null()},
                        &id).ok());
}

TEST(Cli, Info) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  // The file name is given in lower case while the table was made as "T.DB", and info must still
  // find it.
  Result r = RunCli("info " + dir.file("t.db"));
  ASSERT_EQ(r.code, 0) << r.err;
  // "6\tXml..." is the sixth field in the order the fields were declared, counting from 1. T.MB
  // holds the memos and T.PX the key index.
  for (const char* want : {"Level: 7", "Type: keyed", "Block size: 2048", "Records: 2", "Code page: 1252",
                           "Language driver: ANSII850", "Key fields: 1 (Id)", "Encrypted: no",
                           "6\tXml\tM\t15\tMemo", "Companion files: T.MB T.PX"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

TEST(Cli, DumpForms) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  Result r = RunCli("dump " + dir.file("T.DB"));
  ASSERT_EQ(r.code, 0) << r.err;
  // Rows come out in key order, Id 1 first, though Id 2 was inserted first. Null is "\N", logicals
  // are false or true, and dates are ISO. A tab inside text is written as "\t". Memo and graphic
  // fields show only their lengths in bytes: 3000, 9 and 10.
  EXPECT_EQ(r.out,
            "Id\tDay\tName\tPrice\tOk\tXml\tPic\n"
            "1\t\\N\t\\N\t\\N\tfalse\t3000\t\\N\n"
            "2\t2013-12-31\tS\xe3o\\tPaulo\t1.5\ttrue\t9\t10\n");
  // --full prints memo and graphic contents, with line breaks and backslashes escaped and graphics
  // as lower-case hex. --utf8 writes the name's code-page byte as its two-byte UTF-8 form.
  r = RunCli("dump --full --utf8 " + dir.file("T.DB"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2\t2013-12-31\tS\xc3\xa3o\\tPaulo\t1.5\ttrue\t<a>\\n\\\\</a>\t01000001020000" "00abcd\n"),
            std::string::npos)
      << r.out;
  // The 3000-byte memo is printed whole, not cut.
  EXPECT_NE(r.out.find("\tfalse\t" + std::string(3000, 'x') + "\t\\N\n"), std::string::npos);
}

TEST(Cli, FailuresGoToStderrWithExitCodeOne) {
  testing_support::TempDir dir;
  Result r = RunCli("info " + dir.file("NFeBase_2013.DB"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // A missing table prints nothing on stdout and the engine's two lines on stderr. No period is
  // added here, unlike the run's error text.
  EXPECT_EQ(r.err, "Table does not exist.\nTable: " + dir.file("NFeBase_2013.DB") + "\n");
  // A missing path and an unknown command both end with exit code 1.
  EXPECT_EQ(RunCli("dump").code, 1);
  EXPECT_EQ(RunCli("frobnicate x").code, 1);
}

// check: one finding a line and a summary; exit 0 when sound (warnings allowed), 3 when out of
// date (what the next write sets right), 2 with faults, 1 when the table could not be checked.
TEST(CliCheck, ExitCodesAndFindings) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  // A freshly made table has no findings and gives a single summary line.
  Result r = RunCli("check " + dir.file("T.DB"));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "T.DB: sound\n");

  // The pristine bytes are kept so that each case damages a fresh copy and cases do not build on
  // each other.
  const std::string db = testing_support::ReadFileBytes(dir.file("T.DB"));
  const struct {
    uint32_t records;
    int code;
    const char* out;
  } cases[] = {
      {1, 3, "out of date: T.DB, header: Counts 1 record; the chain holds 2 (what a write that stopped part-way "
             "leaves; the next write sets it right).\nT.DB: out of date, 1 finding out of date: the next run or "
             "`rebuild` sets it right\n"},
      {9, 2, "fault: T.DB, header: Counts 9 records; the chain holds 2.\nT.DB: damaged, 1 fault: `rebuild` salvages it (`rebuild --structure-from BACKUP.DB` when its header does not read)\n"},
  };
  for (const auto& c : cases) {
    std::string damaged = db;
    // Overwrites only the header's record count, at the offset kNumRecords.
    px::PutU32(damaged.data() + px::hdr::kNumRecords, c.records);
    testing_support::WriteFileBytes(dir.file("T.DB"), damaged);
    r = RunCli("check " + dir.file("T.DB"));
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    // Findings go to stdout; stderr stays empty when the table could be read.
    EXPECT_EQ(r.err, "");
  }

  r = RunCli("check " + dir.file("NFeBase_2013.DB"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // When the table cannot be opened, the engine's text is followed by a line saying the check
  // could not be done, and the exit code is 1.
  EXPECT_EQ(r.err, "Table does not exist.\nTable: " + dir.file("NFeBase_2013.DB") + "\nThe table could not be checked.\n");
  // No path and two paths both exit with 1.
  EXPECT_EQ(RunCli("check").code, 1);
  EXPECT_EQ(RunCli("check a.db b.db").code, 1);

  px::NewTableSpec s;
  s.fields = {px::MakeField("Id", px::FieldType::kLong, 4)};
  s.password = "paradox";
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "p.db", s, &t).ok());
  t.reset();
  testing_support::WriteFileBytes(dir.file("right"), "paradox\n");
  testing_support::WriteFileBytes(dir.file("wrong"), "Paradox\n");
  // The password comparison keeps case, so "Paradox" is refused. The file's closing line break is
  // not part of the password, since "paradox\n" opens the table.
  r = RunCli("check --password-file " + dir.file("wrong") + " " + dir.file("p.db"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Invalid password given.\nTable: " + dir.file("p.db") + "\nThe table could not be checked.\n");
  r = RunCli("check --password-file " + dir.file("right") + " " + dir.file("p.db"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "p.db: sound\n");
}

}  // namespace

// pxlib writes a backup and a damaged live table; corrigexml-cli run repairs the live one.
#include "tests/support/nfe_fixture.h"
#include "tests/support/pxlib_fixtures.h"

namespace {

TEST(CliRun, RepairsAPxlibTable) {
  testing_support::TempDir backup, base, tmp;
  // The backup's rows are kept to check that each repaired row's XML equals the backup's.
  const std::vector<px::Row> b = testing_support::RepairBackup().rows;
  ASSERT_PXLIB_FIXTURE(testing_support::RepairBackup(), backup.path());
  ASSERT_PXLIB_FIXTURE(testing_support::RepairLive(), base.path());
  Result r = RunCli("run --backup " + backup.path() + " --base " + base.path() + " --report " + tmp.file("r.csv"));
  ASSERT_EQ(r.code, 0) << r.err;
  // 15 of the 60 rows were missing from the live table and are inserted; all 60 are written. 120
  // memos is two for each of the 60 rows. Every row has a bad access key, because the fixture's
  // keys are short.
  EXPECT_EQ(r.out,
            "Procedimento concluido\nBackup rows read: 60\nLive rows inserted: 15\nLive rows written: 60\n"
            "Memos written: 120\nMemos kept: 0\nRows with a bad access key (check digit or layout): 60\n");
  std::string report = testing_support::ReadFileBytes(tmp.file("r.csv"));
  // The fixture's access keys are short: the last column says so for every row.
  EXPECT_NE(report.find("\n1,0,10,2013-05-12,inserted,written,written,empty,\"Chave_NFe 35130 is not an access key (44 digits)\"\n"),
            std::string::npos) << report.substr(0, 300);
  EXPECT_NE(report.find("\n1,1,11,2013-05-13,matched,written,written,empty,\"Chave_NFe 35131 is not an access key (44 digits)\"\n"),
            std::string::npos);

  std::vector<testing_support::NfeRow> live = testing_support::ReadNfeTable(base.path());
  ASSERT_EQ(live.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    const auto& row = live[size_t(i)];
    EXPECT_EQ(row.num_nota, i);
    // Rows with i % 4 == 0, 15 of the 60 (0, 4, ..., 56), were the inserted ones and take the
    // backup's key. The others keep the live key.
    EXPECT_EQ(row.chave, (i % 4 == 0 ? "3513" : "live") + std::to_string(i)) << "inserted rows take the backup key";
    EXPECT_EQ(row.xml_nfe, b[size_t(i)][5].bytes);
    EXPECT_EQ(row.xml_aut, "<aut/>");
  }
  // pxlib reads the repaired table's other fields (its memo reader is not usable); on Windows
  // the Linux build reads it after the suite.
  if (testing_support::kPxlibBuilt) {
    std::vector<std::string> lines;
    ASSERT_EQ(testing_support::ReadWithPxlib(base.file("NFeBase_2013.DB"), &lines), "");
    ASSERT_EQ(lines.size(), 60u);
    // Read through pxlib, the repaired table gives "-" in the last three columns.
    EXPECT_EQ(lines[0], "1\t0\t10\t2013-05-12\t35130\t-\t-\t-");
    EXPECT_EQ(lines[1], "1\t1\t11\t2013-05-13\tlive1\t-\t-\t-");
  } else {
    // Leaves the table for a pxlib read-back after the suite, as the comment above says.
    ASSERT_EQ(testing_support::LeavePxlibReadBack(base.path(), "NFeBase_2013.DB", false), "");
  }
  // A second run inserts nothing; a dry run reports and writes nothing.
  const std::string mb = testing_support::ReadFileBytes(base.file("NFeBase_2013.MB"));
  r = RunCli("run --dry-run --backup " + backup.path() + " --base " + base.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // After the first run, nothing is missing, so even the dry run counts no inserts.
  EXPECT_NE(r.out.find("Dry run: nothing was written.\nBackup rows read: 60\nLive rows inserted: 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(testing_support::ReadFileBytes(base.file("NFeBase_2013.MB")), mb);
}

TEST(CliRun, FailureShowsTheErrorBoxText) {
  testing_support::TempDir backup, base;
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, {});
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kNoXmlAutUso, {});
  Result r = RunCli("run --backup " + backup.path() + " --base " + base.path());
  EXPECT_EQ(r.code, 1);
  // The live table lacks the XmlAutUso field, and the error names the component that opened it.
  EXPECT_EQ(r.err, "TDestinoRAVELO: Field 'XmlAutUso' not found.\n");
  r = RunCli("run --backup " + backup.path() + " --base " + base.path() + " --year 2014");
  EXPECT_EQ(r.code, 1);
  // With --year 2014 the backup table's name changes and it does not exist. The run's error text
  // follows the box rule, so it ends with an added period.
  EXPECT_EQ(r.err, "Table does not exist.\nTable: " + backup.file("NFeBase_2014.DB") + ".\n");
  // A run without --base ends with exit code 1.
  EXPECT_EQ(RunCli("run --backup x").code, 1);
}

// A password with an accent, kept in a file the way each Windows tool writes it: every one is
// the same text and opens a table protected with that text's ANSI (1252) bytes.
TEST(CliPassword, EveryEncodingOfAPasswordFileIsTheSameText) {
  testing_support::TempDir dir;
  px::NewTableSpec s;
  px::Field id;
  id.name = "Id";
  id.type = px::FieldType::kLong;
  id.size = 4;
  s.fields = {id};
  s.password = "senha\xe7";  // "senhaç" in code page 1252
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "p.db", s, &t).ok());
  px::RecordId rid;
  ASSERT_TRUE(t->Insert({px::Value::Int(7)}, &rid).ok());
  t.reset();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The length is given because the literal holds NUL bytes; 16 bytes is eight characters of two
  // bytes each.
  const std::string utf16le("s\0e\0n\0h\0a\0\xe7\0\r\0\n\0", 16);
  const std::string utf16be("\0s\0e\0n\0h\0a\0\xe7\0\r\0\n", 16);
  const Case cases[] = {
      {"UTF-8", "senha\xc3\xa7\n"},
      {"UTF-8 with a byte-order mark (Notepad)", "\xef\xbb\xbfsenha\xc3\xa7\r\n"},
      {"UTF-16 little-endian with a byte-order mark (PowerShell 5)", "\xff\xfe" + utf16le},
      {"UTF-16 big-endian with a byte-order mark", "\xfe\xff" + utf16be},
      {"ANSI", "senha\xe7\r\nsecond line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case, so each encoding is read on its own.
    testing_support::WriteFileBytes(dir.file("pw.txt"), c.bytes);
    const Result r = RunCli("dump --password-file " + dir.file("pw.txt") + " " + dir.file("p.db"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Id\n7\n");
  }
  // "123" as PowerShell 5 writes it, on a table protected with "123".
  s.password = "123";
  ASSERT_TRUE(px::Table::Create(dir.path(), "q.db", s, &t).ok());
  t.reset();
  // 12 bytes: a 2-byte byte-order mark, then "1", "2", "3", CR and LF at two bytes each.
  testing_support::WriteFileBytes(dir.file("pw.txt"), std::string("\xff\xfe" "1\0" "2\0" "3\0" "\r\0\n\0", 12));
  const Result r = RunCli("info --password-file " + dir.file("pw.txt") + " " + dir.file("q.db"));
  // Only the exit code is checked: info opening the table shows the password was taken as "123".
  EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace

namespace {

TEST(CliPassword, PasswordFile) {
  testing_support::TempDir dir;
  px::NewTableSpec s;
  px::Field id;
  id.name = "Id";
  id.type = px::FieldType::kLong;
  id.size = 4;
  s.fields = {id};
  s.password = "paradox";
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "p.db", s, &t).ok());
  px::RecordId rid;
  ASSERT_TRUE(t->Insert({px::Value::Int(42)}, &rid).ok());
  t.reset();
  testing_support::WriteFileBytes(dir.file("right"), "paradox\n");
  testing_support::WriteFileBytes(dir.file("wrong"), "Paradox\n");
  Result r = RunCli("info --password-file " + dir.file("right") + " " + dir.file("p.db"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Encrypted: yes"), std::string::npos);
  // The info output must not contain the password text.
  EXPECT_EQ(r.out.find("paradox"), std::string::npos) << "the password is never printed";
  r = RunCli("dump --password-file " + dir.file("right") + " " + dir.file("p.db"));
  EXPECT_EQ(r.out, "Id\n42\n");
  r = RunCli("dump --password-file " + dir.file("wrong") + " " + dir.file("p.db"));
  EXPECT_EQ(r.code, 1);
  // A wrong password fails with the engine's two lines on stderr and exit code 1.
  EXPECT_EQ(r.err, "Invalid password given.\nTable: " + dir.file("p.db") + "\n");
}

}  // namespace

namespace {

TEST(CliInfo, ListsTheIndexesOfSampleTables) {
  // The sample folder path is fixed at build time; without it the test is skipped, not failed.
  const std::string samples = SAMPLES_DIR;
  if (!std::filesystem::exists(samples + "/KsmProj")) GTEST_SKIP() << "no sample folder";
  // Each expected line gives the index name, its fields joined by ';', order, case and whether it
  // is maintained, then its two index files. The orders.db primary index line has no files listed.
  struct Case { const char* table; std::vector<const char*> lines; } cases[] = {
      {"/RADStudio10.4Demos/orders.db",
       {"  Primary\tOrderNo\tascending, case-sensitive, maintained\n",
        "  CustNo\tCustNo\tascending, case-sensitive, maintained\torders.x02 orders.y02\n"}},
      {"/RADStudio10.4Demos/items.db",
       {"  PartNo\tPartNo\tascending, case-sensitive, maintained\titems.x03 items.y03\n",
        "  ByOrderNo\tOrderNo\tascending, case-insensitive, maintained\titems.xg0 items.yg0\n"}},
      {"/KsmProj/pay.DB",
       {"  SuperClient\tMFO;Count;KodCount;Date;Summa\tascending, case-insensitive, maintained\tpay.XG2 pay.YG2\n"}},
      {"/KsmProj/Counts.DB", {"  MainIndex\tKodCount;Date\tdescending, case-insensitive, maintained\tCounts.XG0 Counts.YG0\n"}},
      {"/paradoxdriver/joins/case.db", {"  C\tC\tascending, case-sensitive, not maintained\tcase.x01 case.y01\n"}},
  };
  for (const auto& c : cases) {
    Result r = RunCli("info " + samples + c.table);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* l : c.lines) EXPECT_NE(r.out.find(l), std::string::npos) << c.table << "\n" << r.out;
  }
}

}  // namespace
