// corrigexml-cli run --safety-copy DIR: the live table as it was before the run lands in a new
// folder under DIR that the summary names; a copy that fails stops the run before it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/child_process.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Row;

// The table's name as the family check takes it; the file reads elsewhere in this suite build
// names from the stem "NFeBase_2013" and an extension.
const std::string kTable = "NFeBase_2013.DB";

class CliSafetyCopy : public ::testing::Test {
 protected:
  // Sets up a backup of 40 rows whose first memo grows by 211 bytes a row, from 400 to 8629 bytes.
  // The live table keeps only the rows where i % 3 is not 0, so 26 rows with empty memos. A run
  // therefore has rows to insert and memos to fill.
  void SetUp() override {
    std::vector<testing_support::NfeRow> b, l;
    for (int i = 0; i < 40; ++i) {
      b.push_back(Row(1, i, 3, 735000 + i, "3513" + std::to_string(i), std::string(size_t(400 + i * 211), 'x'), "<aut/>"));
      if (i % 3) l.push_back(Row(1, i, 3, 735000 + i, "live" + std::to_string(i), "", ""));
    }
    testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, b);
    testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, l);
    // The live family's bytes are taken once, before any run, so the copy and LiveUnchanged both
    // compare against the table as it was.
    for (const char* ext : {".DB", ".MB", ".PX"}) before[ext] = testing_support::ReadFileBytes(base.file("NFeBase_2013") + ext);
  }
  // Builds the command every case shares; the options in extra are appended after it.
  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> a{"run", "--backup", backup.path(), "--base", base.path()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // True only when all three of .DB, .MB and .PX still match their bytes from SetUp.
  bool LiveUnchanged() {
    for (const auto& [ext, bytes] : before)
      if (testing_support::ReadFileBytes(base.file("NFeBase_2013") + ext) != bytes) return false;
    return true;
  }
  // copies starts empty; each case checks that it holds exactly one folder or stays empty.
  testing_support::TempDir backup, base, copies;
  std::map<std::string, std::string> before;
};

TEST_F(CliSafetyCopy, TheSummaryNamesTheFolderThatHoldsTheTableAsItWas) {
  testing_support::ChildResult r = testing_support::RunCliArgs(Args({"--safety-copy", copies.path()}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(copies.path())) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  const std::string folder = folders[0].generic_string();
  // rfind with position 0 only matches at the start, so this checks that the folder name begins
  // with the stem and a dash.
  EXPECT_EQ(folders[0].filename().string().rfind("NFeBase_2013-", 0), 0u) << folder;
  EXPECT_NE(r.out.find("Safety copy: " + folder + " (3 files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Procedimento concluido\n"), std::string::npos);
  for (const auto& [ext, bytes] : before)
    EXPECT_EQ(testing_support::ReadFileBytes(folder + "/NFeBase_2013" + ext), bytes) << ext;
  // The run has to have changed the live table, or matching the copy against the old bytes would
  // prove nothing.
  EXPECT_FALSE(LiveUnchanged()) << "the run wrote the live table";
  EXPECT_EQ(testing_support::CheckTableFamily(base.path(), kTable), "");
}

TEST_F(CliSafetyCopy, ADryRunMakesNoCopy) {
  testing_support::ChildResult r = testing_support::RunCliArgs(Args({"--dry-run", "--safety-copy", copies.path()}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(copies.path()));
  EXPECT_EQ(r.out.find("Safety copy"), std::string::npos) << r.out;
  EXPECT_TRUE(LiveUnchanged());
}

TEST_F(CliSafetyCopy, AFailedCopyStopsTheRunBeforeAnythingIsWritten) {
  // Half the .DB's size is used as the file-size limit, so copying that file fails part-way.
  const uint64_t db_size = fs::file_size(base.file("NFeBase_2013.DB"));
  struct Case {
    const char* what;
    std::string dir;
    uint64_t file_limit;
    std::string line;
  } cases[] = {
      {"missing folder", copies.file("missing"), 0, "Invalid directory."},
      {"disk full", copies.path(), db_size / 2, "Insufficient disk space."},
  };
  bool limited_case_left = false;
  for (const Case& c : cases) {
    // When the child cannot get a file-size limit, the limited case is only noted, so the other
    // case and the check of the bare option still run.
    if (c.file_limit && !testing_support::FileSizeLimitUsable()) {
      limited_case_left = true;
      continue;
    }
    testing_support::ChildLimits limits;
    limits.file_size = c.file_limit;
    limits.child_ignores_file_size_signal = false;  // the CLI ignores it itself
    testing_support::ChildResult r = testing_support::RunCliArgs(Args({"--safety-copy", c.dir}), limits);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("The safety copy could not be made in " + c.dir + ".\nThe run did not start.\n"),
              std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_TRUE(LiveUnchanged()) << c.what;
    // A copy that fails must leave no partial folder behind in copies.
    EXPECT_TRUE(fs::is_empty(copies.path())) << c.what;
  }
  EXPECT_EQ(testing_support::RunCliArgs(Args({"--safety-copy"})).exit_code, 1) << "the option needs a folder";
  // The skip comes last, after every check that could still run.
  if (limited_case_left) GTEST_SKIP() << "the disk-full case needs a file-size limit on the child (RLIMIT_FSIZE)";
}

}  // namespace
