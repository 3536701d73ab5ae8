// corrigexml-cli run on damaged tables. With --skip-damaged, from a backup copy with two
// destroyed data blocks and a memo whose value is gone: every row that can be read is restored,
// each skipped one is listed in the summary and the report, and the run exits 2. Without the
// option the run stops at the damage. A live table too damaged to open gives the engine's text
// first and, last, the line that names check and rebuild.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "engine/coding.h"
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
  EXPECT_EQ(plain.exit_code, 1) << plain.out << plain.err;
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

TEST(DamagedLiveTable, TheFailureEndsWithCheckAndRebuild) {
  TempDir backup, base, logs;
  std::mt19937 rng(3);
  testing_support::WriteNfeTable(backup.path(), testing_support::Layout::kStandard, testing_support::MakeDocuments(rng, 5, 500));
  testing_support::WriteNfeTable(base.path(), testing_support::Layout::kStandard, {});
  Patch(base.file("NFeBase_2013.DB"), 0, std::string(0x58, '\0'));
  const testing_support::CliResult r =
      testing_support::CliProcess(testing_support::RunArgs(backup.path(), base.path()), logs.path()).Wait();
  EXPECT_EQ(r.exit_code, 1);
  const std::string message = r.Message();
  EXPECT_EQ(r.FirstErrorLine(), px::EngineMessage(px::kHeaderCorrupt)) << message;
  const std::string last = message.substr(message.find_last_of('\n', message.size() - 2) + 1);
  EXPECT_EQ(last.substr(0, last.find_last_not_of('\n') + 1), tables::kDamageHint) << message;
}

}  // namespace
