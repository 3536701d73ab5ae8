// The structure check of the indexes: the primary index level by level against the data chain,
// and every maintained secondary index against the table.
#include <map>
#include <set>

#include "engine/check/verify_parts.h"
#include "engine/port/file.h"
#include "engine/table/secondary_index.h"

namespace px {
namespace verify {

namespace {

// A write changes at most three level-1 entries (a key change inserts into one block, which may
// split, and removes from another) and the record total by at most one.
constexpr size_t kLagEntries = 3;

std::string IndexPlace(int level, uint16_t block, size_t entry) {
  return "level " + std::to_string(level) + ", block " + std::to_string(block) + ", entry " + std::to_string(entry + 1);
}

class PrimaryCheck {
 public:
  PrimaryCheck(const PrimaryIndex& index, const ChainFacts& chain, const std::string& file, Findings* out)
      : index_(index), h_(index.file_header()), chain_(chain), file_(file), out_(out) {}

  void Run() {
    if (h_.index_levels == 0 || h_.file_blocks == 0) {
      if (chain_.records > 0)
        Differs("", "The index is empty; the table holds " + CountOf(chain_.records, "record") + ".");
      Decide(0);
      return;
    }
    if (h_.index_root == 0 || h_.index_root > h_.file_blocks) {
      Differs("header", "The root block " + std::to_string(h_.index_root) + " is outside the file's " +
                            CountOf(h_.file_blocks, "block") + ".");
      Decide(0);
      return;
    }
    Levels();
    Leaves();
    if (entries_ != h_.num_records)
      Differs("header", "Counts " + CountOf(h_.num_records, "entry", "entries") + "; its blocks hold " + std::to_string(entries_) + ".");
    Decide(px_records_);
  }

 private:
  struct Expect {
    std::string key;
    uint16_t count;
    std::string place;
  };
  struct Leaf {
    IndexEntry entry;
    std::string place;
  };

  // From the root down, one level at a time: every entry above level 1 names an index block
  // whose first key it carries and whose records it counts.
  void Levels() {
    std::vector<uint16_t> level{h_.index_root};
    std::set<uint16_t> seen{h_.index_root};
    std::map<uint16_t, Expect> expect;
    for (int lv = h_.index_levels; lv >= 1 && !level.empty(); --lv) {
      std::vector<uint16_t> below;
      for (uint16_t b : level) {
        IndexBlock ib;
        Status s = index_.ReadBlock(b, &ib);
        if (!s.ok()) {
          Structural("level " + std::to_string(lv) + ", block " + std::to_string(b), Describe(s));
          continue;
        }
        entries_ += ib.entries.size();
        auto e = expect.find(b);
        if (e != expect.end()) {
          uint32_t sum = 0;
          for (const IndexEntry& x : ib.entries) sum += x.count;
          if (ib.entries[0].key != e->second.key)
            Differs(e->second.place, "Carries a key other than the first key of index block " + std::to_string(b) + ".");
          if (uint16_t(sum) != e->second.count)
            Differs(e->second.place, "Counts " + CountOf(e->second.count, "record") + "; index block " +
                                         std::to_string(b) + " counts " + std::to_string(uint16_t(sum)) + ".");
        }
        for (size_t i = 0; i < ib.entries.size(); ++i) {
          const IndexEntry& x = ib.entries[i];
          const std::string place = IndexPlace(lv, b, i);
          if (lv == 1) {
            leaves_.push_back({x, place});
            continue;
          }
          if (x.child == 0 || x.child > h_.file_blocks) {
            Structural(place, "Names index block " + std::to_string(x.child) + ", outside the file.");
          } else if (!seen.insert(x.child).second) {
            Structural(place, "Names index block " + std::to_string(x.child) + ", which another entry names too.");
          } else {
            below.push_back(x.child);
            expect[x.child] = Expect{x.key, x.count, place};
          }
        }
      }
      level = std::move(below);
    }
  }

  // Level 1 against the chain: one entry per data block holding records, in chain order, with
  // the block's record count and first key.
  void Leaves() {
    std::map<uint16_t, size_t> on_chain;
    for (size_t i = 0; i < chain_.leaves.size(); ++i) on_chain[chain_.leaves[i].block] = i;
    std::set<uint16_t> named;
    long last_pos = -1;
    for (const Leaf& l : leaves_) {
      const IndexEntry& x = l.entry;
      px_records_ += x.count;
      if (!named.insert(x.child).second) {
        Structural(l.place, "Names data block " + std::to_string(x.child) + ", which another entry names too.");
        continue;
      }
      auto it = on_chain.find(x.child);
      if (it == on_chain.end()) {
        Differs(l.place, "Names data block " + std::to_string(x.child) + ", which holds no records on the chain.");
        ++leaf_differences_;
        continue;
      }
      const LeafInfo& c = chain_.leaves[it->second];
      if (long(it->second) < last_pos)
        Structural(l.place, "Names data block " + std::to_string(x.child) + " out of chain order.");
      last_pos = long(it->second);
      bool differs = false;
      if (x.count != uint16_t(c.count)) {
        Differs(l.place, "Counts " + CountOf(x.count, "record") + "; data block " + std::to_string(c.block) +
                             " holds " + std::to_string(c.count) + ".");
        differs = true;
      }
      if (x.key != c.first_key) {
        Differs(l.place, "Carries a key other than the first key of data block " + std::to_string(c.block) + ".");
        differs = true;
      }
      if (differs) ++leaf_differences_;
    }
    for (const LeafInfo& c : chain_.leaves)
      if (!named.count(c.block)) {
        Differs("level 1", "No entry names data block " + std::to_string(c.block) + " (" + std::to_string(c.count) +
                               " records).");
        ++leaf_differences_;
      }
  }

  void Structural(const std::string& place, const std::string& text) { Differs(place, text); }
  void Differs(const std::string& place, const std::string& text) { differences_.push_back({place, text}); }

  // An index whose header fits the table but whose blocks differ from the chain, however much,
  // is taken as out of date when the table is opened for writing: the next write builds it
  // again from the chain. So every difference is out of date, whichever stop (or damage) left
  // it; until then another reader may refuse the index or miss records through it.
  void Decide(uint64_t px_records) {
    if (differences_.empty()) return;
    const int64_t diff = int64_t(px_records) - int64_t(chain_.records);
    const bool lag = leaf_differences_ <= kLagEntries && diff >= -1 && diff <= 1;
    out_->OutOfDate(file_, "", std::string(lag ? "The index lags the data chain by one write that stopped part-way"
                                               : "The index differs from the data chain") +
                                   "; the next write or a rebuild builds it again from the chain. It differs so:");
    for (const auto& [place, text] : differences_) out_->OutOfDate(file_, place, text);
  }

  const PrimaryIndex& index_;
  const FileHeader& h_;
  const ChainFacts& chain_;
  std::string file_;
  Findings* out_;
  std::vector<Leaf> leaves_;
  std::vector<std::pair<std::string, std::string>> differences_;
  size_t leaf_differences_ = 0;
  uint64_t entries_ = 0;
  uint64_t px_records_ = 0;
};

}  // namespace

void CheckPrimaryIndex(Table& t, const ChainFacts& chain, Findings* out) {
  const std::string px_name = Companion(t, "PX");
  if (!t.keyed()) {
    if (!px_name.empty())
      out->Fault(px_name, "", "A primary index beside a table that has no key (left from an earlier, keyed layout).");
    return;
  }
  if (px_name.empty()) {
    out->Fault(StemOf(BaseName(t.path())) + ".PX", "",
               "The table is keyed but its primary index is missing; the original engine does not open it so.");
    return;
  }
  if (!chain.sound) return;  // entries cannot be judged against a chain that breaks off
  PrimaryIndex index;
  Status s = index.Load(t.index_path(), false, t.header(), chain.leaves);
  if (!s.ok()) {
    out->Fault(px_name, "", Describe(s));
    return;
  }
  // A .PX that lacks blocks its header counts is what a stop in a rewrite of the whole index
  // leaves; the next write builds it again from the chain.
  CheckFileLength(t.index_path(), index.file_header(), out, Severity::kOutOfDate);
  PrimaryCheck(index, chain, px_name, out).Run();
}

void CheckSecondaryIndexes(Table& t, const ChainFacts& chain, Findings* out) {
  if (t.secondary_index_files().empty()) return;
  std::vector<IndexDescription> list;
  Status s = ListIndexes(t, &list);
  if (!s.ok()) {
    out->Fault(BaseName(t.path()), "", Describe(s));
    return;
  }
  for (const IndexDescription& d : list) {
    if (d.primary || !d.maintained) continue;  // a non-maintained index is the engine's to rebuild
    const std::string file = BaseName(d.x_path);
    const std::string what = "The maintained index " + d.name;
    if (!d.problem.empty()) {
      out->Fault(file, "", what + " cannot be read: " + d.problem);
      continue;
    }
    if (!chain.sound) continue;
    if (d.descending) {
      out->Warning(file, "", what + " orders a field descending; such an index is not compared with the table.");
      continue;
    }
    std::unique_ptr<SecondaryIndex> idx;
    s = SecondaryIndex::Open(t, d, false, &idx);
    if (!s.ok()) {
      out->Fault(file, "", what + " does not fit the table's fields (laid out for another layout of the table): " +
                               Describe(s));
      continue;
    }
    std::string difference;
    s = idx->Verify(t, &difference);
    if (s.code() == kNotSupported) {
      out->Warning(file, "", what + " is not compared with the table: " + Describe(s));
    } else if (!s.ok()) {
      out->Fault(file, "", what + ": " + Describe(s));
    } else if (!difference.empty()) {
      out->Fault(file, "", what + " does not match the table: " + difference + ".");
    }
  }
}

}  // namespace verify
}  // namespace px
