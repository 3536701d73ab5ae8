// A stop at any write of changes that split index blocks of the .PX or lay it out whole again
// (an index block emptied by deletions, or a .PX that an earlier stop left behind the chain).
// After each stop: pxlib reads the records the header counts along the chain, and through the
// .PX, as records of the table before or after the change, each once, or refuses the .PX for the
// one stop between the .DB header and the .PX (our check calls that out of date); our engine
// reads the records as before or after the change cut off, the .PX header never counts blocks the
// file lacks, our engine takes the .PX as sound only when it is, a split never leaves a data
// block that no index entry names, and the next write succeeds and leaves the records of an
// uninterrupted run with a .PX in step that pxlib loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/check/verify.h"
#include "engine/format/coding.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using px::Value;
using Model = std::map<std::string, std::string>;  // key -> padding

constexpr const char* kName = "t.db";
constexpr int kKeySize = 90;

// Records of 240 bytes (four a 1 KiB block) under a 90-byte key: index entries of 96 bytes,
// nine an index block, so that a few dozen data blocks make a tree of two levels.
px::NewTableSpec Spec() {
  px::NewTableSpec s;
  s.fields = {px::MakeField("K", px::FieldType::kAlpha, kKeySize), px::MakeField("Pad", px::FieldType::kAlpha, 150)};
  s.key_fields = 1;
  s.block_kib = 1;
  return s;
}

std::string KeyOf(int k) {
  char b[16];
  std::snprintf(b, sizeof b, "k%06d", k);
  return b;
}

struct Op {
  bool insert;
  int key;
};

px::Status Apply(px::Table& t, const Op& op) {
  px::RecordId id;
  if (op.insert) return t.Insert({Value::Bytes(KeyOf(op.key)), Value::Bytes("p" + std::to_string(op.key))}, &id);
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Bytes(KeyOf(op.key))}, &id, &found));
  if (!found) return px::Status::Error(px::kRecordNotFound);
  return t.Delete(id);
}

void ApplyTo(Model& m, const Op& op) {
  if (op.insert)
    m[KeyOf(op.key)] = "p" + std::to_string(op.key);
  else
    m.erase(KeyOf(op.key));
}

// The records as our engine reads them along the chain.
Model Read(const std::string& dir, std::string* error) {
  Model m;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, kName, px::OpenMode::kRead, &t);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &r));
      if (!m.emplace(r[0].bytes, r[1].bytes).second) *error += "key " + r[0].bytes + " twice; ";
      return px::Status::OK();
    });
  if (!s.ok()) *error += s.text();
  return m;
}

// The .PX as its bytes show it, read without the engine: the header's counts and the tree from
// the header's root, within the file.
struct PxView {
  uint64_t size = 0;
  uint32_t block_size = 0;
  uint16_t header_size = 0, file_blocks = 0, used_blocks = 0, root = 0;
  int levels = 0;
  std::set<uint16_t> tree_blocks;
  std::vector<px::LeafInfo> leaves;  // level-1 entries in tree order
  std::string problem;               // the tree does not read
};

PxView ViewOf(const std::string& path) {
  PxView v;
  const std::string b = testing_support::ReadFileBytes(path);
  v.size = b.size();
  if (b.size() < 0x58) {
    v.problem = "the file is shorter than a header";
    return v;
  }
  const uint16_t rs = px::GetU16(b.data());
  v.header_size = px::GetU16(b.data() + 2);
  v.block_size = uint32_t(uint8_t(b[5])) * 1024;
  v.used_blocks = px::GetU16(b.data() + 0x0A);
  v.file_blocks = px::GetU16(b.data() + 0x0C);
  v.root = px::GetU16(b.data() + 0x1E);
  v.levels = uint8_t(b[0x20]);
  struct Frame {
    uint16_t block;
    int level;
  };
  std::vector<Frame> stack;
  if (v.levels > 0) stack.push_back({v.root, v.levels});
  while (!stack.empty() && v.problem.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const uint64_t off = v.header_size + uint64_t(f.block - 1) * v.block_size;
    if (f.block == 0 || off + v.block_size > b.size() || !v.tree_blocks.insert(f.block).second) {
      v.problem = "index block " + std::to_string(f.block) + " is outside the file or reached twice";
      break;
    }
    const char* p = b.data() + off;
    const int16_t last = px::GetS16(p + 4);
    if (last < 0 || last % rs != 0 || last + rs + 6 > int(v.block_size)) {
      v.problem = "index block " + std::to_string(f.block) + " has a bad entry count";
      break;
    }
    std::vector<Frame> children;
    for (int i = 0; i <= last / rs; ++i) {
      const char* e = p + 6 + i * rs;
      const uint16_t child = uint16_t(px::DecodeSortableInt(e + kKeySize, 2));
      if (f.level == 1)
        v.leaves.push_back({child, uint32_t(uint16_t(px::DecodeSortableInt(e + kKeySize + 2, 2))), std::string(e, kKeySize)});
      else
        children.push_back({child, f.level - 1});
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return v;
}

// "" when the .PX is in step with the chain: every block it counts is in the file and in its
// tree, and its level-1 entries are the chain's blocks with their counts and first keys.
std::string Unsound(const PxView& v, const std::vector<px::LeafInfo>& chain) {
  if (v.size < v.header_size + uint64_t(v.file_blocks) * v.block_size)
    return "the header counts " + std::to_string(v.file_blocks) + " blocks, the file holds " +
           std::to_string((v.size - v.header_size) / v.block_size);
  if (!v.problem.empty()) return v.problem;
  if (v.tree_blocks.size() != v.file_blocks || v.used_blocks != v.file_blocks)
    return "the header counts " + std::to_string(v.file_blocks) + " blocks, the tree has " + std::to_string(v.tree_blocks.size());
  if (v.leaves.size() != chain.size()) return "the index names " + std::to_string(v.leaves.size()) + " data blocks of " + std::to_string(chain.size());
  for (size_t i = 0; i < chain.size(); ++i)
    if (v.leaves[i].block != chain[i].block || v.leaves[i].count != chain[i].count || v.leaves[i].first_key != chain[i].first_key)
      return "entry " + std::to_string(i + 1) + " does not describe data block " + std::to_string(chain[i].block);
  return "";
}

std::vector<px::LeafInfo> ChainOf(const std::string& dir) {
  std::unique_ptr<px::Table> t;
  std::vector<px::LeafInfo> leaves;
  uint64_t records = 0;
  EXPECT_TRUE(px::Table::Open(dir, kName, px::OpenMode::kRead, &t).ok());
  if (t) {
    EXPECT_TRUE(t->WalkChain(&leaves, &records).ok());
  }
  return leaves;
}

// "" when pxlib's lines are records of the state before the change or after it, each once.
std::string Misread(const std::vector<std::string>& lines, const Model& before, const Model& after) {
  std::set<std::string> known, seen;
  for (const Model* m : {&before, &after})
    for (const auto& [k, pad] : *m) known.insert(k + "\t" + pad);
  for (const std::string& line : lines) {
    if (!known.count(line)) return "reads \"" + line + "\", a record of neither state";
    if (!seen.insert(line).second) return "reads \"" + line + "\" twice";
  }
  return "";
}

// What a reader sees after a stop: the records, pxlib's read, the .PX's header against its file,
// and our engine's view of the .PX. `must_name_all`: every data block of the chain but one (the
// one the change cut off was adding) is named by an entry the .PX's tree reaches. pxlib reads
// the table along the chain, and reads it through the .PX or refuses the .PX (*px_refused):
// whatever it reads is records of one state or the other, each once; a .PX it refuses is one
// our check calls out of date (the next write sets it right).
void CheckAfterStop(const std::string& dir, const Model& before, const Model& after, bool must_name_all,
                    const std::string& where, bool* px_refused) {
  *px_refused = false;
  std::string error;
  const Model got = Read(dir, &error);
  ASSERT_EQ(error, "") << where;
  ASSERT_TRUE(got == before || got == after) << where;
  if (testing_support::kPxlibBuilt) {
    std::vector<std::string> lines;
    ASSERT_EQ(testing_support::ReadWithPxlib(dir + "/" + kName, &lines), "") << where;
    EXPECT_EQ(Misread(lines, before, after), "") << where << ", along the chain";
    // Upper-level counts one write behind the level-1 ones only draw a warning from pxlib,
    // which then reads through the .PX.
    std::string warnings;
    const std::string e = testing_support::ReadWithPxlib(dir + "/" + kName, &lines, dir + "/t.PX", &warnings);
    if (e.empty()) {
      EXPECT_EQ(Misread(lines, before, after), "") << where << ", through the .PX";
    } else {
      *px_refused = true;
      std::vector<px::Finding> found;
      ASSERT_TRUE(px::VerifyTable(dir + "/" + kName, nullptr, &found).ok()) << where;
      EXPECT_EQ(px::VerdictOf(found), px::Verdict::kOutOfDate) << where << ": pxlib says " << e;
    }
  }
  const PxView v = ViewOf(dir + "/t.PX");
  ASSERT_GE(v.size, v.header_size + uint64_t(v.file_blocks) * v.block_size)
      << where << ": the .PX header counts blocks the file lacks";
  const std::vector<px::LeafInfo> chain = ChainOf(dir);
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Open(dir, kName, px::OpenMode::kRead, &t).ok());
  ASSERT_TRUE(t->OpenIndex().ok()) << where;
  if (!t->primary_index()->stale()) {
    EXPECT_EQ(Unsound(v, chain), "") << where << ": taken as sound";
  }
  if (must_name_all) {
    ASSERT_EQ(v.problem, "") << where;
    std::set<uint16_t> named;
    for (const px::LeafInfo& l : v.leaves) named.insert(l.block);
    size_t unnamed = 0;
    for (const px::LeafInfo& l : chain) unnamed += named.count(l.block) == 0;
    EXPECT_LE(unnamed, 1u) << where << ": data blocks that no index entry names";
  }
}

// The .PX's shape: its blocks and its entries. A change that keeps it changes counts and keys
// only, which the .PX takes in one write.
std::pair<uint16_t, uint32_t> ShapeOf(const std::string& px_path) {
  const std::string b = testing_support::ReadFileBytes(px_path);
  if (b.size() < 0x58) return {0, 0};
  return {px::GetU16(b.data() + 0x0C), px::GetU32(b.data() + 6)};
}

// The next write after a stop succeeds, and the table then holds `want` (with that write's row)
// under a .PX in step with the chain, its file cut at the blocks it counts, that pxlib loads.
void CheckNextWrite(const std::string& dir, Model want, const std::string& where) {
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir, kName, px::OpenMode::kWrite, &t).ok());
    const Op next{true, 999999};
    px::Status s = Apply(*t, next);
    ASSERT_TRUE(s.ok()) << where << ": " << s.text();
    ApplyTo(want, next);
  }
  std::string error;
  EXPECT_TRUE(Read(dir, &error) == want) << where;
  ASSERT_EQ(error, "") << where;
  const PxView v = ViewOf(dir + "/t.PX");
  EXPECT_EQ(Unsound(v, ChainOf(dir)), "") << where;
  EXPECT_EQ(v.size, v.header_size + uint64_t(v.file_blocks) * v.block_size) << where;
  if (testing_support::kPxlibBuilt) {
    std::vector<std::string> lines;
    ASSERT_EQ(testing_support::ReadWithPxlib(dir + "/" + kName, &lines, dir + "/t.PX"), "") << where;
    EXPECT_EQ(lines.size(), want.size()) << where;
  }
}

// A table of `keys` inserted in that order (no stop).
void MakeBase(const std::string& dir, const std::vector<int>& keys) {
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, kName, Spec(), &t).ok());
  ASSERT_TRUE(t->BeginHold(true).ok());
  for (int k : keys) ASSERT_TRUE(Apply(*t, {true, k}).ok());
  ASSERT_TRUE(t->EndHold().ok());
}

std::vector<int> Shuffled(int from, int to, int step, unsigned seed) {
  std::vector<int> v;
  for (int k = from; k <= to; k += step) v.push_back(k);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

struct SequenceCase {
  const char* name;
  std::vector<int> base;  // keys of the table before the sequence
  std::vector<Op> ops;
  bool splits_only;  // no change lays the .PX out whole: every stop keeps each data block named
};

// From one index block to a root over several: the root splits, then blocks below it.
SequenceCase Splits() {
  SequenceCase c{"IndexBlockSplits", Shuffled(10, 100, 10, 3), {}, true};
  for (int k : Shuffled(5, 445, 10, 4)) c.ops.push_back({true, k});
  return c;
}

SequenceCase EmptiedIndexBlocks() {
  SequenceCase c{"IndexBlocksEmptied", Shuffled(10, 700, 10, 5), {}, false};
  // A run of neighbours deleted: the data blocks it held leave the index, and index blocks empty.
  for (int k = 150; k <= 600; k += 10) c.ops.push_back({false, k});
  for (int k : Shuffled(155, 595, 80, 6)) c.ops.push_back({true, k});
  return c;
}

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class StopInIndexWrites : public testing::TestWithParam<SequenceCase> {};

TEST_P(StopInIndexWrites, EveryStopLeavesAnIndexInStepOrMendedByTheNextWrite) {
  const SequenceCase& c = GetParam();
  testing_support::TempDir base;
  ASSERT_NO_FATAL_FAILURE(MakeBase(base.path(), c.base));
  Model start;
  for (int k : c.base) ApplyTo(start, {true, k});
  // Each change is stopped at each of its writes in turn, on a copy of the table as the changes
  // before it left it.
  Model committed = start;
  int checked = 0, refused = 0, kept_shape = 0;
  for (const Op& op : c.ops) {
    int refused_here = 0;
    for (long stop = 0;; ++stop) {
      testing_support::TempDir dir;
      testing_support::CopyFamily(base.path(), "t", dir.path());
      px::Status s;
      {
        std::unique_ptr<px::Table> t;
        ASSERT_TRUE(px::Table::Open(dir.path(), kName, px::OpenMode::kWrite, &t).ok());
        px::SetWriteBudgetForTesting(stop);
        s = Apply(*t, op);
        px::SetWriteBudgetForTesting(-1);
      }
      if (s.ok()) break;  // every write of the change has been a stop point
      ASSERT_LT(stop, 5000) << "key " << op.key << ": " << s.text();
      const std::string where = "key " + std::to_string(op.key) + (op.insert ? " inserted" : " deleted") +
                                ", stop after " + std::to_string(stop) + " writes";
      Model with = committed;
      ApplyTo(with, op);
      bool px_refused = false;
      ASSERT_NO_FATAL_FAILURE(CheckAfterStop(dir.path(), committed, with, c.splits_only, where, &px_refused));
      refused_here += px_refused;
      std::string error;
      const Model got = Read(dir.path(), &error);
      ASSERT_NO_FATAL_FAILURE(CheckNextWrite(dir.path(), got, where));
      if (HasFailure()) return;
      ++checked;
    }
    const auto shape = ShapeOf(base.path() + "/t.PX");
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(base.path(), kName, px::OpenMode::kWrite, &t).ok());
      ASSERT_TRUE(Apply(*t, op).ok());
    }
    ApplyTo(committed, op);
    // The .DB header and the .PX cannot change their counts in one write: pxlib refuses the
    // .PX for a stop between them. A change that keeps the .PX's shape leaves that one stop.
    if (testing_support::kPxlibBuilt && ShapeOf(base.path() + "/t.PX") == shape) {
      ++kept_shape;
      EXPECT_LE(refused_here, 1) << "key " << op.key << (op.insert ? " inserted" : " deleted")
                                 << ": pxlib refuses the .PX after that many stops";
    }
    refused += refused_here;
  }
  EXPECT_GT(checked, 100);
  if (testing_support::kPxlibBuilt) {
    EXPECT_GT(kept_shape, 5);
    EXPECT_GT(refused, 0);  // the stops did reach the one state pxlib refuses
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, StopInIndexWrites, testing::Values(Splits(), EmptiedIndexBlocks()),
                         [](const testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// A stop before an insert's first .PX write leaves the .PX one change behind; the next insert
// lays it out whole again, and a stop at any write of that rewrite leaves a .PX header that never
// counts blocks the file lacks, a .PX our engine does not take as sound unless it is, and a
// table the write after mends.
TEST(StopInIndexWrites, AStopInTheRewriteOfALaggingIndex) {
  testing_support::TempDir base;
  ASSERT_NO_FATAL_FAILURE(MakeBase(base.path(), Shuffled(10, 1500, 10, 7)));
  // How many writes the insert of key 15 makes before its first .PX write.
  long before_px = -1;
  {
    testing_support::TempDir probe;
    testing_support::CopyFamily(base.path(), "t", probe.path());
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(probe.path(), kName, px::OpenMode::kWrite, &t).ok());
    std::vector<px::IoCall> calls;
    px::SetIoRecorderForTesting(&calls);
    ASSERT_TRUE(Apply(*t, {true, 15}).ok());
    px::SetIoRecorderForTesting(nullptr);
    long writes = 0;
    for (const px::IoCall& call : calls) {
      if (call.op != px::IoCall::kWrite && call.op != px::IoCall::kKernelCopy) continue;
      if (call.path == t->index_path()) {
        before_px = writes;
        break;
      }
      ++writes;
    }
  }
  ASSERT_GT(before_px, 0);
  testing_support::TempDir lag;
  testing_support::CopyFamily(base.path(), "t", lag.path());
  Model committed;
  for (int k : Shuffled(10, 1500, 10, 7)) ApplyTo(committed, {true, k});
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(lag.path(), kName, px::OpenMode::kWrite, &t).ok());
    px::SetWriteBudgetForTesting(before_px);
    EXPECT_FALSE(Apply(*t, {true, 15}).ok());
    px::SetWriteBudgetForTesting(-1);
  }
  ApplyTo(committed, {true, 15});  // its record is in the chain; the .PX lags it
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(lag.path(), kName, px::OpenMode::kRead, &t).ok());
    ASSERT_TRUE(t->OpenIndex().ok());
    ASSERT_TRUE(t->primary_index()->stale());
  }
  int rewrites_stopped = 0;
  for (long stop = 0; stop < 1000; ++stop) {
    testing_support::TempDir dir;
    testing_support::CopyFamily(lag.path(), "t", dir.path());
    px::Status s;
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(dir.path(), kName, px::OpenMode::kWrite, &t).ok());
      px::SetWriteBudgetForTesting(stop);
      s = Apply(*t, {true, 25});
      px::SetWriteBudgetForTesting(-1);
    }
    if (s.ok()) break;
    const std::string where = "rewrite stopped after " + std::to_string(stop) + " writes";
    Model with = committed;
    ApplyTo(with, {true, 25});
    bool px_refused = false;
    ASSERT_NO_FATAL_FAILURE(CheckAfterStop(dir.path(), committed, with, false, where, &px_refused));
    std::string error;
    ASSERT_NO_FATAL_FAILURE(CheckNextWrite(dir.path(), Read(dir.path(), &error), where));
    if (HasFailure()) return;
    ++rewrites_stopped;
  }
  EXPECT_GT(rewrites_stopped, 10);
}

}  // namespace
