// corrigexml-cli run on a live table whose file system fills up during the run: a file-size
// limit on the process (RLIMIT_FSIZE, no privileges needed) and a small tmpfs mounted in a
// mount namespace of the test's own. The run stops with an error that says the disk is full and
// names the file; the table checks clean and opens; once there is room again a second run
// completes, with the result of a run that never stopped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "repair/safety_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Row;

const std::string kTable = "NFeBase_2013.DB";
const char* const kFamily[] = {"NFeBase_2013.DB", "NFeBase_2013.MB", "NFeBase_2013.PX"};

// A backup of 150 rows with about 2 MB of memos, a live table that has two thirds of the rows
// and none of the memos, and the live table as an uninterrupted run leaves it.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<testing_support::NfeRow> b, l;
    for (int i = 0; i < 150; ++i) {
      const size_t len = std::vector<size_t>{900, 2100, 9000, 30000}[size_t(i) % 4];
      b.push_back(Row(2, i, 8, 735100 + i, "3513" + std::to_string(i), std::string(len, char('a' + i % 26)),
                      "<aut i=\"" + std::to_string(i) + "\"/>", i % 5 ? "" : std::string(2500, 'k')));
      if (i % 3) l.push_back(Row(2, i, 8, 735100 + i, "live" + std::to_string(i), ""));
    }
    testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, b);
    testing_support::WriteNfeTable(fixture.path(), testing_support::Layout::kStandard, l);
    testing_support::CopyFamily(fixture.path(), "NFeBase_2013", reference.path());
    testing_support::ChildResult r = testing_support::RunCliArgs(RunArgs(reference.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expected = testing_support::TableContentLines(reference.path(), kTable);
    ASSERT_EQ(expected.size(), 150u);
    growth = fs::file_size(reference.file("NFeBase_2013.MB")) - fs::file_size(fixture.file("NFeBase_2013.MB"));
    ASSERT_GT(growth, 1000000u);
  }
  std::vector<std::string> RunArgs(const std::string& base) {
    return {"run", "--backup", backup.path(), "--base", base};
  }
  testing_support::TempDir backup, fixture, reference;
  std::vector<std::string> expected;
  uint64_t growth = 0;
};

// What the stopped run must have said and left.
// (Progress lines come first on stderr, then the error.)
void ExpectStoppedOnAFullDisk(const testing_support::ChildResult& r, const std::string& base) {
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const size_t at = r.err.find("\nInsufficient disk space.\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string error = r.err.substr(at + 1);
  EXPECT_NE(error.find("File: " + base + "/NFeBase_2013."), std::string::npos) << "names the file: " << error;
  EXPECT_EQ(error.find(" rows ("), std::string::npos) << "the error closes the output: " << error;
  EXPECT_EQ(r.out.find("Procedimento concluido"), std::string::npos);
}

TEST_F(FullDisk, AFileSizeLimitStopsTheRunAndASecondRunCompletes) {
  const uint64_t start = std::max(fs::file_size(fixture.file("NFeBase_2013.MB")), fs::file_size(fixture.file(kTable)));
  for (double share : {0.3, 0.6, 0.9}) {
    SCOPED_TRACE("room for " + std::to_string(int(share * 100)) + "% of the memo growth");
    testing_support::TempDir base;
    testing_support::CopyFamily(fixture.path(), "NFeBase_2013", base.path());
    testing_support::ChildLimits limits;
    limits.file_size = start + uint64_t(double(growth) * share);
    limits.child_ignores_file_size_signal = false;  // the CLI ignores it itself
    testing_support::ChildResult r = testing_support::RunCliArgs(RunArgs(base.path()), limits);
    ExpectStoppedOnAFullDisk(r, base.path());
    EXPECT_NE(r.err.find("The file has reached the largest size allowed to this process.\n"), std::string::npos) << r.err;
    EXPECT_EQ(testing_support::CheckTableFamily(base.path(), kTable, /*after_stop=*/true), "");
    const std::vector<std::string> partial = testing_support::TableContentLines(base.path(), kTable);
    ASSERT_FALSE(partial.empty());
    EXPECT_EQ(partial[0].rfind("error:", 0), std::string::npos) << partial[0];
    r = testing_support::RunCliArgs(RunArgs(base.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing_support::TableContentLines(base.path(), kTable), expected);
    EXPECT_EQ(testing_support::CheckTableFamily(base.path(), kTable, /*after_stop=*/true), "");
  }
}

// Writes `text` to `path` (the child reports through files outside its mount).
void Report(const std::string& path, const std::string& text) { testing_support::WriteFileBytes(path, text); }

// In a forked child: a private mount namespace (a user namespace of its own where the process
// lacks the privilege) with a tmpfs at `mount_point`. Returns "" or why it is not possible.
std::string MountTmpfs(const std::string& mount_point) {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    testing_support::WriteFileBytes("/proc/self/setgroups", "deny");
    testing_support::WriteFileBytes("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    testing_support::WriteFileBytes("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making mounts private: ") + std::strerror(errno);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=32m") != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  return "";
}

// Fills the file system of `dir` with a file `filler` until `room` bytes are left.
bool FillUntil(const std::string& dir, const std::string& filler, uint64_t room) {
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0) return false;
  const uint64_t free_bytes = uint64_t(st.f_bavail) * st.f_frsize;
  if (free_bytes <= room) return false;
  testing_support::WriteFileBytes(filler, std::string(free_bytes - room, 'f'));
  return fs::file_size(filler) == free_bytes - room;
}

TEST_F(FullDisk, AFullTmpfsStopsTheRunAndASecondRunCompletes) {
  for (double share : {0.25, 0.7}) {
    SCOPED_TRACE("room for " + std::to_string(int(share * 100)) + "% of the memo growth");
    testing_support::TempDir t;
    fs::create_directory(t.file("mnt"));
    fs::create_directory(t.file("report"));
    fs::create_directory(t.file("out"));
    const std::string mnt = t.file("mnt"), base = mnt + "/base", rep = t.file("report") + "/";
    testing_support::ChildResult child = testing_support::RunInChild([&] {
      const std::string why = MountTmpfs(mnt);
      if (!why.empty()) {
        Report(rep + "skip", why);
        return 77;
      }
      fs::create_directory(base);
      fs::create_directory(mnt + "/copies");
      testing_support::CopyFamily(fixture.path(), "NFeBase_2013", base);
      // Room for half the table: no safety copy can be made, and the run does not start.
      uint64_t family = 0;
      for (const char* n : kFamily) family += fs::file_size(base + "/" + n);
      if (!FillUntil(mnt, mnt + "/filler", family / 2)) return 3;
      testing_support::ChildResult r = testing_support::RunCliArgs({"run", "--backup", backup.path(), "--base", base,
                                                                    "--safety-copy", mnt + "/copies"});
      Report(rep + "copy_exit", std::to_string(r.exit_code));
      Report(rep + "copy_err", r.err);
      Report(rep + "copies_left", std::to_string(std::distance(fs::directory_iterator(mnt + "/copies"), {})));
      bool unchanged = true;
      for (const char* n : kFamily)
        unchanged = unchanged && testing_support::ReadFileBytes(base + "/" + n) ==
                                     testing_support::ReadFileBytes(fixture.file(n));
      Report(rep + "unchanged_after_copy", unchanged ? "yes" : "no");
      fs::remove(mnt + "/filler");
      if (!FillUntil(mnt, mnt + "/filler", uint64_t(double(growth) * share))) return 4;
      r = testing_support::RunCliArgs(RunArgs(base));
      Report(rep + "first_exit", std::to_string(r.exit_code));
      Report(rep + "first_err", r.err);
      Report(rep + "first_out", r.out);
      Report(rep + "check", testing_support::CheckTableFamily(base, kTable, /*after_stop=*/true));
      const std::vector<std::string> partial = testing_support::TableContentLines(base, kTable);
      Report(rep + "read", partial.empty() ? "no rows" : partial[0]);
      fs::remove(mnt + "/filler");
      r = testing_support::RunCliArgs(RunArgs(base));
      Report(rep + "second_exit", std::to_string(r.exit_code));
      Report(rep + "second_err", r.err);
      testing_support::CopyFamily(base, "NFeBase_2013", t.file("out"));
      // A safety copy from another file system (where an in-kernel copy may be refused).
      repair::SafetyCopy copy;
      px::Status s = repair::MakeSafetyCopy(fixture.path(), kTable, mnt + "/copies", nullptr, std::time(nullptr), &copy);
      bool same = s.ok();
      for (const char* n : kFamily)
        same = same && testing_support::ReadFileBytes(copy.folder + "/" + n) == testing_support::ReadFileBytes(fixture.file(n));
      Report(rep + "cross_copy", same ? "same" : s.text());
      return 0;
    });
    auto got = [&](const char* name) { return testing_support::ReadFileBytes(rep + name); };
    if (child.exit_code == 77) GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << got("skip") << ")";
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(got("copy_exit"), "1");
    EXPECT_EQ(got("copy_err").rfind("Insufficient disk space.\n", 0), 0u) << got("copy_err");
    EXPECT_NE(got("copy_err").find("The safety copy could not be made in " + mnt + "/copies.\nThe run did not start.\n"),
              std::string::npos)
        << got("copy_err");
    EXPECT_EQ(got("copies_left"), "0") << "the incomplete copy is removed";
    EXPECT_EQ(got("unchanged_after_copy"), "yes");
    ExpectStoppedOnAFullDisk({std::stoi(got("first_exit")), 0, got("first_out"), got("first_err")}, base);
    EXPECT_EQ(got("first_err").find("largest size allowed"), std::string::npos) << got("first_err");
    EXPECT_EQ(got("check"), "");
    EXPECT_EQ(got("read").rfind("error:", 0), std::string::npos) << got("read");
    EXPECT_EQ(got("second_exit"), "0") << got("second_err");
    EXPECT_EQ(testing_support::TableContentLines(t.file("out"), kTable), expected);
    EXPECT_EQ(got("cross_copy"), "same");
    EXPECT_EQ(testing_support::CheckTableFamily(t.file("out"), kTable, /*after_stop=*/true), "");
  }
}

}  // namespace
