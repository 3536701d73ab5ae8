// corrigexml-cli run on a live table that another program holds: a row locked for editing by
// another process, or the original engine's lock files in the live directory. The run stops
// with the engine's text naming the table, exit 1; what it had written before stays written,
// nothing after it is touched, the table checks clean, and once the other program lets go a
// second run completes the repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tables/nfe.h"
#include "tests/support/cli_runs.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::NfeRow;
using testing_support::Row;

const char* const kTable = "NFeBase_2013.DB";

// The live table as another program's table component has it open.
struct OtherProgram {
  explicit OtherProgram(const std::string& dir) {
    fields = tables::DeclareNfeFields(table);
    table.SetDatabaseName(dir);
    table.SetTableName(kTable);
    table.OpenTable();
  }
  tables::TTable table{"TDestinoRAVELO"};
  tables::NfeFields fields;
};

struct Case {
  const char* name;
  const char* lock_file;  // written into the live directory; null for a record lock
  int locked_row;         // the live row (0-based) another process edits; -1 for none
  const char* first_line;
  int rows_written;  // backup rows whose memos the stopped run had written
};

class LockedTable : public testing::TestWithParam<Case> {};

TEST_P(LockedTable, TheRunStopsNamingTheTableAndLeavesWhatItWroteIntact) {
  const Case& c = GetParam();
  testing_support::TempDir root;
  const std::string backup = root.file("backup"), live = root.file("live"), logs = root.file("logs");
  for (const std::string& d : {backup, live, logs}) std::filesystem::create_directory(d);
  std::vector<NfeRow> docs, old;
  for (int i = 0; i < 6; ++i) {
    docs.push_back(Row(1, 100 + i, 7, 735000, "chave" + std::to_string(i), "<NFe>" + std::to_string(i) + "</NFe>",
                       "<prot/>"));
    old.push_back(Row(1, 100 + i, 7, 735000, "chave" + std::to_string(i), ""));
  }
  testing_support::WriteNfeTable(backup, Layout::kStandard, docs);
  testing_support::WriteNfeTable(live, Layout::kStandard, old);
  const std::string before = testing_support::ReadFileBytes(live + "/" + kTable);

  std::string lock_path;
  if (c.lock_file) {
    lock_path = live + "/" + c.lock_file;
    testing_support::WriteFileBytes(lock_path, "engine");
  }
  // Record locks belong to an open file of another process: the CLI is one, this test another.
  auto holder = std::make_unique<OtherProgram>(live);
  if (c.locked_row >= 0) {
    for (int i = 0; i < c.locked_row; ++i) holder->table.GoToNextRow();
    holder->table.StartEdit();
  }

  const testing_support::CliResult r = testing_support::RunRepair(backup, live, logs);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.FirstErrorLine(), c.first_line) << r.err;
  const std::string named = c.lock_file ? lock_path : live + "/" + kTable;
  EXPECT_NE(r.Message().find(named), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Procedimento concluido"), std::string::npos) << r.out;
  if (c.lock_file) {
    EXPECT_EQ(testing_support::ReadFileBytes(live + "/" + kTable), before) << "nothing may be written";
    EXPECT_EQ(testing_support::ReadFileBytes(lock_path), "engine") << "the lock file is not touched";
  }

  holder->table.CancelRow();
  holder.reset();
  EXPECT_EQ(testing_support::CheckTableFamily(live, kTable), "");
  const std::vector<NfeRow> left = testing_support::ReadNfeTable(live);
  ASSERT_EQ(left.size(), docs.size());
  for (size_t i = 0; i < left.size(); ++i) {
    const bool written = int(i) < c.rows_written;
    EXPECT_EQ(left[i].xml_nfe, written ? docs[i].xml_nfe : "") << "row " << i;
    EXPECT_EQ(left[i].xml_aut, written ? docs[i].xml_aut : "") << "row " << i;
    EXPECT_EQ(left[i].chave, docs[i].chave) << "row " << i;
  }

  if (c.lock_file) std::filesystem::remove(lock_path);
  const testing_support::CliResult again = testing_support::RunRepair(backup, live, logs);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  const std::vector<NfeRow> done = testing_support::ReadNfeTable(live);
  ASSERT_EQ(done.size(), docs.size());
  for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i].xml_nfe, docs[i].xml_nfe) << "row " << i;
  EXPECT_EQ(testing_support::CheckTableFamily(live, kTable), "");
}

INSTANTIATE_TEST_SUITE_P(Holders, LockedTable,
                         testing::Values(Case{"FirstRowLocked", nullptr, 0, "Record locked by another user.", 0},
                                         Case{"FourthRowLocked", nullptr, 3, "Record locked by another user.", 3},
                                         Case{"LastRowLocked", nullptr, 5, "Record locked by another user.", 5},
                                         Case{"NetworkLockFile", "PDOXUSRS.LCK", -1, "Directory is busy.", 0},
                                         Case{"TableLockFile", "NFEBASE_2013.LCK", -1, "Table is busy.", 0}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
