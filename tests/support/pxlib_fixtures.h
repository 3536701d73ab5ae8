// Tables pxlib, the independent Paradox writer, writes for the tests to read, and pxlib's reads
// of tables the tests write. The Linux build does both at test time. The Windows build has no
// pxlib: it copies the tables the Linux program pxlib_fixtures wrote beforehand, and it leaves
// the tables it wrote, with the lines our engine reads from them, for that program to read
// through pxlib afterwards (scripts/test-windows runs it before and after the Windows suites).
#pragma once

#include <string>
#include <vector>

#include "tests/support/pxlib_writer.h"

namespace testing_support {

#ifdef _WIN32
inline constexpr bool kPxlibBuilt = false;
#else
inline constexpr bool kPxlibBuilt = true;
#endif

// One table pxlib writes: its folder in the fixture tree, its file stem, fields, key and rows,
// made by code, the same in every build.
struct PxlibFixture {
  std::string name;
  std::string stem;
  std::vector<PxField> fields;
  int key_fields = 0;
  std::vector<px::Row> rows;
};

// A keyed NFe table whose memos have lengths around every storage boundary of the memo file.
PxlibFixture KeyedNfeWithMemos();
// 500 rows of every scalar type, nulls among them, no key.
PxlibFixture UnkeyedScalars();
// The backup and live tables of a repair: 60 documents, a quarter missing from the live one,
// some memos missing, other access keys.
PxlibFixture RepairBackup();
PxlibFixture RepairLive();
// One memo per length around the memo file's 4 KiB blocks, for copies to another table.
PxlibFixture MemoCopySource();
std::vector<PxlibFixture> AllPxlibFixtures();

// Writes every fixture into dir/<name>/ with pxlib; "" or the error.
std::string WritePxlibFixtures(const std::string& dir);

// Puts the fixture's table into `dir`: written with pxlib (Linux), or copied from the fixture
// folder (Windows: CORRIGE_PXLIB_FIXTURES, else the one scripts/test-windows fills). Returns ""
// or the error; *unavailable receives why there is no table to read (no fixture folder).
std::string PlacePxlibFixture(const PxlibFixture& fixture, const std::string& dir, std::string* unavailable);

// Windows: copies the family of dir/db_name into the read-back folder (CORRIGE_PXLIB_READ_BACK,
// else the one scripts/test-windows checks), under the running test's name and `label`, with
// the lines our engine reads from the copy as ReadWithPxlib formats them; pxlib_fixtures check
// then reads the same copy through pxlib on Linux and compares. With `with_index` pxlib loads
// the .PX too. Returns "" or the error.
std::string LeavePxlibReadBack(const std::string& dir, const std::string& db_name, bool with_index,
                               const std::string& password = "", const std::string& label = "");

// Reads every table left by LeavePxlibReadBack under `dir` through pxlib and compares its lines
// with those our engine read. Prints one line per table; "" when every table reads the same.
std::string CheckPxlibReadBacks(const std::string& dir);

}  // namespace testing_support

// The fixture's table in `dir`, or the test skipped with the reason there is none.
#define ASSERT_PXLIB_FIXTURE(fixture, dir)                                                          \
  do {                                                                                              \
    std::string unavailable_;                                                                       \
    const std::string placed_ = testing_support::PlacePxlibFixture((fixture), (dir), &unavailable_); \
    if (!unavailable_.empty()) GTEST_SKIP() << unavailable_;                                        \
    ASSERT_EQ(placed_, "");                                                                         \
  } while (0)
