// Record locks between processes and tables, and the original engine's lock files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <memory>

#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/messages.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::Row;

using testing_support::Message;

struct Live {
  explicit Live(const std::string& dir) {
    fields = tables::DeclareNfeFields(table);
    table.SetDatabaseName(dir);
    table.SetTableName("NFeBase_2013.DB");
    table.OpenTable();
  }
  tables::TTable table{"TDestinoRAVELO"};
  tables::NfeFields fields;
};

#ifndef _WIN32
void Send(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }
char Receive(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
}
#endif

#ifndef _WIN32
TEST(RecordLocks, AnotherProcessWaitsForTheRow) {
  testing_support::TempDir dir;
  testing_support::WriteNfeTable(dir.path(), Layout::kStandard,
                                 {Row(1, 1, 1, 735000, "a", ""), Row(1, 2, 1, 735000, "b", "")});
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 0;
    try {
      Live live(dir.path());
      live.table.StartEdit();  // row 1
      live.fields.Chave_NFe->SetTextValue(u"child");
      char c = 'L';
      (void)!write(to_parent[1], &c, 1);
      (void)!read(to_child[0], &c, 1);
      live.table.PostRow();
      c = 'D';
      (void)!write(to_parent[1], &c, 1);
      (void)!read(to_child[0], &c, 1);
    } catch (...) {
      rc = 1;
    }
    _exit(rc);
  }
  ASSERT_EQ(Receive(to_parent[0]), 'L');
  Live live(dir.path());
  EXPECT_EQ(Message([&] { live.table.StartEdit(); }),
            "Record locked by another user.\nTable: " + dir.file("NFeBase_2013.DB"));
  EXPECT_EQ(live.table.State(), tables::TDataSetState::dsBrowse);
  live.table.GoToNextRow();
  EXPECT_EQ(Message([&] { live.table.StartEdit(); }), "") << "another row is free";
  live.table.CancelRow();
  live.table.GoToFirstRow();
  // Opening and closing the file once more here does not drop the child's lock.
  { Live other(dir.path()); }
  EXPECT_NE(Message([&] { live.table.StartEdit(); }), "");
  Send(to_child[1], 'g');
  ASSERT_EQ(Receive(to_parent[0]), 'D');
  EXPECT_EQ(Message([&] { live.table.StartEdit(); }), "") << "written and released";
  EXPECT_EQ(live.fields.Chave_NFe->TextValue(), u"child") << "the edit re-reads the row";
  live.table.CancelRow();
  Send(to_child[1], 'x');
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#else
TEST(RecordLocks, AnotherProcessWaitsForTheRow) { GTEST_SKIP() << "the other process is a fork of the test, driven through pipes (fork)"; }
#endif

TEST(RecordLocks, ALockedLiveRowStopsTheRun) {
  testing_support::TempDir backup, base;
  testing_support::WriteNfeTable(backup.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", "<a/>"), Row(1, 2, 1, 735000, "b", "<b/>")});
  testing_support::WriteNfeTable(base.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", ""), Row(1, 2, 1, 735000, "b", "")});
  Live holder(base.path());
  holder.table.GoToNextRow();
  holder.table.StartEdit();  // holds row 2
  tables::NfeComponents c;
  testing_support::RecordingProgress progress;
  testing_support::RecordingBox box;
  std::string got;
  try {
    repair::RepairRun(backup.path(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
  } catch (const std::exception& e) {
    got = tables::ErrorBoxText(e);
  }
  EXPECT_EQ(got, "Record locked by another user.\nTable: " + base.file("NFeBase_2013.DB") + ".");
  EXPECT_EQ(progress.Position(), 2) << "the run stops at the locked row";
  EXPECT_EQ(testing_support::ReadNfeTable(base.path())[0].xml_nfe, "<a/>") << "rows before it stay written";
}

TEST(EngineLockFiles, ReadsGoOnWritesAreRefused) {
  struct Case { const char* file; const char* first_line; } cases[] = {
      {"PDOXUSRS.LCK", "Directory is busy."}, {"paradox.lck", "Directory is busy."}, {"NFEBASE_2013.LCK", "Table is busy."}};
  for (const auto& k : cases) {
    testing_support::TempDir dir;
    testing_support::WriteNfeTable(dir.path(), Layout::kStandard, {Row(1, 1, 1, 735000, "a", "<x/>")});
    testing_support::WriteFileBytes(dir.file(k.file), "engine");
    const std::string db = testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB"));
    Live live(dir.path());
    EXPECT_EQ(live.fields.Chave_NFe->TextValue(), u"a");
    EXPECT_EQ(live.fields.XmlNFe->Bytes(), "<x/>");
    std::string m = Message([&] { live.table.StartEdit(); });
    EXPECT_EQ(m.substr(0, m.find('\n')), k.first_line) << m;
    EXPECT_NE(m.find(k.file), std::string::npos) << m;
    EXPECT_NE(m.find("the business application must be closed on every computer first"), std::string::npos) << m;
    EXPECT_NE(Message([&] { live.table.StartInsert(); live.table.PostRow(); }), "");
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file("NFeBase_2013.DB")), db);
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file(k.file)), "engine") << "never touched";
  }
}

}  // namespace
