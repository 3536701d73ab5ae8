// corrigexml-cli run with directories and years that hold blanks, quotes, shell syntax, bytes
// that are not UTF-8, paths near and past the system's length limit, and symbolic links: names
// are used as they are, a live table that is a symbolic link is written through it and never
// replaced, and what cannot work gives a clear error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "tables/nfe.h"
#include "tests/support/child_process.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Row;

std::vector<testing_support::NfeRow> BackupRows() {
  std::vector<testing_support::NfeRow> rows;
  for (int i = 0; i < 8; ++i)
    rows.push_back(Row(3, i, 4, 735200 + i, "3513" + std::to_string(i), std::string(size_t(300 + i * 900), 'h'), "<aut/>"));
  return rows;
}

// Backup and live tables of `year` in `backup` and `base` (made when missing); the live table
// lacks half the rows and every memo.
void MakeTables(const std::string& backup, const std::string& base, const std::string& year) {
  fs::create_directories(backup);
  fs::create_directories(base);
  testing_support::WriteNfeTable(backup, testing_support::Layout::kStandard, BackupRows(), year);
  std::vector<testing_support::NfeRow> live;
  for (int i = 0; i < 8; i += 2) live.push_back(Row(3, i, 4, 735200 + i, "live", ""));
  testing_support::WriteNfeTable(base, testing_support::Layout::kStandard, live, year);
}

// The live table holds every backup row with its memo.
void ExpectRepaired(const std::string& base, const std::string& year, const std::string& what) {
  std::vector<testing_support::NfeRow> rows = testing_support::ReadNfeTable(base, year);
  ASSERT_EQ(rows.size(), 8u) << what;
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].xml_nfe, BackupRows()[i].xml_nfe) << what;
}

TEST(HostilePaths, NamesWithBlanksQuotesShellSyntaxAndRawBytesAreUsedAsTheyAre) {
  struct Case {
    std::string dir, year;
  } cases[] = {
      {"with spaces  and  tabs\t", "2013"},
      {"it's \"quoted\"", "20 13"},
      {"raw \xff\xfe\x80 bytes", "\xe9\xff"},
      {"$(touch pwned); `touch pwned` | & > x * ?", "2013'\";rm -rf x"},
      {"-starts-with-a-dash", ""},
      {"ends with a blank ", "2013 "},
  };
  for (const Case& c : cases) {
    testing_support::TempDir t;
    const std::string backup = t.file(c.dir + "/backup"), base = t.file(c.dir + "/base " + c.dir);
    MakeTables(backup, base, c.year);
    testing_support::ChildResult r = testing_support::RunCliArgs(
        {"run", "--backup", backup, "--base", base, "--year", c.year, "--safety-copy", t.file(c.dir)});
    ASSERT_EQ(r.exit_code, 0) << c.dir << ": " << r.err;
    EXPECT_NE(r.out.find("Safety copy: " + t.file(c.dir) + "/NFeBase_" + c.year + "-"), std::string::npos) << r.out;
    ExpectRepaired(base, c.year, c.dir);
    EXPECT_EQ(testing_support::CheckTableFamily(base, tables::NfeTableFileName(c.year)), "") << c.dir;
    EXPECT_FALSE(fs::exists(t.file("pwned")) || fs::exists("pwned") || fs::exists(t.file(c.dir + "/pwned")))
        << "no shell ever sees a name";
  }
}

TEST(HostilePaths, AYearThatNamesAnotherDirectoryFindsNoTable) {
  testing_support::TempDir t;
  MakeTables(t.file("backup"), t.file("base"), "2013");
  MakeTables(t.file("other"), t.file("other2"), "2013");
  // "NFeBase_" + "/../../other/NFeBase_2013" + ".DB" would reach the other table through these.
  fs::create_directories(t.file("backup/NFeBase_"));
  fs::create_directories(t.file("base/NFeBase_"));
  for (const std::string year : {"/../../other/NFeBase_2013", "/../../other2/NFeBase_2013"}) {
    testing_support::ChildResult r = testing_support::RunCliArgs(
        {"run", "--backup", t.file("backup"), "--base", t.file("base"), "--year", year});
    EXPECT_EQ(r.exit_code, 1) << year;
    EXPECT_EQ(r.err, "Table does not exist.\nTable: " + t.file("backup") + "/NFeBase_" + year + ".DB.\n") << year;
  }
}

// Nested folders of `total` bytes under `root` (components of at most 200 bytes).
std::string DeepPath(const std::string& root, size_t total) {
  std::string p = root;
  while (p.size() < total) {
    const size_t left = total - p.size() - 1;
    p += "/" + std::string(std::min<size_t>(200, left == 0 ? 1 : left), 'd');
  }
  return p;
}

TEST(HostilePaths, PathsNearAndPastTheLengthLimit) {
  testing_support::TempDir t;
  // A live table at 4,000 bytes of directory, its safety copy beside it.
  const std::string deep = DeepPath(t.path(), 4000);
  ASSERT_EQ(deep.size(), 4000u);
  MakeTables(t.file("backup"), deep, "2013");
  testing_support::ChildResult r = testing_support::RunCliArgs(
      {"run", "--backup", t.file("backup"), "--base", deep, "--safety-copy", deep});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectRepaired(deep, "2013", "4,000-byte directory");

  // Past the limit: the directory, and a file in a directory that is just short of it.
  const std::string too_deep = DeepPath(t.path(), PATH_MAX - 10);
  fs::create_directories(too_deep);
  struct Case {
    std::vector<std::string> args;
    std::string text;  // the error, whole
  } cases[] = {
      {{"run", "--backup", t.file("backup"), "--base", deep + "/" + std::string(200, 'x') + "/" + std::string(200, 'y')},
       "Invalid directory.\nFile name too long.\nDirectory: " + deep + "/" + std::string(200, 'x') + "/" +
           std::string(200, 'y') + ".\n"},
      {{"run", "--backup", t.file("backup"), "--base", deep, "--safety-copy", too_deep},
       "Cannot access directory.\nFile name too long.\nDirectory: " + too_deep + "/NFeBase_2013-"},
  };
  for (const Case& c : cases) {
    r = testing_support::RunCliArgs(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.text;
    EXPECT_EQ(r.err.rfind(c.text, 0), 0u) << r.err;
  }
}

TEST(HostilePaths, ALiveTableThatIsASymbolicLinkIsWrittenThroughIt) {
  testing_support::TempDir t;
  MakeTables(t.file("backup"), t.file("real"), "2013");
  fs::create_directories(t.file("base"));
  const char* const family[] = {"NFeBase_2013.DB", "NFeBase_2013.MB", "NFeBase_2013.PX"};
  for (const char* n : family) fs::create_symlink("../real/" + std::string(n), t.file("base/") + n);
  fs::create_directory_symlink(t.file("base"), t.file("linked base"));
  const std::string before = testing_support::ReadFileBytes(t.file("real/NFeBase_2013.MB"));
  testing_support::ChildResult r = testing_support::RunCliArgs(
      {"run", "--backup", t.file("backup"), "--base", t.file("linked base"), "--safety-copy", t.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* n : family) {
    EXPECT_TRUE(fs::is_symlink(t.file("base/") + n)) << n << " is still a link";
    EXPECT_EQ(fs::read_symlink(t.file("base/") + n), "../real/" + std::string(n));
  }
  EXPECT_TRUE(fs::is_symlink(t.file("linked base")));
  ExpectRepaired(t.file("real"), "2013", "through links");
  EXPECT_EQ(testing_support::CheckTableFamily(t.file("real"), "NFeBase_2013.DB"), "");
  // The safety copy holds the files the links named, as they were.
  std::string folder;
  for (const auto& e : fs::directory_iterator(t.path()))
    if (e.path().filename().string().rfind("NFeBase_2013-", 0) == 0) folder = e.path().string();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::is_symlink(folder + "/NFeBase_2013.MB"));
  EXPECT_EQ(testing_support::ReadFileBytes(folder + "/NFeBase_2013.MB"), before);
}

TEST(HostilePaths, BrokenSymbolicLinksGiveAClearError) {
  testing_support::TempDir t;
  MakeTables(t.file("backup"), t.file("base"), "2013");
  struct Case {
    const char* what;
    const char* file;
    std::string target;
    std::string text;  // expected in the error
  } cases[] = {
      {"memo file link to nothing", "NFeBase_2013.MB", "missing.MB", "File does not exist.\nFile: " + t.file("base/NFeBase_2013.MB")},
      {"table link to itself", "NFeBase_2013.DB", "NFeBase_2013.DB", "Too many levels of symbolic links"},
      {"index link to a directory", "NFeBase_2013.PX", ".", "Is a directory."},
  };
  for (const Case& c : cases) {
    testing_support::TempDir d;
    testing_support::CopyFamily(t.file("base"), "NFeBase_2013", d.path());
    fs::remove(d.file(c.file));
    fs::create_symlink(c.target, d.file(c.file));
    testing_support::ChildResult r = testing_support::RunCliArgs({"run", "--backup", t.file("backup"), "--base", d.path()});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    std::string text = c.text;
    if (text.find("File: ") != std::string::npos) text.replace(text.find(t.file("base")), t.file("base").size(), d.path());
    EXPECT_NE(r.err.find(text), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(fs::is_symlink(d.file(c.file))) << c.what;
  }
}

}  // namespace
