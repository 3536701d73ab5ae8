// corrigexml-cli rebuild --structure-from: a live table whose header is damaged is rebuilt with
// the backup's structure when what survives agrees with it, and refused, changing nothing, when
// it does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "engine/format/coding.h"
#include "engine/table/table.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_runs.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Layout;
using testing_support::NfeRow;
using testing_support::TempDir;

// Opens the live table with the engine and returns its header size. It returns 0 when the open
// fails; the EXPECT records that failure, and the callers stop on the 0.
uint16_t HeaderSize(const std::string& dir) {
  std::unique_ptr<px::Table> t;
  EXPECT_TRUE(px::Table::Open(dir, "NFeBase_2013.DB", px::OpenMode::kRead, &t).ok());
  return t ? t->header().header_size : 0;
}

// Replaces bytes.size() bytes in place from offset at and writes the whole file back; its length
// stays the same when the range lies inside the file.
void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  std::string s = testing_support::ReadFileBytes(path);
  s.replace(at, bytes.size(), bytes);
  testing_support::WriteFileBytes(path, s);
}

// Maps each regular file in dir to its bytes. Comparing two of these maps catches a changed file
// as well as a file added or removed.
std::map<std::string, std::string> FamilyBytes(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = testing_support::ReadFileBytes(e.path().string());
  return files;
}

// Compares the rows in order, so a rebuild that reorders them fails. Only the note number, branch,
// key and the three memos are checked.
void ExpectSameRows(const std::vector<NfeRow>& got, const std::vector<NfeRow>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].num_nota, want[i].num_nota) << i;
    EXPECT_EQ(got[i].filial, want[i].filial) << i;
    EXPECT_EQ(got[i].chave, want[i].chave) << i;
    EXPECT_EQ(got[i].xml_nfe, want[i].xml_nfe) << i;
    EXPECT_EQ(got[i].xml_aut, want[i].xml_aut) << i;
    EXPECT_EQ(got[i].xml_canc, want[i].xml_canc) << i;
  }
}

// The demo's live table (2,000 backup rows, some missing from it, some of its texts lost).
TEST(CliStructureFrom, ZeroedHeaderRebuiltFromTheBackups) {
  TempDir demo;
  auto made = testing_support::RunCliArgs({"demo", demo.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The demo's backup and base are plain subfolders; this local type gives them the same path()
  // and file() calls the other helpers use.
  struct Dir {
    std::string root;
    std::string path() const { return root; }
    std::string file(const std::string& n) const { return root + "/" + n; }
  } backup{demo.file("backup")}, base{demo.file("base")};
  const std::string db = base.file("NFeBase_2013.DB");
  const std::vector<NfeRow> before = testing_support::ReadNfeTable(base.path());
  ASSERT_GT(before.size(), 1000u);
  // pxlib reads the live table's blocks while its header is still whole.
  std::vector<std::string> pxlib_before;
  if (testing_support::kPxlibBuilt) {
    ASSERT_EQ(testing_support::ReadWithPxlib(db, &pxlib_before), "");
    EXPECT_EQ(pxlib_before.size(), before.size());
  }
  const uint16_t header_size = HeaderSize(base.path());
  ASSERT_GT(header_size, 0);
  // Every header byte is zeroed, so nothing of the structure can be read from the live table
  // itself.
  Overwrite(db, 0, std::string(header_size, '\0'));
  const std::string damaged_bytes = testing_support::ReadFileBytes(db);

  // With no structure to borrow, rebuild must refuse and name the command that borrows one.
  auto r = testing_support::RunCliArgs({"rebuild", db});
  EXPECT_EQ(r.exit_code, 1) << "a header that does not read is refused without a structure to borrow\n" << r.out;
  EXPECT_NE(r.err.find("corrigexml-cli rebuild --structure-from BACKUP.DB " + db), std::string::npos)
      << "the refusal names the way to borrow the backup's structure\n" << r.err;

  r = testing_support::RunCliArgs({"rebuild", "--structure-from", backup.file("NFeBase_2013.DB"), db});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The table's header does not read; the structure comes from the backup's header.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blocks that are not blank read as blocks of 4096 bytes with records of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Records recovered: " + std::to_string(before.size()) + "\n"), std::string::npos) << r.out;
  ExpectSameRows(testing_support::ReadNfeTable(base.path()), before);
  if (testing_support::kPxlibBuilt) {
    std::vector<std::string> pxlib_after;
    // The rebuilt .PX is passed to pxlib as well, so it reads the new family rather than the .DB
    // alone.
    ASSERT_EQ(testing_support::ReadWithPxlib(db, &pxlib_after, base.file("NFeBase_2013.PX")), "");
    EXPECT_EQ(pxlib_after, pxlib_before);
  }
  auto check = testing_support::RunCliArgs({"check", db});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // The damaged file lies byte for byte in the folder the output names.
  const std::string moved = "The original family, byte for byte as it was: ";
  const size_t at = r.out.find(moved);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The folder is the rest of that output line after the prefix, up to its newline.
  const std::string folder = r.out.substr(at + moved.size(), r.out.find('\n', at) - at - moved.size());
  EXPECT_TRUE(testing_support::ReadFileBytes(folder + "/NFeBase_2013.DB") == damaged_bytes) << folder;
  // Any name in the base folder that holds "-borrowed-" is a work folder left behind.
  for (const auto& e : fs::directory_iterator(base.path()))
    EXPECT_EQ(e.path().filename().string().find("-borrowed-"), std::string::npos) << "work folders are removed";
}

// Backups that do not describe the live table, each against a live table damaged in one way.
TEST(CliStructureFrom, RefusesABackupOfAnotherTable) {
  std::mt19937 rng(22);
  const std::vector<NfeRow> docs = testing_support::MakeDocuments(rng, 60, 2000);
  struct Case {
    const char* name;
    Layout backup_layout;
    size_t zero_from, zero_to;          // the live header's bytes zeroed
    std::string record_size_word;       // written at offset 0 after zeroing ("" to leave it)
    std::string difference;
  } cases[] = {
      {"header reads, fields differ", Layout::kReordered, 0, 0, "", "fields: the backup's header has"},
      {"zeroed header, a surviving record size differs", Layout::kStandard, 0, 0x800, std::string("\x34\x12", 2),
       "record size: the backup's header has"},
      {"zeroed header, records of another size in the blocks", Layout::kChave44, 0, 0x800, "",
       "blocks that are not blank read as blocks of 2048 bytes"},
      {"zeroed header, memo fields of other types", Layout::kFormattedMemo, 0, 0x800, "", "with records of 596 bytes"},
      {"zeroed header, Filial of another type", Layout::kFloatFilial, 0, 0x800, "", "with records of 820 bytes"},
      {"zeroed header, an extra column", Layout::kReordered, 0, 0x800, "", "with records of 836 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir backup, base;
    testing_support::WriteNfeTable(backup.path(), c.backup_layout, docs);
    testing_support::WriteNfeTable(base.path(), Layout::kStandard, docs);
    const std::string db = base.file("NFeBase_2013.DB");
    // Zeroing happens only when the range is not empty.
    if (c.zero_to > c.zero_from) Overwrite(db, c.zero_from, std::string(c.zero_to - c.zero_from, '\0'));
    if (!c.record_size_word.empty()) Overwrite(db, 0, c.record_size_word);
    // The family is captured after the damage and before rebuild, so a refusal has to leave these
    // exact bytes.
    const auto files = FamilyBytes(base.path());
    auto r = testing_support::RunCliArgs({"rebuild", "--structure-from", backup.file("NFeBase_2013.DB"), db});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("does not describe the table"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.difference), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    // Every file, and no new one, must match what was there before the refused rebuild.
    EXPECT_EQ(FamilyBytes(base.path()), files);
  }
}

}  // namespace
