// Opening tables by directory and name: letter case, companions and each kind of failure.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>

#include "engine/table/table.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Field;
using px::FieldType;

// Builds a two-field spec with a 4-byte long "Id" and a memo "Text". Because key_fields is 1, the
// table is keyed on Id. The memo field gives the table the .MB file that the tests below rename or
// remove, and the key gives it the .PX file they respell or lock down.
px::NewTableSpec MemoTable() {
  px::NewTableSpec s;
  Field a;
  a.name = "Id";
  a.type = FieldType::kLong;
  a.size = 4;
  Field m;
  m.name = "Text";
  m.type = FieldType::kMemo;
  m.size = 30;
  s.fields = {a, m};
  s.key_fields = 1;
  return s;
}

// Creates NFeBase_2013.DB in dir and inserts one record: key 1 with a 500-byte memo. The case test
// later reads that memo back through the respelled .MB, and counts key 1 through the respelled
// .PX.
void MakeTable(const std::string& dir) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Create(dir, "NFeBase_2013.DB", MemoTable(), &t);
  ASSERT_TRUE(s.ok()) << s.text();
  px::RecordId id;
  ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Bytes(std::string(500, 'x'))}, &id).ok());
}

// Each of the three family files gets a different spelling. Open, given the original mixed-case
// name, must find all three, and path(), memo_path() and index_path() must report the spellings
// that are on disk.
TEST(OpenTable, FindsFamilyFilesInAnyLetterCase) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  namespace fs = std::filesystem;
  // Through another name: where names are compared without case (Windows), renaming a file to
  // its own name in other letters may leave the old spelling.
  auto respell = [&](const std::string& from, const std::string& to) {
    fs::rename(dir.file(from), dir.file("respelled"));
    fs::rename(dir.file("respelled"), dir.file(to));
  };
  respell("NFeBase_2013.DB", "NFEBASE_2013.DB");
  respell("NFeBase_2013.MB", "nfebase_2013.mb");
  respell("NFeBase_2013.PX", "NfeBase_2013.Px");
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kWrite, &t);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(px::BaseName(t->path()), "NFEBASE_2013.DB");
  EXPECT_EQ(px::BaseName(t->memo_path()), "nfebase_2013.mb");
  EXPECT_EQ(px::BaseName(t->index_path()), "NfeBase_2013.Px");
  px::RecordId id;
  bool found = false;
  // Reading the first record, its memo (field 1) and the count of key 1 shows that the data, memo
  // and index files were actually opened, not just located by name.
  ASSERT_TRUE(t->First(&id, &found).ok());
  std::string raw, memo;
  ASSERT_TRUE(t->ReadRecord(id, &raw).ok());
  ASSERT_TRUE(t->ReadBlob(raw, 1, &memo).ok());
  EXPECT_EQ(memo, std::string(500, 'x'));
  uint64_t n = 0;
  ASSERT_TRUE(t->CountKey({px::Value::Int(1)}, &n).ok());
  EXPECT_EQ(n, 1u);
}

// Each case gives Open a directory and a name, the expected code, and a substring of the status
// text. The setup provides a file used as a directory, a 40-byte zero file too short for a header,
// and a directory holding two names that differ only in case.
TEST(OpenTable, Failures) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  testing_support::WriteFileBytes(dir.file("plain.txt"), "x");
  testing_support::WriteFileBytes(dir.file("short.db"), std::string(40, '\0'));
  std::filesystem::create_directory(dir.file("twins"));
  testing_support::WriteFileBytes(dir.file("twins/a.DB"), "1");
  testing_support::WriteFileBytes(dir.file("twins/A.db"), "2");
  // The cases cover a missing directory, a plain file used as the directory, an absent table, a
  // name with a space before the dot (another absent name), a short file, ambiguous twins, and an
  // empty directory string, which also gives kInvalidDirectory.
  struct Case {
    std::string dir, name;
    uint16_t code;
    std::string line;  // expected in the text
  } cases[] = {
      {dir.file("missing"), "NFeBase_2013.DB", px::kInvalidDirectory, "Directory: " + dir.file("missing")},
      {dir.file("plain.txt"), "NFeBase_2013.DB", px::kDirNoAccess, "The path is not a directory."},
      {dir.path(), "NFeBase_2014.DB", px::kNoSuchTable, "Table: " + dir.file("NFeBase_2014.DB")},
      {dir.path(), "NFeBase_2013 .DB", px::kNoSuchTable, "Table does not exist."},
      {dir.path(), "short.db", px::kHeaderCorrupt, "shorter than a header"},
      {dir.file("twins"), "a.db", px::kInvalidFileName, "differ only in letter case"},
      {"", "NFeBase_2013.DB", px::kInvalidDirectory, "Invalid directory."},
  };
  // Where names are compared without case (Windows), the second twin replaced the first.
  const bool twins_exist = std::distance(std::filesystem::directory_iterator(dir.file("twins")),
                                         std::filesystem::directory_iterator()) == 2;
  for (const auto& c : cases) {
    // Where only one twin survives, Open has no ambiguity to report, so only that case is skipped;
    // the rest still run.
    if (c.code == px::kInvalidFileName && !twins_exist) continue;
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Open(c.dir, c.name, px::OpenMode::kRead, &t);
    EXPECT_EQ(s.code(), c.code) << c.dir << " " << c.name << ": " << s.text();
    EXPECT_NE(s.text().find(c.line), std::string::npos) << s.text();
  }
  if (!twins_exist)
    GTEST_SKIP() << "the other cases passed; two names that differ only in letter case cannot both exist here";
}

// Removing the .MB of a table that has a memo field makes Open itself fail with kBlobFileMissing,
// even in read mode.
TEST(OpenTable, MissingMemoFileIsReported) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  std::filesystem::remove(dir.file("NFeBase_2013.MB"));
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kRead, &t);
  EXPECT_EQ(s.code(), px::kBlobFileMissing) << s.text();
}

#ifndef _WIN32
// Runs `body` in a child process without root rights (file permissions do not bind root);
// returns the child's result.
int RunUnprivileged(const std::function<int()>& body) {
  // The child drops rights only if its effective uid is root. setgid must come before setuid,
  // because after setuid a non-root process can no longer change its group. Exit 99 means dropping
  // rights failed.
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 98 means the child did not exit normally, for example it was killed by a signal. Codes 1 to 3
  // come from the body, so the caller's EXPECT_EQ(rc, 0) shows which step failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}
#endif

#ifndef _WIN32
TEST(OpenTable, ReadOnlyAndUnreadableFiles) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  // Mode 0755 lets the unprivileged child enter and list the directory, and 0444 leaves every
  // family file readable but writable by no one.
  chmod(dir.path().c_str(), 0755);
  for (const char* f : {"NFeBase_2013.DB", "NFeBase_2013.MB", "NFeBase_2013.PX"})
    chmod(dir.file(f).c_str(), 0444);
  // A write-mode open of read-only files must still succeed, but as a non-writable table whose
  // Insert is refused with kTableReadOnly. The return codes 1, 2 and 3 name the check that failed.
  int rc = RunUnprivileged([&] {
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kWrite, &t);
    if (!s.ok()) return 1;
    if (t->writable()) return 2;
    px::RecordId id;
    if (t->Insert({px::Value::Int(2), px::Value::Null()}, &id).code() != px::kTableReadOnly) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // Mode 0 removes read permission as well, so even a read-mode open must fail with
  // kPermissionDenied, and its text must carry a "Table: " line.
  chmod(dir.file("NFeBase_2013.DB").c_str(), 0);
  rc = RunUnprivileged([&] {
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kRead, &t);
    return s.code() == px::kPermissionDenied && s.text().find("Table: ") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}
#else
TEST(OpenTable, ReadOnlyAndUnreadableFiles) { GTEST_SKIP() << "needs POSIX file modes and a child process without root rights (chmod, fork, setuid)"; }
#endif

// After one byte of the .DB is set to 1, a write-mode open succeeds but yields a non-writable
// table. The refused Insert must leave the file byte for byte as it was written here.
TEST(OpenTable, WriteProtectedTableOpensReadOnly) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  std::string db = testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB"));
  db[0x38] = 1;
  testing_support::WriteFileBytes(dir.file("NFeBase_2013.DB"), db);
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kWrite, &t).ok());
  EXPECT_FALSE(t->writable());
  px::RecordId id;
  px::Status s = t->Insert({px::Value::Int(2), px::Value::Null()}, &id);
  EXPECT_EQ(s.code(), px::kTableReadOnly);
  EXPECT_EQ(testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB")), db);
}

// A one-byte .XG0 beside the table does not stop Open, but the first Insert fails with
// kIndexCorrupt and names that file. Comparing the .DB afterwards shows that nothing reached it.
TEST(OpenTable, BrokenSecondaryIndexBlocksWritesUntouched) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  testing_support::WriteFileBytes(dir.file("NFeBase_2013.XG0"), "x");
  const std::string db = testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB"));
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kWrite, &t).ok());
  px::RecordId id;
  px::Status s = t->Insert({px::Value::Int(2), px::Value::Null()}, &id);
  EXPECT_EQ(s.code(), px::kIndexCorrupt);
  EXPECT_NE(s.text().find("Index: NFeBase_2013.XG0"), std::string::npos) << s.text();
  EXPECT_EQ(testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB")), db);
}

}  // namespace

namespace {

// SetNoLocksForTesting is a process-wide switch, so it is reset right after Open to keep later
// tests unaffected. The table stays read-only after the reset, which shows the choice is made at
// Open; reads still work.
TEST(OpenTable, WithoutFileLocksTablesAreReadOnly) {
  testing_support::TempDir dir;
  MakeTable(dir.path());
  px::SetNoLocksForTesting(true);
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), "NFeBase_2013.DB", px::OpenMode::kWrite, &t);
  px::SetNoLocksForTesting(false);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_FALSE(t->writable());
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(t->First(&id, &found).ok());
  EXPECT_TRUE(found) << "reading goes on";
  s = t->Insert({px::Value::Int(2), px::Value::Null()}, &id);
  EXPECT_EQ(s.code(), px::kTableReadOnly);
  EXPECT_NE(s.text().find("no file locks"), std::string::npos) << s.text();
}

}  // namespace
