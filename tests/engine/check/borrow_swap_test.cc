// A rebuild with the backup's structure (a live table whose header is zeroed) stopped at every
// step of its swap, as a kill would stop it: the next open finds one whole family in place. Before
// the record is written the damaged family is there as it was, and the rebuild can be run again;
// from the record on, the open finishes the swap and the rebuilt table opens with every row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/check/structure_borrow.h"
#include "engine/port/file.h"
#include "tests/support/child_role.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Row;

const char* const kTable = "NFeBase_2013.DB";
const char* const kFamily[] = {"NFeBase_2013.DB", "NFeBase_2013.MB", "NFeBase_2013.PX"};

std::vector<std::string> Named(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(part) != std::string::npos) out.push_back(n);
  }
  return out;
}

int steps_left = 0;

// args: the live table's folder, the backup's folder, the swap step to end the process at.
TEST_CHILD_ROLE(BorrowStoppedAtSwapStep) {
  steps_left = std::stoi(args.at(2));
  px::SetStopPointForTesting([](const std::string& step) {
    if (step.rfind("swap:", 0) == 0 && --steps_left == 0) std::_Exit(3);
  });
  px::StructureComparison c;
  px::RebuildResult r;
  const px::Status s = px::RebuildWithStructureFrom(px::JoinPath(args.at(0), kTable), px::JoinPath(args.at(1), kTable),
                                                    px::RebuildOptions(), &c, &r);
  std::printf("%s", s.text().c_str());
  return s.ok() ? 0 : 1;
}

// Each row's number, access key, the length and a hash of its XmlNFe, and its XmlAutUso.
std::string Rows(const std::vector<testing_support::NfeRow>& rows) {
  std::string out;
  for (const auto& r : rows)
    out += std::to_string(*r.num_nota) + " " + r.chave + " " + std::to_string(r.xml_nfe.size()) + "/" +
           std::to_string(std::hash<std::string>{}(r.xml_nfe)) + " " + r.xml_aut + "|";
  return out;
}

TEST(BorrowSwap, AStopAtAnyStepLeavesATableThatOpens) {
  testing_support::TempDir backup, damaged;
  std::vector<testing_support::NfeRow> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back(Row(1, i, 7, 735000 + i, "3513" + std::to_string(i), std::string(size_t(50 + i * 200), 'n'),
                       i % 3 ? "<aut/>" : ""));
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, rows);
  testing_support::WriteNfeTable(damaged.path(), testing_support::Layout::kStandard, rows);
  const std::string want = Rows(testing_support::ReadNfeTable(damaged.path()));
  uint16_t header_size = 0;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(damaged.path(), kTable, px::OpenMode::kRead, &t).ok());
    header_size = t->header().header_size;
  }
  std::string db = testing_support::ReadFileBytes(damaged.file(kTable));
  db.replace(0, header_size, std::string(header_size, '\0'));
  testing_support::WriteFileBytes(damaged.file(kTable), db);

  int stops = 0;
  for (int step = 1; step < 40; ++step) {
    SCOPED_TRACE("stopped at swap step " + std::to_string(step));
    testing_support::TempDir dir;
    for (const char* n : kFamily) fs::copy_file(damaged.file(n), dir.file(n));
    const testing_support::ChildResult r =
        testing_support::RunRole("BorrowStoppedAtSwapStep", {dir.path(), backup.path(), std::to_string(step)});
    if (r.exit_code == 0) break;
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    ++stops;
    if (step == 1) {
      // Stopped before the record: the damaged family is in place as it was.
      EXPECT_TRUE(Named(dir.path(), "-damaged-").empty());
      for (const char* n : kFamily)
        EXPECT_TRUE(testing_support::ReadFileBytes(dir.file(n)) == testing_support::ReadFileBytes(damaged.file(n))) << n;
      px::StructureComparison c;
      px::RebuildResult again;
      const px::Status s = px::RebuildWithStructureFrom(dir.file(kTable), backup.file(kTable), px::RebuildOptions(), &c, &again);
      ASSERT_TRUE(s.ok()) << s.text();
    } else {
      // What `run` and `check` do first: open the table.
      EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), kTable), "");
      EXPECT_TRUE(Named(dir.path(), "-rebuild.swap").empty()) << "the swap's record is gone once it is finished";
      EXPECT_TRUE(Named(dir.path(), "-rebuilt-").empty()) << "the new family came in whole";
      const std::vector<std::string> moved = Named(dir.path(), "-damaged-");
      ASSERT_EQ(moved.size(), 1u);
      for (const char* n : kFamily)
        EXPECT_TRUE(testing_support::ReadFileBytes(dir.file(moved[0]) + "/" + n) == testing_support::ReadFileBytes(damaged.file(n)))
            << "the damaged family, byte for byte as it was: " << n;
    }
    EXPECT_EQ(Rows(testing_support::ReadNfeTable(dir.path())), want);
    EXPECT_TRUE(Named(dir.path(), "-borrowed-").empty()) << "the readable copy is gone before the swap";
  }
  // The record, the damaged family's folder, three files out, three in, the folders synced, the
  // record removed.
  EXPECT_GE(stops, 10);
}

}  // namespace
