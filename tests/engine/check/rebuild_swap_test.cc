// A rebuild in place stopped at every step of its swap (the process ends there, as a kill would):
// the next open of the table, by whatever program, finds one whole family in place, the new one
// (with the original whole in its folder) once the swap had begun, and a later rebuild runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/check/rebuild.h"
#include "engine/check/verify.h"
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

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The entries of `dir` whose names hold `part`.
std::vector<std::string> Named(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& n : Entries(dir))
    if (n.find(part) != std::string::npos) out.push_back(n);
  return out;
}

int steps_left = 0;

// A rebuild in place of the table in args[0] that ends its process at the args[1]-th step of its
// swap; exits 0 when the rebuild ended before that step.
TEST_CHILD_ROLE(RebuildStoppedAtSwapStep) {
  steps_left = std::stoi(args.at(1));
  px::SetStopPointForTesting([](const std::string& step) {
    if (step.rfind("swap:", 0) == 0 && --steps_left == 0) std::_Exit(3);
  });
  px::RebuildResult r;
  const px::Status s = px::RebuildTable(px::JoinPath(args.at(0), kTable), px::RebuildOptions(), &r);
  std::printf("%s", s.text().c_str());
  return s.ok() ? 0 : 1;
}

std::string Rows(const std::vector<testing_support::NfeRow>& rows) {
  std::string out;
  for (const auto& r : rows)
    out += std::to_string(*r.num_nota) + " " + r.chave + " " + r.xml_nfe + " " + r.xml_aut + "|";
  return out;
}

TEST(RebuildSwap, AStopAtAnyStepIsFinishedByTheNextOpen) {
  testing_support::TempDir fixture;
  std::vector<testing_support::NfeRow> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back(Row(1, i, 7, 735000 + i, "3513" + std::to_string(i), std::string(size_t(50 + i * 200), 'n'),
                       i % 3 ? "<aut/>" : ""));
  testing_support::WriteNfeTable(fixture.path(), testing_support::Layout::kStandard, rows);
  const std::string want = Rows(testing_support::ReadNfeTable(fixture.path()));
  int stops = 0;
  for (int step = 1; step < 40; ++step) {
    SCOPED_TRACE("stopped at swap step " + std::to_string(step));
    testing_support::TempDir dir;
    for (const char* n : kFamily) fs::copy_file(fixture.file(n), dir.file(n));
    const testing_support::ChildResult r = testing_support::RunRole("RebuildStoppedAtSwapStep", {dir.path(), std::to_string(step)});
    if (r.exit_code == 0) break;
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    ++stops;
    // What `run` and `check` do first: open the table. The check names the record it found
    // (its open finished the swap), and nothing else.
    const bool recorded = fs::exists(dir.file("NFeBase_2013-rebuild.swap"));
    std::vector<px::Finding> found;
    ASSERT_TRUE(px::VerifyTable(dir.file(kTable), nullptr, &found).ok());
    std::string listing;
    bool named = false;
    for (const px::Finding& f : found) {
      listing += px::FormatFinding(f) + "\n";
      named = named || (f.severity == px::Severity::kWarning && f.file == "NFeBase_2013-rebuild.swap");
    }
    EXPECT_EQ(named, recorded) << listing;
    EXPECT_EQ(found.size(), recorded ? 1u : 0u) << listing;
    EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), kTable), "");
    EXPECT_EQ(Rows(testing_support::ReadNfeTable(dir.path())), want);
    EXPECT_TRUE(Named(dir.path(), "-rebuild.swap").empty()) << "the swap's record is gone once it is finished";
    const std::vector<std::string> damaged = Named(dir.path(), "-damaged-");
    if (step == 1) {
      // Stopped before the record: nothing of the original was moved.
      EXPECT_TRUE(damaged.empty());
      for (const char* n : kFamily)
        EXPECT_TRUE(testing_support::ReadFileBytes(dir.file(n)) == testing_support::ReadFileBytes(fixture.file(n))) << n;
    } else {
      EXPECT_TRUE(Named(dir.path(), "-rebuilding-").empty()) << "the new family came in whole";
      ASSERT_EQ(damaged.size(), 1u);
      for (const char* n : kFamily)
        EXPECT_TRUE(testing_support::ReadFileBytes(dir.file(damaged[0]) + "/" + n) == testing_support::ReadFileBytes(fixture.file(n)))
            << "the original, byte for byte as it was: " << n;
    }
    px::RebuildResult again;
    const px::Status s = px::RebuildTable(dir.file(kTable), px::RebuildOptions(), &again);
    EXPECT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(Rows(testing_support::ReadNfeTable(dir.path())), want);
  }
  // The record, the original's folder, three files out, three in, the folders synced, the record
  // removed.
  EXPECT_GE(stops, 10);
}

// An open takes the byte every open of ours holds before it reads the header or asks for the
// password: a rebuild started while the open waits at the password prompt is refused, instead of
// swapping the family under it (the open would then write the moved .DB and the new .MB).
TEST(RebuildSwap, ARebuildWhileAnOpenAsksForThePasswordIsRefused) {
  testing_support::TempDir dir;
  px::NewTableSpec spec = testing_support::NfeLayout(testing_support::Layout::kStandard);
  spec.password = "segredo";
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), kTable, spec, &t).ok());
    px::Row row(t->fields().size());
    row[0] = px::Value::Int(1);
    row[1] = px::Value::Int(2);
    row[2] = px::Value::Int(3);
    row[3] = px::Value::Int(735000);
    row[5] = px::Value::Bytes("<nfe/>");
    px::RecordId id;
    ASSERT_TRUE(t->Insert(row, &id).ok());
  }
  const std::string db = testing_support::ReadFileBytes(dir.file(kTable));
  auto give = [](int attempt, bool, std::string* p) {
    *p = "segredo";
    return attempt == 0;
  };
  px::Status rebuilt;
  std::unique_ptr<px::Table> t;
  const px::Status opened = px::Table::Open(dir.path(), kTable, px::OpenMode::kWrite, &t,
                                            [&](int attempt, bool wrong, std::string* p) {
                                              if (attempt == 0) {
                                                px::RebuildOptions o;
                                                o.passwords = give;
                                                px::RebuildResult r;
                                                rebuilt = px::RebuildTable(dir.file(kTable), o, &r);
                                              }
                                              return give(attempt, wrong, p);
                                            });
  ASSERT_TRUE(opened.ok()) << opened.text();
  EXPECT_EQ(rebuilt.code(), px::kTableBusy) << rebuilt.text();
  EXPECT_TRUE(Named(dir.path(), "-damaged-").empty());
  px::FileIdentity held, named;
  ASSERT_TRUE(t->Identity(&held).ok());
  ASSERT_TRUE(px::FileIdentityAt(dir.file(kTable), &named).ok());
  EXPECT_EQ(held, named) << "the open holds the file its path names";
  EXPECT_TRUE(testing_support::ReadFileBytes(dir.file(kTable)) == db) << "the table was changed";
}

// What an open compares once it holds its byte: the file it opened and the file its path names
// now, which differ once another file was moved to that name.
TEST(RebuildSwap, TheIdentityOfAFileFollowsItNotItsName) {
  testing_support::TempDir dir;
  testing_support::WriteFileBytes(dir.file("a"), "first");
  testing_support::WriteFileBytes(dir.file("b"), "second");
  px::File f;
  ASSERT_TRUE(f.Open(dir.file("a"), false).ok());
  px::FileIdentity opened, a, b;
  ASSERT_TRUE(f.Identity(&opened).ok());
  ASSERT_TRUE(px::FileIdentityAt(dir.file("a"), &a).ok());
  ASSERT_TRUE(px::FileIdentityAt(dir.file("b"), &b).ok());
  EXPECT_EQ(opened, a);
  EXPECT_NE(opened, b);
  ASSERT_TRUE(px::MoveFile(dir.file("a"), dir.file("moved")).ok());
  ASSERT_TRUE(px::MoveFile(dir.file("b"), dir.file("a")).ok());
  ASSERT_TRUE(px::FileIdentityAt(dir.file("a"), &a).ok());
  EXPECT_NE(opened, a);
  EXPECT_EQ(a, b);
  ASSERT_TRUE(px::FileIdentityAt(dir.file("moved"), &b).ok());
  EXPECT_EQ(opened, b);
}

// The record names what it moves by length, so names with blanks and line breaks go through.
#ifdef _WIN32
const char* const kOddYear = "20 13 'x'";
#else
const char* const kOddYear = "20 13\nx";
#endif

TEST(RebuildSwap, ATableWithAnOddNameIsFinishedToo) {
  testing_support::TempDir fixture;
  testing_support::WriteNfeTable(fixture.path(), testing_support::Layout::kStandard, {Row(1, 1, 7, 735000, "a", "<a/>")},
                                 kOddYear);
  const std::string name = std::string("NFeBase_") + kOddYear;
  for (int step = 2; step < 6; ++step) {
    testing_support::TempDir dir;
    for (const char* ext : {".DB", ".MB", ".PX"}) fs::copy_file(fixture.file(name + ext), dir.file(name + ext));
    px::SetStopPointForTesting(nullptr);
    const testing_support::ChildResult r = testing_support::RunRole("RebuildStoppedAtSwapStepNamed", {dir.path(), std::to_string(step)});
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    const std::vector<testing_support::NfeRow> got = testing_support::ReadNfeTable(dir.path(), kOddYear);
    ASSERT_EQ(got.size(), 1u) << "stopped at swap step " << step;
    EXPECT_EQ(got[0].xml_nfe, "<a/>");
  }
}

TEST_CHILD_ROLE(RebuildStoppedAtSwapStepNamed) {
  steps_left = std::stoi(args.at(1));
  px::SetStopPointForTesting([](const std::string& step) {
    if (step.rfind("swap:", 0) == 0 && --steps_left == 0) std::_Exit(3);
  });
  px::RebuildResult r;
  const px::Status s = px::RebuildTable(px::JoinPath(args.at(0), std::string("NFeBase_") + kOddYear + ".DB"), px::RebuildOptions(), &r);
  std::printf("%s", s.text().c_str());
  return s.ok() ? 0 : 1;
}

}  // namespace
