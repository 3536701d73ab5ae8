// The run over a backup whose block chain is damaged, at every block size: a chain that ends
// early (a zeroed next link, a link past a block, a zeroed first block) reads without a single
// failing read, so the run must hold the chain against the header before it trusts it. Without
// the salvage the run stops before it writes anything; with it every row the file still holds
// is restored, and a block whose records decode is taken whatever its links say.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "engine/format/coding.h"
#include "engine/table/table.h"
#include "repair/damaged_backup.h"
#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::NfeRow;
using Key = std::tuple<int, int, int, int>;

Key KeyOf(const NfeRow& r) { return {*r.filial, *r.num_nota, *r.cod_clifor, *r.day}; }

enum class Damage { kNextLinkZeroed, kLinkPastABlock, kFirstBlockZeroed, kWrongBackLink };

const char* Name(Damage d) {
  switch (d) {
    case Damage::kNextLinkZeroed: return "a zeroed next link";
    case Damage::kLinkPastABlock: return "a link past a block";
    case Damage::kFirstBlockZeroed: return "the first block zeroed";
    case Damage::kWrongBackLink: return "one wrong back link";
  }
  return "";
}

struct Chain {
  std::vector<uint16_t> blocks;
  std::vector<std::vector<Key>> keys;  // the keys each block holds
  uint64_t block_size = 0;
  std::vector<uint64_t> offsets;
};

Chain ReadChain(const std::string& dir) {
  Chain c;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, tables::NfeTableFileName("2013"), px::OpenMode::kRead, &t);
  EXPECT_TRUE(s.ok()) << s.text();
  if (!s.ok()) return c;
  c.block_size = t->header().block_size();
  const int f[4] = {t->FieldIndex("Filial"), t->FieldIndex("Num_Nota"), t->FieldIndex("Cod_Clifor"),
                    t->FieldIndex("Dt_Entrada")};
  for (uint16_t n = t->header().first_block; n != 0;) {
    px::DataBlock b;
    s = t->ReadBlock(n, &b);
    EXPECT_TRUE(s.ok()) << s.text();
    if (!s.ok()) break;
    c.blocks.push_back(n);
    c.offsets.push_back(t->header().BlockOffset(n));
    c.keys.emplace_back();
    for (int i = 0; i < b.count; ++i) {
      px::Row row;
      EXPECT_TRUE(t->DecodeRow(std::string(b.record(i, t->header().record_size), t->header().record_size), false, &row).ok());
      c.keys.back().push_back({int(row[size_t(f[0])].integer), int(row[size_t(f[1])].integer),
                               int(row[size_t(f[2])].integer), int(row[size_t(f[3])].integer)});
    }
    n = b.next;
  }
  return c;
}

void Patch(const std::string& path, uint64_t at, const std::string& bytes) {
  std::string s = testing_support::ReadFileBytes(path);
  s.replace(size_t(at), bytes.size(), bytes);
  testing_support::WriteFileBytes(path, s);
}

std::string U16(uint16_t v) {
  std::string s(2, '\0');
  px::PutU16(s.data(), v);
  return s;
}

// Damages the chain; returns the keys the file no longer holds.
std::set<Key> Apply(Damage d, const std::string& db, const Chain& c) {
  const size_t k = c.blocks.size() / 2;  // a block in the middle of the chain
  switch (d) {
    case Damage::kNextLinkZeroed:
      Patch(db, c.offsets[k] + px::blk::kNext, U16(0));
      return {};
    case Damage::kLinkPastABlock:
      Patch(db, c.offsets[k] + px::blk::kNext, U16(c.blocks[k + 2]));
      return {};
    case Damage::kFirstBlockZeroed:
      Patch(db, c.offsets[0], std::string(size_t(c.block_size), '\0'));
      return {c.keys[0].begin(), c.keys[0].end()};
    case Damage::kWrongBackLink:
      Patch(db, c.offsets[k] + px::blk::kPrev, U16(999));
      return {};
  }
  return {};
}

std::set<Key> LiveKeys(const std::string& dir) {
  std::set<Key> out;
  for (const NfeRow& r : testing_support::ReadNfeTable(dir)) out.insert(KeyOf(r));
  return out;
}

TEST(DamagedBackupChain, TheRunStopsBeforeWritingOrRestoresEveryRowTheFileHolds) {
  const Damage damages[] = {Damage::kNextLinkZeroed, Damage::kLinkPastABlock, Damage::kFirstBlockZeroed,
                            Damage::kWrongBackLink};
  for (int kib : {1, 2, 4, 8, 16, 32}) {
    // Enough rows for at least five blocks at this size.
    int record_size = 0;
    for (const px::Field& f : tables::NfeTableSpec().fields) record_size += f.size;  // bytes in the record for each of these types
    const int per_block = int((kib * 1024 - px::blk::kHeader) / record_size);
    const int count = std::max(12, per_block * 5 + 3);
    std::vector<NfeRow> docs;
    for (int i = 0; i < count; ++i)
      docs.push_back(testing_support::Row(1, 1000 + i, 500 + i % 7, 735000 + i % 30, "3513" + std::to_string(i),
                                          "<NFe>" + std::to_string(i) + std::string(size_t(i % 300), 'x') + "</NFe>",
                                          "<prot>" + std::to_string(i) + "</prot>"));
    testing_support::TempDir sound;
    testing_support::WriteNfeTable(sound.path(), Layout::kStandard, docs, "2013", kib);
    const Chain chain = ReadChain(sound.path());
    ASSERT_GE(chain.blocks.size(), 5u) << kib << " KiB";
    std::set<Key> all;
    for (const NfeRow& r : docs) all.insert(KeyOf(r));

    for (Damage d : damages) {
      SCOPED_TRACE(std::to_string(kib) + " KiB blocks, " + Name(d));
      testing_support::TempDir backup, plain_base, base, work;
      testing_support::CopyFamily(sound.path(), "NFeBase_2013", backup.path());
      const std::set<Key> gone = Apply(d, backup.file("NFeBase_2013.DB"), chain);
      testing_support::WriteNfeTable(plain_base.path(), Layout::kStandard, {});
      testing_support::WriteNfeTable(base.path(), Layout::kStandard, {});

      // Without the salvage: the damage, before any row is written.
      {
        tables::NfeComponents c;
        testing_support::RecordingProgress progress;
        testing_support::RecordingBox box;
        std::string error;
        try {
          repair::RepairRun(backup.path(), plain_base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
        } catch (const std::exception& e) {
          error = tables::ErrorBoxText(e);
        }
        EXPECT_EQ(error.substr(0, error.find('\n')), px::EngineMessage(px::kFileCorrupt)) << error;
        EXPECT_TRUE(box.shown.empty());
        EXPECT_TRUE(LiveKeys(plain_base.path()).empty());
      }

      // With it: every row the file still holds, and the destroyed block named.
      repair::ReadableBackup readable;
      px::Status s = readable.Prepare(backup.path(), tables::NfeTableFileName("2013"), work.path(), nullptr);
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_TRUE(readable.salvaged());
      EXPECT_EQ(readable.skipped().size(), gone.empty() ? 0u : 1u);
      tables::NfeComponents c;
      testing_support::RecordingProgress progress;
      testing_support::RecordingBox box;
      repair::RepairRun(readable.dir(), base.path(), "2013", c.TOrigemBKP, c.TDestinoRAVELO, progress, box);
      std::set<Key> want;
      for (const Key& key : all)
        if (!gone.count(key)) want.insert(key);
      EXPECT_EQ(LiveKeys(base.path()), want);
    }
  }
}

}  // namespace
