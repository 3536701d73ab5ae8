// corrigexml-cli rebuild on damaged copies of tables: NFe tables the test writes (with memos and a
// .PX) and real sample tables, each damaged in one way from a table of damage kinds. The rebuilt
// table must hold every record that was not in a destroyed block, with every memo whose value
// survived, pass the check, read the same through pxlib, and the damaged family must lie byte
// for byte in the folder the output names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "engine/check/verify.h"
#include "engine/format/coding.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table_salvage.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_runs.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A record of the intact table: its place and bytes.
struct Place {
  uint16_t block;
  int index;
  bool operator<(const Place& o) const { return block != o.block ? block < o.block : index < o.index; }
};

// The intact table, opened read only, with its chain laid out, and the family's files (the copy
// that is damaged) as paths.
struct Subject {
  std::unique_ptr<px::Table> intact;
  std::string db, mb, px;                 // paths in the copy to damage ("" when absent)
  std::vector<uint16_t> chain;            // blocks in chain order
  std::map<Place, std::string> records;   // in chain order by block list below
  std::vector<Place> order;               // chain order

  const px::FileHeader& h() const { return intact->header(); }
  long BlockOffset(uint16_t n) const { return long(h().BlockOffset(n)); }
  long RecordOffset(const Place& p) const { return BlockOffset(p.block) + 6 + long(p.index) * h().record_size; }
  // A block of the chain away from both ends where the chain has three or more.
  uint16_t MiddleBlock() const { return chain[chain.size() / 2]; }
};

// What a damage destroyed: whole blocks, and memos (record and field).
struct Loss {
  std::set<uint16_t> blocks;
  std::set<std::pair<Place, int>> memos;
};

using Damage = std::function<bool(Subject&, Loss*)>;  // false: the kind does not apply to this table

void Patch(const std::string& path, long at, const std::string& bytes) {
  std::string s = testing_support::ReadFileBytes(path);
  ASSERT_LE(size_t(at) + bytes.size(), s.size());
  s.replace(size_t(at), bytes.size(), bytes);
  testing_support::WriteFileBytes(path, s);
}

std::string U16(uint16_t v) {
  std::string s(2, '\0');
  px::PutU16(s.data(), v);
  return s;
}

// The first memo (in chain order from the middle of the table) held in the .MB.
bool FindStoredMemo(const Subject& s, Place* at, int* field) {
  const size_t start = s.order.size() / 2;
  for (size_t k = 0; k < s.order.size(); ++k) {
    const Place& p = s.order[(start + k) % s.order.size()];
    const std::string& raw = s.records.at(p);
    for (size_t i = 0; i < s.h().fields.size(); ++i) {
      const px::Field& f = s.h().fields[i];
      if (!px::IsBlobType(f.type)) continue;
      const px::BlobRef ref = px::ReadBlobRef(f, raw.data());
      if (ref.length > 0 && ref.address != 0) {
        *at = p;
        *field = int(i);
        return true;
      }
    }
  }
  return false;
}

struct Kind {
  const char* name;
  Damage damage;
};

const Kind kKinds[] = {
    {"DataBlockZeroed",
     [](Subject& s, Loss* loss) {
       if (s.chain.size() < 3) return false;
       const uint16_t b = s.MiddleBlock();
       Patch(s.db, s.BlockOffset(b), std::string(s.h().block_size(), '\0'));
       loss->blocks.insert(b);
       return true;
     }},
    {"NextLinkCut",
     [](Subject& s, Loss*) {
       if (s.chain.size() < 3) return false;
       Patch(s.db, s.BlockOffset(s.MiddleBlock()), U16(0));
       return true;
     }},
    {"PreviousLinkCut",
     [](Subject& s, Loss*) {
       if (s.chain.size() < 3) return false;
       Patch(s.db, s.BlockOffset(s.MiddleBlock()) + 2, U16(0));
       return true;
     }},
    {"BlockLinkedTwice",
     [](Subject& s, Loss*) {
       // The first block links past the second to the third, which the second links to too.
       if (s.chain.size() < 3) return false;
       Patch(s.db, s.BlockOffset(s.chain[0]), U16(s.chain[2]));
       return true;
     }},
    {"LoopBackToTheFirstBlock",
     [](Subject& s, Loss*) {
       if (s.chain.size() < 3) return false;
       Patch(s.db, s.BlockOffset(s.MiddleBlock()), U16(s.chain[0]));
       return true;
     }},
    {"HeaderCountsWrong",
     [](Subject& s, Loss*) {
       std::string c(4, '\0');
       px::PutU32(c.data(), s.h().num_records + 17);
       Patch(s.db, 0x06, c);
       Patch(s.db, 0x0A, U16(uint16_t(s.h().used_blocks + 5)));
       return true;
     }},
    {"FirstBlockWrong",
     [](Subject& s, Loss*) {
       if (s.chain.size() < 2) return false;
       Patch(s.db, 0x0E, U16(s.chain.back()));
       return true;
     }},
    {"IndexDeleted",
     [](Subject& s, Loss*) {
       if (s.px.empty()) return false;
       fs::remove(s.px);
       return true;
     }},
    {"IndexTruncated",
     [](Subject& s, Loss*) {
       // Cut inside the first entry of the first index block.
       if (s.px.empty()) return false;
       const uintmax_t hs = px::GetU16(testing_support::ReadFileBytes(s.px).data() + 2);
       if (fs::file_size(s.px) <= hs + 10) return false;
       fs::resize_file(s.px, hs + 10);
       return true;
     }},
    {"IndexGarbled",
     [](Subject& s, Loss*) {
       if (s.px.empty()) return false;
       const long hs = long(px::GetU16(testing_support::ReadFileBytes(s.px).data() + 2));
       const long size = long(fs::file_size(s.px));
       if (size <= hs) return false;
       Patch(s.px, hs, std::string(size_t(size - hs), char(0xA5)));
       return true;
     }},
    {"MemoBlockZeroed",
     [](Subject& s, Loss* loss) {
       Place at{};
       int field = 0;
       if (s.mb.empty() || !FindStoredMemo(s, &at, &field)) return false;
       const uint32_t offset = px::ReadBlobRef(s.h().fields[size_t(field)], s.records.at(at).data()).block_offset();
       Patch(s.mb, long(offset), std::string(4096, '\0'));
       // Every value that starts in that block goes with it.
       for (const auto& [p, raw] : s.records)
         for (size_t i = 0; i < s.h().fields.size(); ++i) {
           const px::Field& f = s.h().fields[i];
           if (!px::IsBlobType(f.type)) continue;
           const px::BlobRef ref = px::ReadBlobRef(f, raw.data());
           if (ref.length > 0 && ref.address != 0 && ref.block_offset() == offset) loss->memos.insert({p, int(i)});
         }
       return true;
     }},
    {"BlobPointerPastTheMemoFile",
     [](Subject& s, Loss* loss) {
       Place at{};
       int field = 0;
       if (s.mb.empty() || !FindStoredMemo(s, &at, &field)) return false;
       const px::Field& f = s.h().fields[size_t(field)];
       std::string address(4, '\0');
       px::PutU32(address.data(), uint32_t(fs::file_size(s.mb) + 64 * 4096) | 0xFFu);
       Patch(s.db, s.RecordOffset(at) + f.offset + f.length - 10, address);
       loss->memos.insert({at, field});
       return true;
     }},
};

// Tables damaged: written here, or copied from the samples.
struct Source {
  const char* name;
  bool written_here;  // by our engine (pxlib reads those; of the samples, not every one)
  std::function<bool(const std::string& dir, std::string* db_name)> make;  // false: not available
};

bool WriteNfe(const std::string& dir, testing_support::Layout layout, std::string* name) {
  std::mt19937 rng(12);
  testing_support::WriteNfeTable(dir, layout, testing_support::MakeDocuments(rng, 160, 6000));
  *name = "NFeBase_2013.DB";
  return true;
}

bool CopySample(const std::string& rel, const std::string& dir, std::string* name) {
  const fs::path p = fs::path(SAMPLES_DIR) / rel;
  if (!fs::exists(p)) return false;
  testing_support::CopyFamily(p.parent_path().string(), p.stem().string(), dir);
  *name = p.filename().string();
  return true;
}

const Source kSources[] = {
    {"NfeKeyed", true, [](const std::string& d, std::string* n) { return WriteNfe(d, testing_support::Layout::kStandard, n); }},
    {"NfeUnkeyed", true, [](const std::string& d, std::string* n) { return WriteNfe(d, testing_support::Layout::kUnkeyed, n); }},
    // Memos, a formatted memo and a graphic in the .MB, a .PX.
    {"SampleBiolife", false, [](const std::string& d, std::string* n) { return CopySample("RADStudio10.4Demos/biolife.db", d, n); }},
    // A secondary index and a .VAL beside it.
    {"SampleCustomer", false, [](const std::string& d, std::string* n) { return CopySample("RADStudio10.4Demos/customer.db", d, n); }},
    // An older level with several blocks of 4 KiB and composite indexes.
    {"SamplePay", false, [](const std::string& d, std::string* n) { return CopySample("KsmProj/pay.DB", d, n); }},
};

std::string FindCompanion(const std::string& dir, const std::string& db_name, const std::string& ext) {
  const std::string stem = fs::path(db_name).stem().string();
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (px::EqualsIgnoreCase(fs::path(n).stem().string(), stem) && px::EqualsIgnoreCase(e.path().extension().string(), ext))
      return e.path().string();
  }
  return "";
}

std::map<std::string, std::string> FolderBytes(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = testing_support::ReadFileBytes(e.path().string());
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The line after `prefix` in the output.
std::string OutputValue(const std::string& out, const std::string& prefix) {
  const size_t at = out.find(prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  return out.substr(from, out.find('\n', from) - from);
}

class RebuildDamage : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RebuildDamage, RecoversWhatSurvivedAndKeepsTheOriginal) {
  const Source& source = kSources[std::get<0>(GetParam())];
  const Kind& kind = kKinds[std::get<1>(GetParam())];
  TempDir intact_dir, live, logs;
  std::string name;
#ifdef _WIN32
  // pay.DB's rebuild takes one to two minutes a damage under Wine, where every file call is slow;
  // the Linux suite rebuilds it in every damage.
  if (std::string(source.name) == "SamplePay") GTEST_SKIP() << "the KsmProj sample is rebuilt in the Linux suite (too slow under Wine)";
#endif
  if (!source.make(intact_dir.path(), &name)) GTEST_SKIP() << "no sample folder";
  testing_support::CopyFamily(intact_dir.path(), fs::path(name).stem().string(), live.path());

  Subject s;
  ASSERT_TRUE(px::Table::Open(intact_dir.path(), name, px::OpenMode::kRead, &s.intact).ok());
  s.db = live.file(name);
  s.mb = FindCompanion(live.path(), name, ".MB");
  s.px = FindCompanion(live.path(), name, ".PX");
  for (uint16_t n = s.h().first_block; n != 0;) {
    px::DataBlock b;
    ASSERT_TRUE(s.intact->ReadBlock(n, &b).ok());
    s.chain.push_back(n);
    for (int i = 0; i < b.count; ++i) {
      s.order.push_back({n, i});
      s.records[{n, i}] = std::string(b.record(i, s.h().record_size), s.h().record_size);
    }
    n = b.next;
  }
  Loss loss;
  if (!kind.damage(s, &loss)) GTEST_SKIP() << kind.name << " does not apply to " << source.name;

  // What the rebuilt table must hold: every record outside a destroyed block, a lost memo blank.
  std::vector<std::string> expected, expected_pxlib, intact_pxlib;
  std::vector<bool> kept;
  for (const Place& p : s.order) {
    kept.push_back(!loss.blocks.count(p.block));
    if (!kept.back()) continue;
    std::string raw = s.records.at(p);
    for (const auto& [at, field] : loss.memos)
      if (!(p < at) && !(at < p)) {
        const px::Field& f = s.h().fields[size_t(field)];
        std::fill(raw.begin() + f.offset, raw.begin() + f.offset + f.length, '\0');
      }
    expected.push_back(testing_support::ExpectedStyleLine(*s.intact, raw));
  }
  const bool pxlib_reads = testing_support::ReadWithPxlib(intact_dir.file(name), &intact_pxlib).empty() &&
                           intact_pxlib.size() == kept.size();
  for (size_t i = 0; pxlib_reads && i < kept.size(); ++i)
    if (kept[i]) expected_pxlib.push_back(intact_pxlib[i]);

  // The damage is real: the check does not call the family sound (an index that differs from
  // the chain, however much, is out of date: the next write builds it again; the rest is a fault).
  std::vector<px::Finding> findings;
  ASSERT_TRUE(px::VerifyTable(s.db, nullptr, &findings).ok());
  EXPECT_NE(px::VerdictOf(findings), px::Verdict::kSound);

  // Maintained secondary indexes this engine keeps come back, rebuilt.
  std::vector<px::IndexDescription> indexes;
  ASSERT_TRUE(px::ListIndexes(*s.intact, &indexes).ok());
  std::vector<std::string> kept_indexes;
  bool has_maintained_index = false;
  for (const px::IndexDescription& d : indexes) {
    if (!d.primary && d.maintained && d.problem.empty() && !d.descending) kept_indexes.push_back(fs::path(d.x_path).filename().string());
    has_maintained_index = has_maintained_index || (!d.primary && d.maintained && d.problem.empty());
  }

  const std::map<std::string, std::string> damaged = FolderBytes(live.path());
  testing_support::CliProcess cli({"rebuild", s.db}, logs.path());
  const testing_support::CliResult r = cli.Wait();
  const bool lossy = !loss.blocks.empty() || !loss.memos.empty();
  ASSERT_EQ(r.exit_code, lossy ? 2 : 0) << r.out << r.err;
  // Each loss is named with where it was: the block, or the record, field and key of a memo.
  for (uint16_t b : loss.blocks) {
    EXPECT_NE(r.out.find("lost block: block " + std::to_string(b) + ":"), std::string::npos) << r.out;
    // The .PX, intact here, tells how many records the block held.
    const auto held = std::count_if(s.order.begin(), s.order.end(), [&](const Place& p) { return p.block == b; });
    if (!s.px.empty()) {
      EXPECT_NE(r.out.find("(the index counts " + std::to_string(held) + " records in it, the first with key "), std::string::npos)
          << r.out;
    }
    // A maintained secondary index names the key of every record the block held; without a key
    // the header's count tells how many there were.
    const std::string line = r.out.substr(r.out.find("lost block: block " + std::to_string(b) + ":"));
    const std::string lost_line = line.substr(0, line.find('\n'));
    if (s.intact->keyed() && has_maintained_index) {
      EXPECT_NE(lost_line.find("(a secondary index names " + std::to_string(held) + " records in it: keys "), std::string::npos)
          << lost_line;
      for (const Place& p : s.order) {
        if (p.block == b) {
          EXPECT_NE(lost_line.find(px::KeyText(*s.intact, s.records.at(p))), std::string::npos) << lost_line;
        }
      }
    }
    if (!s.intact->keyed()) {
      EXPECT_NE(lost_line.find(" were found: " + std::to_string(held) + " were in it)"), std::string::npos) << lost_line;
    }
  }
  for (const auto& [at, field] : loss.memos) {
    std::string line = "lost memo: block " + std::to_string(at.block) + ", record " + std::to_string(at.index + 1) +
                       ", field " + s.h().fields[size_t(field)].name;
    if (s.intact->keyed()) line += ", key " + px::KeyText(*s.intact, s.records.at(at));
    EXPECT_NE(r.out.find(line + ": "), std::string::npos) << line << "\n" << r.out;
  }

  // The original, byte for byte, in the folder the output names; nothing else left beside the new family.
  const std::string folder = OutputValue(r.out, "The original family, byte for byte as it was: ");
  ASSERT_FALSE(folder.empty()) << r.out;
  EXPECT_EQ(FolderBytes(folder), damaged);
  // Compared as paths: the folder's name from the output, the entry's joined by the system's
  // own separator.
  for (const auto& e : fs::directory_iterator(live.path()))
    EXPECT_TRUE(e.is_regular_file() || e.path() == fs::path(folder)) << e.path();

  for (const std::string& x : kept_indexes) {
    EXPECT_TRUE(fs::exists(live.file(x))) << x;
    EXPECT_NE(r.out.find("index rebuilt: "), std::string::npos) << r.out;
  }

  // Sound, with every record that survived, the same header facts, and the same rows for pxlib.
  EXPECT_EQ(testing_support::CheckTableFamily(live.path(), name), "");
  EXPECT_EQ(Sorted(testing_support::TableContentLines(live.path(), name)), Sorted(expected)) << r.out;
  std::unique_ptr<px::Table> rebuilt;
  ASSERT_TRUE(px::Table::Open(live.path(), name, px::OpenMode::kRead, &rebuilt).ok());
  const px::FileHeader &a = s.h(), &b = rebuilt->header();
  EXPECT_EQ(b.file_version, a.file_version);
  EXPECT_EQ(b.block_kib, a.block_kib);
  EXPECT_EQ(b.code_page, a.code_page);
  EXPECT_EQ(b.sort_name, a.sort_name);
  EXPECT_EQ(b.sort_order, a.sort_order);
  EXPECT_EQ(b.key_fields, a.key_fields);
  EXPECT_EQ(b.password_checksum, a.password_checksum);
  EXPECT_GE(b.auto_increment, a.auto_increment);
  ASSERT_EQ(b.fields.size(), a.fields.size());
  for (size_t i = 0; i < a.fields.size(); ++i) {
    EXPECT_EQ(b.fields[i].name, a.fields[i].name);
    EXPECT_EQ(int(b.fields[i].type), int(a.fields[i].type));
    EXPECT_EQ(b.fields[i].length, a.fields[i].length);
  }
  if (pxlib_reads) {
    std::vector<std::string> lines;
    const std::string index = rebuilt->keyed() ? rebuilt->index_path() : "";
    EXPECT_EQ(testing_support::ReadWithPxlib(live.file(name), &lines, index), "");
    EXPECT_EQ(Sorted(lines), Sorted(expected_pxlib));
  } else if (!testing_support::kPxlibBuilt && source.written_here) {
    // Windows: pxlib in the Linux build reads the rebuilt table after the suite, and must read
    // it as our engine does (whose lines are checked above).
    EXPECT_EQ(testing_support::LeavePxlibReadBack(live.path(), name, rebuilt->keyed()), "");
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  return std::string(kSources[std::get<0>(info.param)].name) + "_" + kKinds[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RebuildDamage,
                         ::testing::Combine(::testing::Range(0, int(std::size(kSources))),
                                            ::testing::Range(0, int(std::size(kKinds)))),
                         CaseName);

}  // namespace

namespace {

// Secondary indexes this engine does not keep (not maintained, descending) go into the new
// family byte for byte: the original engine brings an out-of-date index up to date when it is
// used, but only one whose files are there.
TEST(RebuildIndexes, IndexesThisEngineDoesNotKeepAreCarriedOverUnchanged) {
  TempDir live, logs;
  std::string name;
  if (!CopySample("paradoxdriver/joins/indexed.db", live.path(), &name)) GTEST_SKIP() << "no sample folder";
  const std::map<std::string, std::string> before = FolderBytes(live.path());
  const testing_support::CliResult r = testing_support::CliProcess({"rebuild", live.file(name)}, logs.path()).Wait();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("index left out: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("carried over unchanged"), std::string::npos) << r.out;
  const std::map<std::string, std::string> after = FolderBytes(live.path());
  int carried = 0;
  for (const auto& [file, bytes] : before) {
    const std::string ext = fs::path(file).extension().string();
    if (!px::EqualsIgnoreCase(ext, ".xg0") && !px::EqualsIgnoreCase(ext, ".yg0")) continue;
    ++carried;
    ASSERT_TRUE(after.count(file)) << file << " is not in the new family\n" << r.out;
    EXPECT_EQ(after.at(file), bytes) << file;
  }
  EXPECT_EQ(carried, 2);
  EXPECT_EQ(testing_support::CheckTableFamily(live.path(), name), "");
}

}  // namespace

namespace {

// A table under a dictionary-order language driver (nordan40, alpha keys) whose chain holds
// together is rebuilt in the order its chain has, the original engine's, without sorting again.
TEST(RebuildOrder, ADictionaryOrderTableKeepsItsChainOrder) {
  TempDir live, logs;
  std::string name;
  if (!CopySample("python-pxlib/KOMMENT.DB", live.path(), &name)) GTEST_SKIP() << "no sample folder";
  const std::vector<std::string> before = testing_support::TableContentLines(live.path(), name);
  const testing_support::CliResult r = testing_support::CliProcess({"rebuild", live.file(name)}, logs.path()).Wait();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(testing_support::TableContentLines(live.path(), name), before);
  EXPECT_EQ(testing_support::CheckTableFamily(live.path(), name), "");
}

}  // namespace

namespace {

// The same table with its chain broken: the blocks that survive are put back in the order their
// own links give (a destroyed block joining its neighbours), each keeping its records' order,
// rather than sorted again by key.
TEST(RebuildOrder, ADictionaryOrderTableWithABrokenChainKeepsItsBlocksInLinkOrder) {
  struct Case {
    const char* name;
    int block;         // the chain's block by position: -1 the last, else chain.size() / 2
    long at;           // offset in the block's head; -1: the whole block zeroed
    bool searched;     // the chain breaks before its end: every block is searched
  };
  const Case cases[] = {
      {"a zeroed middle block", 0, -1, true},
      {"a zeroed last block", -1, -1, false},
      {"a cut next link", 0, px::blk::kNext, true},
      {"a cut previous link", 0, px::blk::kPrev, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir intact_dir, live, logs;
    std::string name;
    if (!CopySample("python-pxlib/KOMMENT.DB", intact_dir.path(), &name)) GTEST_SKIP() << "no sample folder";
    testing_support::CopyFamily(intact_dir.path(), fs::path(name).stem().string(), live.path());
    std::unique_ptr<px::Table> intact;
    ASSERT_TRUE(px::Table::Open(intact_dir.path(), name, px::OpenMode::kRead, &intact).ok());
    std::vector<std::pair<uint16_t, std::string>> records;  // block, line; chain order
    std::vector<uint16_t> chain;
    for (uint16_t n = intact->header().first_block; n != 0;) {
      px::DataBlock b;
      ASSERT_TRUE(intact->ReadBlock(n, &b).ok());
      chain.push_back(n);
      for (int i = 0; i < b.count; ++i)
        records.push_back({n, testing_support::ExpectedStyleLine(
                                  *intact, std::string(b.record(i, intact->header().record_size), intact->header().record_size))});
      n = b.next;
    }
    ASSERT_GE(chain.size(), 3u);
    const uint16_t hit = c.block < 0 ? chain.back() : chain[chain.size() / 2];
    const long offset = long(intact->header().BlockOffset(hit));
    if (c.at < 0)
      Patch(live.file(name), offset, std::string(intact->header().block_size(), '\0'));
    else
      Patch(live.file(name), offset + c.at, U16(0));
    std::vector<std::string> expected;
    for (const auto& [block, line] : records)
      if (c.at >= 0 || block != hit) expected.push_back(line);

    const testing_support::CliResult r = testing_support::CliProcess({"rebuild", live.file(name)}, logs.path()).Wait();
    ASSERT_EQ(r.exit_code, c.at < 0 ? 2 : 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Every block of the file was searched for records") != std::string::npos, c.searched) << r.out;
    EXPECT_EQ(testing_support::TableContentLines(live.path(), name), expected) << r.out;
    EXPECT_EQ(testing_support::CheckTableFamily(live.path(), name), "");
  }
}

}  // namespace

namespace {

// A rebuild that fails while it writes the new family (here at the file-size limit, as on a full
// disk) removes the folder it was building in, so its text must not send the reader there: every
// path it names exists, and the table is left as it was.
TEST(RebuildFailure, NamesOnlyFilesThatExist) {
  if (!testing_support::FileSizeLimitUsable()) GTEST_SKIP() << "no file-size limit on this system";
  TempDir dir;
  px::NewTableSpec spec;
  spec.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Xml", px::FieldType::kMemo, 30)};
  spec.key_fields = 1;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(dir.path(), "t.db", spec, &t).ok());
    for (int i = 0; i < 20; ++i) {
      px::RecordId id;
      ASSERT_TRUE(t->Insert({px::Value::Int(i), px::Value::Bytes(std::string(20000, char('a' + i)))}, &id).ok());
    }
  }
  const std::map<std::string, std::string> before = FolderBytes(dir.path());
  ASSERT_GT(before.at("t.MB").size(), 200000u);
  testing_support::ChildLimits limits;
  limits.file_size = 100000;  // the .DB and the work folder's small files fit, the new .MB does not
  limits.child_ignores_file_size_signal = false;
  const testing_support::ChildResult r = testing_support::RunCliArgs({"rebuild", dir.file("t.db")}, limits);
  ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(FolderBytes(dir.path()), before) << r.err;
  const std::string text = r.out + r.err;
  EXPECT_EQ(text.find("-rebuilding-"), std::string::npos) << text;
  for (size_t at = text.find(dir.path()); at != std::string::npos; at = text.find(dir.path(), at + 1)) {
    std::string named = text.substr(at, text.find_first_of(" \n", at) - at);
    while (!named.empty() && (named.back() == '.' || named.back() == ',' || named.back() == ':')) named.pop_back();
    EXPECT_TRUE(fs::exists(named)) << named << " is named but does not exist:\n" << text;
  }
}

}  // namespace
