// The safety copy of a live table: the whole family in a new folder named after the table and
// the time, never an existing folder, taken while no writer of ours is half-way, and nothing
// left behind when it fails.
#include "repair/safety_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tables/nfe.h"
#include "tests/support/child_process.h"
#include "tests/support/child_role.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Row;

const std::string kTable = "NFeBase_2013.DB";
// 14 November 2023 22:13:20 UTC.
const std::time_t kWhen = 1700000000;

void MakeLiveTable(const std::string& dir, int rows = 30) {
  std::vector<testing_support::NfeRow> r;
  for (int i = 0; i < rows; ++i)
    r.push_back(Row(1, i, 7, 735000 + i, "3513" + std::to_string(i), std::string(size_t(50 + i * 300), 'n'),
                    i % 2 ? "<aut/>" : "", std::string(size_t(i * 40), 'c')));
  testing_support::WriteNfeTable(dir, testing_support::Layout::kStandard, r);
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class SafetyCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("TZ", "UTC");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
  }
  testing_support::TempDir live, into;
};

TEST_F(SafetyCopyTest, CopiesTheWholeFamilyInAnyLetterCase) {
  MakeLiveTable(live.path());
  // Through another name: where names are compared without case (Windows), renaming a file to
  // its own name in other letters may leave the old spelling.
  fs::rename(live.file("NFeBase_2013.MB"), live.file("respelled"));
  fs::rename(live.file("respelled"), live.file("nfebase_2013.mb"));
  testing_support::WriteFileBytes(live.file("NFEBASE_2013.VAL"), "validity checks");
  testing_support::WriteFileBytes(live.file("NFeBase_2013.LCK"), "lock");
  testing_support::WriteFileBytes(live.file("Other.DB"), "another table");
  repair::SafetyCopy copy;
  px::Status s = repair::MakeSafetyCopy(live.path(), "nfebase_2013.db", into.path(), nullptr, kWhen, &copy);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(copy.folder, into.file("NFeBase_2013-20231114-221320"));
  EXPECT_EQ(Entries(into.path()), std::set<std::string>{"NFeBase_2013-20231114-221320"});
  const std::set<std::string> family{"NFeBase_2013.DB", "nfebase_2013.mb", "NFeBase_2013.PX", "NFEBASE_2013.VAL"};
  EXPECT_EQ(Entries(copy.folder), family) << "the engine's lock file and other tables stay out";
  EXPECT_EQ(copy.files.front(), "NFeBase_2013.DB");
  EXPECT_EQ(std::set<std::string>(copy.files.begin(), copy.files.end()), family);
  uint64_t total = 0;
  for (const std::string& n : family) {
    const std::string original = testing_support::ReadFileBytes(live.file(n));
    EXPECT_EQ(testing_support::ReadFileBytes(copy.folder + "/" + n), original) << n;
    total += original.size();
  }
  EXPECT_EQ(copy.bytes, total);
  EXPECT_EQ(testing_support::CheckTableFamily(copy.folder, kTable), "");
  EXPECT_EQ(testing_support::TableContentLines(copy.folder, kTable), testing_support::TableContentLines(live.path(), kTable));
}

// A live table that a stop left with a stamps note beside it (an insert stopped at each of its
// writes): the copy is a family whole by itself, without the note, whose change stamps keep the
// offset the family had; the advance is finished in the live table first, as the run's first
// write would, so that the copy equals the live family byte for byte.
TEST_F(SafetyCopyTest, WhatAStopLeftBesideTheTableIsFinishedBeforeTheCopy) {
  MakeLiveTable(live.path());
  const std::string db0 = testing_support::ReadFileBytes(live.file("NFeBase_2013.DB"));
  const std::string px0 = testing_support::ReadFileBytes(live.file("NFeBase_2013.PX"));
  const int offset = uint8_t(db0[0x2D]) - uint8_t(px0[0x2C]);
  int noted = 0;
  for (long budget = 0; budget < 200; ++budget) {
    testing_support::TempDir dir, to;
    for (const auto& e : fs::directory_iterator(live.path()))
      testing_support::WriteFileBytes(dir.file(e.path().filename().string()), testing_support::ReadFileBytes(e.path().string()));
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(dir.path(), kTable, px::OpenMode::kWrite, &t).ok());
      px::SetWriteBudgetForTesting(budget);
      px::Row row(t->fields().size());
      row[0] = px::Value::Int(1), row[1] = px::Value::Int(9000), row[2] = px::Value::Int(7), row[3] = px::Value::Int(735500);
      px::RecordId id;
      const bool done = t->Insert(row, &id).ok();
      t.reset();
      px::SetWriteBudgetForTesting(-1);
      if (done) break;
    }
    const std::string note = px::Table::StampNotePathFor(dir.file(kTable));
    if (!px::FileExists(note)) continue;
    ++noted;
    const std::string at = "stopped at write " + std::to_string(budget);
    repair::SafetyCopy copy;
    px::Status s = repair::MakeSafetyCopy(dir.path(), kTable, to.path(), nullptr, kWhen, &copy);
    ASSERT_TRUE(s.ok()) << at << ": " << s.text();
    EXPECT_FALSE(px::FileExists(note)) << at << ": the advance was not finished in the live table";
    for (const std::string& n : Entries(copy.folder)) {
      EXPECT_EQ(n.find(".stamps"), std::string::npos) << at << ": " << n;
      EXPECT_EQ(testing_support::ReadFileBytes(copy.folder + "/" + n), testing_support::ReadFileBytes(dir.file(n))) << at << ": " << n;
    }
    const std::string db = testing_support::ReadFileBytes(copy.folder + "/NFeBase_2013.DB");
    const std::string px = testing_support::ReadFileBytes(copy.folder + "/NFeBase_2013.PX");
    EXPECT_EQ(uint8_t(db[0x2D]) - uint8_t(px[0x2C]), offset) << at << ": the copy's stamps moved apart";
    EXPECT_EQ(testing_support::CheckTableFamily(copy.folder, kTable, /*after_stop=*/true), "") << at;
  }
  EXPECT_GT(noted, 0);
}

TEST_F(SafetyCopyTest, NeverWritesIntoAFolderThatExists) {
  MakeLiveTable(live.path(), 3);
  const std::string first = into.file("NFeBase_2013-20231114-221320");
  fs::create_directory(first + "-3");
  testing_support::WriteFileBytes(first + "-3/NFeBase_2013.DB", "someone else's");
  std::vector<std::string> folders;
  for (int i = 0; i < 3; ++i) {
    repair::SafetyCopy copy;
    px::Status s = repair::MakeSafetyCopy(live.path(), kTable, into.path(), nullptr, kWhen, &copy);
    ASSERT_TRUE(s.ok()) << s.text();
    folders.push_back(copy.folder);
  }
  EXPECT_EQ(folders, (std::vector<std::string>{first, first + "-2", first + "-4"}));
  EXPECT_EQ(testing_support::ReadFileBytes(first + "-3/NFeBase_2013.DB"), "someone else's");
  EXPECT_EQ(Entries(first + "-3").size(), 1u);
}

// A safety copy in a child process (args: the live folder, the folder for the copy) under the
// test's limits: prints the result's text, exits 0 when the copy was made.
TEST_CHILD_ROLE(MakeOneSafetyCopy) {
  repair::SafetyCopy copy;
  px::Status s = repair::MakeSafetyCopy(args.at(0), kTable, args.at(1), nullptr, kWhen, &copy);
  std::printf("%s", s.text().c_str());
  return s.ok() ? 0 : 1;
}

TEST_F(SafetyCopyTest, AFailureNamesTheFolderAndLeavesNothing) {
  MakeLiveTable(live.path());
  testing_support::WriteFileBytes(into.file("plain.txt"), "x");
  testing_support::TempDir no_memo;
  MakeLiveTable(no_memo.path(), 2);
  fs::remove(no_memo.file("NFeBase_2013.MB"));
  const uint64_t mb_size = fs::file_size(live.file("NFeBase_2013.MB"));
  struct Case {
    const char* what;
    std::string live_dir, into_dir;
    uint64_t file_limit;  // RLIMIT_FSIZE for the copy, 0 for none
    std::string line;     // expected in the error
  } cases[] = {
      {"missing folder", live.path(), into.file("missing"), 0, "Invalid directory."},
      {"a file, not a folder", live.path(), into.file("plain.txt"), 0, "The path is not a directory."},
      {"no live table", into.path(), into.path(), 0, "Table does not exist."},
      {"no memo file", no_memo.path(), into.path(), 0, "BLOB file is missing."},
      {"disk full while copying the memo file", live.path(), into.path(), mb_size / 2, "Insufficient disk space."},
  };
  bool limited_case_left = false;
  for (const Case& c : cases) {
    if (c.file_limit && !testing_support::FileSizeLimitUsable()) {
      limited_case_left = true;
      continue;
    }
    const std::set<std::string> before = Entries(into.path());
    testing_support::ChildLimits limits;
    limits.file_size = c.file_limit;
    testing_support::ChildResult r = testing_support::RunRole("MakeOneSafetyCopy", {c.live_dir, c.into_dir}, limits);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find("The safety copy could not be made in " + c.into_dir + "."), std::string::npos)
        << c.what << ": " << r.out;
    EXPECT_EQ(Entries(into.path()), before) << c.what << ": an incomplete copy is removed";
  }
  EXPECT_EQ(testing_support::CheckTableFamily(live.path(), kTable), "");
  if (limited_case_left)
    GTEST_SKIP() << "the other cases passed; the disk-full case needs a file-size limit on the child (RLIMIT_FSIZE)";
}

// A safety copy that ends its process at its n-th step as a kill would (args: the live folder,
// the folder for the copy, n); exits 0 when the copy was made before that step.
int steps_left = 0;
TEST_CHILD_ROLE(SafetyCopyStoppedAtStep) {
  steps_left = std::stoi(args.at(2));
  px::SetStopPointForTesting([](const std::string&) {
    if (--steps_left == 0) std::_Exit(3);
  });
  repair::SafetyCopy copy;
  px::Status s = repair::MakeSafetyCopy(args.at(0), kTable, args.at(1), nullptr, kWhen, &copy);
  std::printf("%s", s.text().c_str());
  return s.ok() ? 0 : 1;
}

// A copy stopped at any of its steps leaves no folder under a copy's name: only the one whose
// name says it is incomplete. Let through, the copy is whole under its own name.
TEST_F(SafetyCopyTest, ACopyStoppedAtAnyStepNeverLooksComplete) {
  MakeLiveTable(live.path());
  const std::string name = "NFeBase_2013-20231114-221320";
  int stops = 0;
  for (int step = 1; step < 20; ++step) {
    testing_support::TempDir copies;
    const testing_support::ChildResult r =
        testing_support::RunRole("SafetyCopyStoppedAtStep", {live.path(), copies.path(), std::to_string(step)});
    if (r.exit_code == 0) {
      EXPECT_EQ(Entries(copies.path()), std::set<std::string>{name});
      for (const char* n : {"NFeBase_2013.DB", "NFeBase_2013.MB", "NFeBase_2013.PX"})
        EXPECT_TRUE(testing_support::ReadFileBytes(copies.file(name) + "/" + n) == testing_support::ReadFileBytes(live.file(n)))
            << n;
      EXPECT_EQ(testing_support::CheckTableFamily(copies.file(name), kTable), "");
      break;
    }
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    ++stops;
    for (const std::string& e : Entries(copies.path()))
      EXPECT_EQ(e, name + "-incomplete") << "stopped at step " << step;
  }
  EXPECT_GE(stops, 4) << "a stop before each of the three files and before the copy is named";
  EXPECT_EQ(testing_support::CheckTableFamily(live.path(), kTable), "");
}

// The writer beside the copies (args: the live folder): says 'R' once the table is open, then
// inserts 600 rows.
TEST_CHILD_ROLE(KeepInserting) {
  std::unique_ptr<px::Table> t;
  if (!px::Table::Open(args.at(0), kTable, px::OpenMode::kWrite, &t).ok()) return 1;
  test.Send('R');
  for (int i = 0; i < 600; ++i) {
    px::Row row(t->fields().size());
    row[0] = px::Value::Int(2);
    row[1] = px::Value::Int(i);
    row[2] = px::Value::Int(9);
    row[3] = px::Value::Int(735000);
    row[5] = px::Value::Bytes(std::string(size_t(100 + (i * 733) % 6000), 'w'));
    px::RecordId id;
    if (!t->Insert(row, &id).ok()) return 2;
  }
  return 0;
}

// Copies taken while another process keeps inserting are each a sound table: the copy holds the
// table lock, so no insert is half-way through while the files are copied.
TEST_F(SafetyCopyTest, CopiesTakenDuringWritesAreWholeTables) {
  MakeLiveTable(live.path(), 5);
  testing_support::RoleProcess writer("KeepInserting", {live.path()});
  ASSERT_EQ(writer.channel().Receive(), 'R');
  size_t last_rows = 0;
  int copies = 0;
  for (; copies < 12; ++copies) {
    repair::SafetyCopy copy;
    px::Status s = repair::MakeSafetyCopy(live.path(), kTable, into.path(), nullptr, kWhen, &copy);
    ASSERT_TRUE(s.ok()) << s.text();
    ASSERT_EQ(testing_support::CheckTableFamily(copy.folder, kTable), "") << "copy " << copies;
    const size_t rows = testing_support::TableContentLines(copy.folder, kTable).size();
    EXPECT_GE(rows, last_rows);
    last_rows = rows;
  }
  const testing_support::ChildResult r = writer.Wait();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing_support::TableContentLines(live.path(), kTable).size(), 605u);
}

}  // namespace
