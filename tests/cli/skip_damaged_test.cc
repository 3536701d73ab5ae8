// corrigexml-cli run on damaged tables. With --skip-damaged, from a backup copy with two
// destroyed data blocks and a memo whose value is gone: every row that can be read is restored,
// each skipped one is listed in the summary and the report, and the run exits 2. Without the
// option the run stops at the damage. A live table too damaged to open gives the engine's text
// first and, last, the line that names check and rebuild. The salvaged copy lives in the system's
// temporary folder for the run only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "engine/format/coding.h"
#include "tests/support/cli_runs.h"
#include "tables/errors.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::NfeRow;
using testing_support::TempDir;

using Key = std::tuple<int, int, int, int>;
Key KeyOf(const NfeRow& r) { return {*r.filial, *r.num_nota, *r.cod_clifor, *r.day}; }

void Patch(const std::string& path, long at, const std::string& bytes) {
  std::string s = testing_support::ReadFileBytes(path);
  s.replace(size_t(at), bytes.size(), bytes);
  testing_support::WriteFileBytes(path, s);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SkipDamaged, RestoresEveryReadableRowAndListsTheSkippedOnes) {
  TempDir backup, base, plain_base, logs;
  std::mt19937 rng(7);
  const std::vector<NfeRow> docs = testing_support::MakeDocuments(rng, 150, 3000);
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, docs);
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {});
  testing_support::WriteNfeTable(plain_base.path(), testing_support::Layout::kStandard, {});
  const std::string db = backup.file("NFeBase_2013.DB");

  // Two blocks of the chain destroyed, and one memo pointer sent past the end of the .MB.
  std::set<Key> destroyed;
  Key memo_lost;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(backup.path(), "NFeBase_2013.DB", px::OpenMode::kRead, &t).ok());
    std::vector<uint16_t> chain;
    std::vector<int> counts;
    for (uint16_t n = t->header().first_block; n != 0;) {
      px::DataBlock b;
      ASSERT_TRUE(t->ReadBlock(n, &b).ok());
      chain.push_back(n);
      counts.push_back(b.count);
      n = b.next;
    }
    ASSERT_GE(chain.size(), 6u);
    const std::vector<NfeRow> rows = testing_support::ReadNfeTable(backup.path());
    const size_t lost[] = {1, chain.size() - 2};
    size_t first = 0;
    for (size_t b = 0; b < chain.size(); ++b) {
      for (int i = 0; i < counts[b]; ++i)
        if (b == lost[0] || b == lost[1]) destroyed.insert(KeyOf(rows[first + size_t(i)]));
      first += size_t(counts[b]);
    }
    // The first record of the middle block: its XmlNFe points past the memo file.
    const uint16_t middle = chain[chain.size() / 2];
    size_t before = 0;
    for (size_t b = 0; chain[b] != middle; ++b) before += size_t(counts[b]);
    memo_lost = KeyOf(rows[before]);
    const px::Field f = t->fields()[size_t(t->FieldIndex("XmlNFe"))];  // a copy: used after the table closes
    std::string address(4, '\0');
    px::PutU32(address.data(), uint32_t(fs::file_size(backup.file("NFeBase_2013.MB")) + (1u << 20)) | 0xFFu);
    const long record = long(t->header().BlockOffset(middle)) + 6;
    const long block_size = long(t->header().block_size());
    const long lost_at[] = {long(t->header().BlockOffset(chain[lost[0]])), long(t->header().BlockOffset(chain[lost[1]]))};
    t.reset();
    Patch(db, record + f.offset + f.length - 10, address);
    for (long at : lost_at) Patch(db, at, std::string(size_t(block_size), '\0'));
  }
  const std::string damaged = testing_support::ReadFileBytes(db);

  // Without the option: the run stops at the destroyed blocks, with the engine's text, before it
  // writes a row (the chain is held against the header first).
  testing_support::CliResult plain =
      testing_support::CliProcess(testing_support::RunArgs(backup.path(), plain_base.path()), logs.path()).Wait();
  EXPECT_EQ(plain.exit_code, 4) << plain.out << plain.err;  // a damaged table's own exit code
  EXPECT_EQ(plain.FirstErrorLine(), px::EngineMessage(px::kFileCorrupt)) << plain.err;
  EXPECT_TRUE(testing_support::ReadNfeTable(plain_base.path()).empty());

  std::vector<std::string> args = testing_support::RunArgs(backup.path(), base.path());
  args.insert(args.end(), {"--skip-damaged", "--report", logs.file("report.csv")});
  const testing_support::CliResult r = testing_support::CliProcess(args, logs.path()).Wait();
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(testing_support::ReadFileBytes(db), damaged) << "the backup copy was written";

  // Every readable row restored with its memos; the one lost memo left empty in a new row.
  std::map<Key, NfeRow> live;
  for (const NfeRow& row : testing_support::ReadNfeTable(base.path())) live[KeyOf(row)] = row;
  EXPECT_EQ(live.size(), docs.size() - destroyed.size());
  for (const NfeRow& d : docs) {
    const Key k = KeyOf(d);
    if (destroyed.count(k)) {
      EXPECT_FALSE(live.count(k));
      continue;
    }
    ASSERT_TRUE(live.count(k));
    EXPECT_EQ(live[k].chave, d.chave);
    EXPECT_EQ(live[k].xml_nfe, k == memo_lost ? "" : d.xml_nfe);
    EXPECT_EQ(live[k].xml_aut, d.xml_aut);
    EXPECT_EQ(live[k].xml_canc, d.xml_canc);
  }

  // The summary and the report name both destroyed blocks and the lost memo with its key.
  EXPECT_EQ(Count(r.out, "skipped: block "), 3) << r.out;
  const std::string memo_key = std::to_string(std::get<0>(memo_lost)) + ";" + std::to_string(std::get<1>(memo_lost)) + ";" +
                               std::to_string(std::get<2>(memo_lost)) + ";";
  EXPECT_NE(r.out.find("key " + memo_key), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memo XmlNFe"), std::string::npos) << r.out;
  const std::string report = testing_support::ReadFileBytes(logs.file("report.csv"));
  EXPECT_EQ(Count(report, "\"skipped: block "), 2) << report;
  EXPECT_EQ(Count(report, ",unreadable,"), 1) << report;
  EXPECT_NE(report.find("\n" + std::to_string(std::get<0>(memo_lost)) + "," + std::to_string(std::get<1>(memo_lost)) + ","),
            std::string::npos);
}

// Points the system's temporary folder at `dir` for the runs this process starts, and back. On
// Windows that folder is GetTempPathW's (TMP first), and TMPDIR is unset as it is there.
class SystemTemporaryFolder {
 public:
  explicit SystemTemporaryFolder(const std::string& dir) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
#ifdef _WIN32
    Set("TMPDIR", std::nullopt);
    Set("TMP", dir);
    Set("TEMP", dir);
#else
    Set("TMPDIR", dir);
#endif
  }
  ~SystemTemporaryFolder() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
#endif
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The salvaged copy is made in the system's temporary folder (on Windows, where TMPDIR is not
// set and /tmp does not exist) and nothing of it is left there after the run; a temporary folder
// that does not exist stops the run before it writes, naming the folder.
TEST(SkipDamaged, WorksInTheSystemTemporaryFolderAndLeavesNothingThere) {
  TempDir backup, logs, temporary;
  std::mt19937 rng(11);
  const std::vector<NfeRow> docs = testing_support::MakeDocuments(rng, 60, 1500);
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, docs);
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(backup.path(), "NFeBase_2013.DB", px::OpenMode::kRead, &t).ok());
    px::DataBlock first;
    ASSERT_TRUE(t->ReadBlock(t->header().first_block, &first).ok());
    ASSERT_NE(first.next, 0) << "the table needs a second block";
    const long at = long(t->header().BlockOffset(first.next));
    const size_t size = t->header().block_size();
    t.reset();
    Patch(backup.file("NFeBase_2013.DB"), at, std::string(size, '\0'));
  }
  const std::vector<std::string> backup_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(backup.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();

  struct Case {
    const char* name;
    bool folder_exists;
    int exit_code;
  };
  for (const Case& c : {Case{"an existing folder", true, 2}, Case{"a folder that does not exist", false, 1}}) {
    SCOPED_TRACE(c.name);
    TempDir base;
    testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {});
    const std::string folder = c.folder_exists ? temporary.path() : temporary.file("absent");
    std::vector<std::string> args = testing_support::RunArgs(backup.path(), base.path());
    args.push_back("--skip-damaged");
    testing_support::CliResult r;
    {
      SystemTemporaryFolder here(folder);
      r = testing_support::CliProcess(args, logs.path()).Wait();
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.folder_exists) {
      EXPECT_NE(r.out.find("The backup copy is damaged"), std::string::npos) << r.out;
      EXPECT_FALSE(testing_support::ReadNfeTable(base.path()).empty());
    } else {
      EXPECT_NE(r.err.find("The run did not start."), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(fs::path(folder).filename().string()), std::string::npos) << r.err;
      EXPECT_TRUE(testing_support::ReadNfeTable(base.path()).empty());
    }
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "the run left files in the temporary folder";
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(backup.path())) after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, backup_files) << "the run left files beside the backup";
  }
}

TEST(DamagedLiveTable, TheFailureEndsWithCheckAndRebuild) {
  TempDir backup, base, logs;
  std::mt19937 rng(3);
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, testing_support::MakeDocuments(rng, 5, 500));
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {});
  Patch(base.file("NFeBase_2013.DB"), 0, std::string(0x58, '\0'));
  const testing_support::CliResult r =
      testing_support::CliProcess(testing_support::RunArgs(backup.path(), base.path()), logs.path()).Wait();
  EXPECT_EQ(r.exit_code, 4);  // a damaged table's own exit code
  const std::string message = r.Message();
  EXPECT_EQ(r.FirstErrorLine(), px::EngineMessage(px::kHeaderCorrupt)) << message;
  const std::string last = message.substr(message.find_last_of('\n', message.size() - 2) + 1);
  EXPECT_EQ(last.substr(0, last.find_last_not_of('\n') + 1), tables::kDamageHint) << message;
}

}  // namespace
