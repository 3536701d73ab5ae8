// corrigexml-cli info and dump, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "engine/table.h"
#include "tests/support/temp_dir.h"

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result RunCli(const std::string& args) {
  testing_support::TempDir tmp;
  std::string cmd = std::string(CLI_PATH) + " " + args + " >" + tmp.file("out") + " 2>" + tmp.file("err");
  int status = std::system(cmd.c_str());
  return {WEXITSTATUS(status), testing_support::ReadFileBytes(tmp.file("out")),
          testing_support::ReadFileBytes(tmp.file("err"))};
}

void MakeTable(const std::string& dir) {
  px::NewTableSpec s;
  auto f = [](const char* n, px::FieldType t, int size) {
    px::Field x;
    x.name = n;
    x.type = t;
    x.size = uint8_t(size);
    return x;
  };
  s.fields = {f("Id", px::FieldType::kLong, 4), f("Day", px::FieldType::kDate, 4),
              f("Name", px::FieldType::kAlpha, 20), f("Price", px::FieldType::kNumber, 8),
              f("Ok", px::FieldType::kLogical, 1), f("Xml", px::FieldType::kMemo, 15),
              f("Pic", px::FieldType::kGraphic, 12)};
  s.key_fields = 1;
  s.sort_name = "ANSII850";
  s.sort_order = 0x11;
  s.code_page = 1252;
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "T.DB", s, &t).ok());
  px::RecordId id;
  ASSERT_TRUE(t->Insert({px::Value::Int(2), px::Value::Int(px::DayNumber(2013, 12, 31)),
                         px::Value::Bytes("S\xe3o\tPaulo"), px::Value::Float(1.5), px::Value::Int(1),
                         px::Value::Bytes("<a>\n\\</a>"), px::Value::Bytes(std::string("\x01\x00\x00\x01\x02\x00\x00\x00\xAB\xCD", 10))},
                        &id).ok());
  ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Null(), px::Value::Null(), px::Value::Null(),
                         px::Value::Int(0), px::Value::Bytes(std::string(3000, 'x')), px::Value::Null()},
                        &id).ok());
}

TEST(Cli, Info) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  Result r = RunCli("info " + dir.file("t.db"));
  ASSERT_EQ(r.code, 0) << r.err;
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
  EXPECT_EQ(r.out,
            "Id\tDay\tName\tPrice\tOk\tXml\tPic\n"
            "1\t\\N\t\\N\t\\N\tfalse\t3000\t\\N\n"
            "2\t2013-12-31\tS\xe3o\\tPaulo\t1.5\ttrue\t9\t10\n");
  r = RunCli("dump --full --utf8 " + dir.file("T.DB"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2\t2013-12-31\tS\xc3\xa3o\\tPaulo\t1.5\ttrue\t<a>\\n\\\\</a>\t01000001020000" "00abcd\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\tfalse\t" + std::string(3000, 'x') + "\t\\N\n"), std::string::npos);
}

TEST(Cli, FailuresGoToStderrWithExitCodeOne) {
  testing_support::TempDir dir;
  Result r = RunCli("info " + dir.file("NFeBase_2013.DB"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Table does not exist.\nTable: " + dir.file("NFeBase_2013.DB") + "\n");
  EXPECT_EQ(RunCli("dump").code, 1);
  EXPECT_EQ(RunCli("frobnicate x").code, 1);
}

}  // namespace
