// corrigexml-cli on tables whose headers declare absurd sizes and whose memo pointers and memo
// file lead outside the file, into its header or to a value of 2 GB: each gives a clear error,
// and never a crash, a hang or an allocation beyond what the files could hold (the commands run
// under an address-space limit of 96 MB, far below a 2 GB value, which a sound run keeps within).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/format/coding.h"
#include "engine/format/memo_layout.h"
#include "engine/table/table.h"
#include "tests/support/child_process.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Row;

// The fixture's files into an existing folder, entry by entry (the C++ library of mingw-w64
// refuses a recursive copy of a directory onto one that exists).
void CopyInto(const std::string& from, const std::string& to) {
  for (const auto& e : fs::directory_iterator(from))
    fs::copy(e.path(), fs::path(to) / e.path().filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

const std::string kTable = "NFeBase_2013.DB";
// Far below the 2 GB a memo length may claim, far above what the command needs for these tables.
constexpr uint64_t kAddressSpace = 96ull << 20;

// Where the first record's XmlNFe descriptor (pointer, length, modification number) lies in
// the .DB, and the .MB offset of its value.
struct Places {
  long descriptor = 0;
  long allocation = 0;
};

Places Locate(const std::string& dir) {
  std::unique_ptr<px::Table> t;
  EXPECT_TRUE(px::Table::Open(dir, kTable, px::OpenMode::kRead, &t).ok());
  const px::Field& f = t->fields()[size_t(t->FieldIndex("XmlNFe"))];
  Places p;
  p.descriptor = long(t->header().BlockOffset(t->header().first_block)) + 6 + f.offset + f.length - 10;
  const std::string db = testing_support::ReadFileBytes(t->path());
  p.allocation = long(px::GetU32(db.data() + p.descriptor) & 0xFFFFFF00u);
  return p;
}

enum class Anchor { kFileStart, kDescriptor, kAllocation };

struct Damage {
  const char* what;
  const char* table;  // "backup" or "base"
  const char* ext;
  Anchor anchor;
  long offset;  // from the anchor
  std::vector<uint8_t> bytes;
  std::string error;  // expected in stderr
};

class HostileTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<testing_support::NfeRow> b, l;
    for (int i = 0; i < 8; ++i) {
      b.push_back(Row(1, i, 2, 735300 + i, "3513" + std::to_string(i), std::string(size_t(i == 0 ? 9000 : 100 + i * 700), 'm'),
                      "<aut/>"));
      if (i % 2) l.push_back(Row(1, i, 2, 735300 + i, "live", ""));
    }
    fs::create_directories(fixture.file("backup"));
    fs::create_directories(fixture.file("base"));
    testing_support::WriteNfeTable(fixture.file("backup"), testing_support::Layout::kStandard, b);
    testing_support::WriteNfeTable(fixture.file("base"), testing_support::Layout::kStandard, l);
    places = Locate(fixture.file("backup"));
    ASSERT_GT(places.allocation, 0);
    testing_support::TempDir t;
    CopyInto(fixture.path(), t.path());
    ASSERT_EQ(testing_support::RunCliArgs({"run", "--backup", t.file("backup"), "--base", t.file("base")}).exit_code, 0);
    repaired = testing_support::TableContentLines(t.file("base"), kTable);
  }
  testing_support::ChildLimits Limits() {
    testing_support::ChildLimits limits;
    limits.timeout_seconds = 60;
    if (testing_support::AddressSpaceLimitUsable()) limits.address_space = kAddressSpace;
    return limits;
  }
  testing_support::TempDir fixture;
  Places places;
  std::vector<std::string> repaired;  // the live table after a run on undamaged files
};

TEST_F(HostileTables, ASoundRunFitsTheLimit) {
  testing_support::TempDir t;
  CopyInto(fixture.path(), t.path());
  testing_support::ChildResult r =
      testing_support::RunCliArgs({"run", "--backup", t.file("backup"), "--base", t.file("base")}, Limits());
  ASSERT_EQ(r.exit_code, 0) << r.err << " signal " << r.signal;
}

TEST_F(HostileTables, EachAbsurdSizeGivesAClearError) {
  const Damage cases[] = {
      {"record size 0", "base", "DB", Anchor::kFileStart, 0x00, {0x00, 0x00}, "Corrupt table/index header.\nRecord size at offset 0x00 is 0."},
      {"65,535 fields", "base", "DB", Anchor::kFileStart, 0x21, {0xFF, 0xFF}, "Field count 65535 at offset 0x21 is invalid."},
      {"block size code 0", "base", "DB", Anchor::kFileStart, 0x05, {0x00}, "Block size code 0 at offset 0x05 is outside 1 to 32."},
      {"block size code 255", "backup", "DB", Anchor::kFileStart, 0x05, {0xFF}, "Block size code 255 at offset 0x05 is outside 1 to 32."},
      {"block size code below the blocks' size", "base", "DB", Anchor::kFileStart, 0x05, {0x01},
       "Block 1 has an invalid record count"},
      {"header size beyond the file", "base", "DB", Anchor::kFileStart, 0x02, {0xFF, 0xFF}, "Header size 65535 exceeds the file length"},
      {"header size below the fixed part", "base", "DB", Anchor::kFileStart, 0x02, {0x10, 0x00}, "Header size 16 at offset 0x02 is too small."},
      {"block count beyond the file", "base", "DB", Anchor::kFileStart, 0x0C, {0xFF, 0xFF}, "The header counts 65535 blocks"},
      {"index record size 0", "base", "PX", Anchor::kFileStart, 0x00, {0x00, 0x00}, "Record size at offset 0x00 is 0."},
      {"index block size code 0", "base", "PX", Anchor::kFileStart, 0x05, {0x00}, "Block size code 0 at offset 0x05 is outside 1 to 32."},
      {"index header size beyond the file", "base", "PX", Anchor::kFileStart, 0x02, {0xFF, 0xFF}, "Header size 65535 exceeds the file length"},
      {"memo pointer past the memo file", "backup", "DB", Anchor::kDescriptor, 0, {0xFF, 0x00, 0x00, 0x7F}, "is past the end of the memo file"},
      {"memo pointer into the memo file header", "backup", "DB", Anchor::kDescriptor, 0, {0xFF, 0x00, 0x00, 0x00},
       "points into the memo file header"},
      {"memo length of 2 GB", "backup", "DB", Anchor::kDescriptor, 4, {0x00, 0x00, 0x00, 0x80}, "The record gives length 2147483648"},
      {"memo file claiming 2 GB for the value", "backup", "MB", Anchor::kAllocation, px::mb::kLengthOffset,
       {0x00, 0x00, 0x00, 0x80}, "Corrupt Memo/BLOB file."},
      {"memo allocation claiming 65,535 blocks", "backup", "MB", Anchor::kAllocation, 1, {0xFF, 0xFF}, "Corrupt Memo/BLOB file."},
      {"memo file header of another type", "backup", "MB", Anchor::kFileStart, 0, {0x02}, "Corrupt Memo/BLOB file."},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    testing_support::TempDir t;
    CopyInto(fixture.path(), t.path());
    const std::string file = t.file(std::string(d.table) + "/NFeBase_2013." + d.ext);
    std::string bytes = testing_support::ReadFileBytes(file);
    const long at = d.offset + (d.anchor == Anchor::kDescriptor   ? places.descriptor
                                : d.anchor == Anchor::kAllocation ? places.allocation
                                                                  : 0);
    ASSERT_LE(size_t(at) + d.bytes.size(), bytes.size());
    for (size_t i = 0; i < d.bytes.size(); ++i) bytes[size_t(at) + i] = char(d.bytes[i]);
    testing_support::WriteFileBytes(file, bytes);
    const std::string damaged = t.file(std::string(d.table) + "/" + kTable);
    const std::vector<std::vector<std::string>> commands = {
        {"run", "--backup", t.file("backup"), "--base", t.file("base")},
        {"dump", "--full", damaged},
        {"info", damaged},
    };
    for (const auto& args : commands) {
      testing_support::ChildResult r = testing_support::RunCliArgs(args, Limits());
      EXPECT_EQ(r.signal, 0) << args[0] << ": no crash, no hang, no allocation past the limit\n" << r.err;
      const bool header = d.anchor == Anchor::kFileStart && std::string(d.ext) == "DB";
      if (args[0] == "info" && !header) continue;                     // info reads no records or memos
      if (args[0] == "dump" && std::string(d.ext) == "PX") continue;  // dump reads the chain, not the index
      // A run that meets a damaged table has an exit code of its own.
      EXPECT_EQ(r.exit_code, args[0] == "run" ? 4 : 1) << args[0] << "\n" << r.out;
      EXPECT_NE(r.err.find(d.error), std::string::npos) << args[0] << ": " << r.err;
      // The damaged file, or for a memo pointer the memo file it leads into.
      EXPECT_NE(r.err.find(": " + t.file(std::string(d.table) + "/NFeBase_2013.")), std::string::npos)
          << args[0] << ": names the file\n" << r.err;
    }
    if (std::string(d.table) == "backup") {
      EXPECT_EQ(testing_support::CheckTableFamily(t.file("base"), kTable), "") << "the live table stays sound";
    }
  }
}

// The memo file's own free-space table pointing outside the file or into its header is a hint
// that does not decode: it is left out, the run completes and writes nowhere it points.
TEST_F(HostileTables, FreeSpaceEntriesOutsideTheMemoFileAreLeftOut) {
  const struct {
    const char* what;
    std::vector<uint8_t> entry;  // offset | kind (4), amount (2)
  } cases[] = {
      {"past the end", {0x03, 0x00, 0xF0, 0x7F, 0x05, 0x00}},
      {"into the header", {0x03, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"a sub-allocated block past the end", {0x02, 0x00, 0x00, 0x7F, 0x10, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir t;
    CopyInto(fixture.path(), t.path());
    const std::string mb = t.file("base/NFeBase_2013.MB");
    std::string bytes = testing_support::ReadFileBytes(mb);
    for (size_t i = 0; i < c.entry.size(); ++i) bytes[px::mb::kFreeTableOffset + i] = char(c.entry[i]);
    testing_support::WriteFileBytes(mb, bytes);
    testing_support::ChildResult r =
        testing_support::RunCliArgs({"run", "--backup", t.file("backup"), "--base", t.file("base")}, Limits());
    ASSERT_EQ(r.exit_code, 0) << r.err << " signal " << r.signal;
    EXPECT_EQ(testing_support::CheckTableFamily(t.file("base"), kTable), "");
    EXPECT_EQ(testing_support::TableContentLines(t.file("base"), kTable), repaired);
  }
}

}  // namespace
