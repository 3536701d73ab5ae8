// The structure check: opening the family, the header against the file, the block chain, the
// free list, blocks that neither reaches, the header's counters and the key order. The indexes
// and the memo file follow in verify_index.cc and verify_memo.cc.
#include "engine/check/verify.h"

#include <cstring>
#include <memory>
#include <unordered_set>

#include "engine/check/verify_parts.h"
#include "engine/format/value_format.h"
#include "engine/port/file.h"
#include "engine/table/family_swap.h"

namespace px {
namespace verify {

void Findings::Repeated(const std::string& kind, Severity s, const std::string& file, const std::string& place,
                        const std::string& text) {
  Kind* k = nullptr;
  for (Kind& e : kinds_)
    if (e.name == kind && e.file == file) k = &e;
  if (!k) {
    kinds_.push_back(Kind{kind, file, s, 0});
    k = &kinds_.back();
  }
  if (++k->seen <= kLimit) Add(s, file, place, text);
}

void Findings::CloseRepeated() {
  for (const Kind& k : kinds_)
    if (k.seen > kLimit)
      Add(k.severity, k.file, "", "... and " + std::to_string(k.seen - kLimit) + " more of the kind above (" + k.name + ").");
  kinds_.clear();
}

std::string Describe(const Status& s) {
  std::string out;
  const auto& lines = s.lines();
  for (size_t i = lines.size() > 1 ? 1 : 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("File: ", 0) == 0 || l.rfind("Table: ", 0) == 0 || l.rfind("Value: ", 0) == 0 ||
        l.rfind("Index: ", 0) == 0)
      continue;
    if (!out.empty()) out += " ";
    out += l;
  }
  return out.empty() && !lines.empty() ? lines[0] : out;
}

std::string BlockPlace(uint16_t block) { return "block " + std::to_string(block); }

std::string RecordPlace(uint16_t block, int index) {
  return "block " + std::to_string(block) + ", record " + std::to_string(index + 1);
}

std::string Companion(const Table& t, const std::string& ext) {
  for (const std::string& c : t.companions()) {
    auto dot = c.find_last_of('.');
    if (dot != std::string::npos && EqualsIgnoreCase(c.substr(dot + 1), ext)) return c;
  }
  return "";
}

void CheckFileLength(const std::string& path, const FileHeader& h, Findings* out, Severity short_by_blocks) {
  const std::string file = BaseName(path);
  File f;
  uint64_t size = 0;
  Status s = f.Open(path, false);
  if (s.ok()) s = f.Size(&size);
  if (!s.ok()) {
    out->Fault(file, "", Describe(s));
    return;
  }
  const uint64_t bs = h.block_size();
  const uint64_t want = uint64_t(h.header_size) + uint64_t(h.file_blocks) * bs;
  if (size + bs <= want) {
    out->Add(short_by_blocks, file, "",
             "The header counts " + CountOf(h.file_blocks, "block") + "; the file holds " +
                 CountOf(size < h.header_size ? 0 : (size - h.header_size) / bs, "whole block") + " (" +
                 CountOf(size, "byte") + " for " + std::to_string(want) + ").");
  } else if (size < want) {
    // Reading refuses a file that lacks a whole block; what is missing here lies in the last
    // block, whose contents are checked where that block is read.
    out->Warning(file, "", "The file ends " + CountOf(want - size, "byte") + " before the end of its block " +
                               std::to_string(h.file_blocks) + " (" + CountOf(size, "byte") + " for " +
                               std::to_string(want) + "); files of the original engine's DOS versions end so.");
  } else if (size > want) {
    const uint64_t extra = size - want;
    out->Warning(file, "",
                 extra == bs ? "The file holds one block past the " + std::to_string(h.file_blocks) +
                                   " the header counts, not read (a new block written by a write that stopped "
                                   "before the header counted it, or a spare block the original engine left)."
                             : "The file holds " + CountOf(extra, "byte") + " past the " +
                                   CountOf(h.file_blocks, "block") + " the header counts; they are not read.");
  }
}

namespace {

// Open failures that are damage to report, as opposed to a table that could not be checked.
bool IsDamage(const Status& s) {
  switch (s.code()) {
    case kHeaderCorrupt:
    case kFileCorrupt:
    case kMemoCorrupt:
    case kIndexCorrupt:
    case kInvalidFileName:
      return true;
    default:
      return false;
  }
}

const char* const kLagNote = " (what a write that stopped part-way leaves; the next write sets it right)";

class ChainCheck {
 public:
  ChainCheck(Table& t, Findings* out) : t_(t), h_(t.header()), out_(out), file_(BaseName(t.path())) {}

  void FileSize() { CheckFileLength(t_.path(), h_, out_, Severity::kFault); }

  void Chain() {
    mark_.assign(size_t(h_.file_blocks) + 1, kNone);
    if (h_.file_blocks == 0) {
      if (h_.num_records != 0)
        out_->Fault(file_, "", "The header counts " + CountOf(h_.num_records, "record") + " in a file without blocks.");
      chain_.sound = true;
      return;
    }
    uint16_t n = h_.first_block, pred = 0, pred_pred = 0;
    const uint16_t rs = h_.record_size;
    const uint32_t ks = t_.key_size();
    std::string prev_key;
    bool have_prev = false;
    DataBlock b;
    while (n != 0) {
      if (n > h_.file_blocks) {
        out_->Fault(file_, pred ? BlockPlace(pred) : "header",
                    "Links to block " + std::to_string(n) + ", outside the file's " + std::to_string(h_.file_blocks) +
                        " blocks; the chain ends there.");
        return;
      }
      if (mark_[n] == kChain) {
        out_->Fault(file_, BlockPlace(pred),
                    "Links to block " + std::to_string(n) + ", which the chain reached before (a loop); the chain is "
                    "followed no further.");
        return;
      }
      Status s = t_.ReadBlock(n, &b);
      if (!s.ok()) {
        out_->Fault(file_, BlockPlace(n), Describe(s) + " The chain is followed no further.");
        return;
      }
      mark_[n] = kChain;
      if (b.prev != pred) {
        const std::string text = "Links back to block " + std::to_string(b.prev) + " instead of " + std::to_string(pred);
        if (t_.BackLinkAcceptable(b.prev, pred, pred_pred))
          out_->OutOfDate(file_, BlockPlace(n), text + ", one step behind" + kLagNote + ".");
        else
          out_->Fault(file_, BlockPlace(n), text + ".");
      }
      chain_.blocks.push_back(n);
      chain_.records += uint32_t(b.count);
      if (b.count > 0) chain_.leaves.push_back({n, uint32_t(b.count), std::string(b.record(0, rs), ks)});
      for (int i = 0; i < b.count; ++i) {
        const char* r = b.record(i, rs);
        AutoIncrement(r);
        if (!t_.keyed()) continue;
        if (have_prev) {
          const int c = std::memcmp(prev_key.data(), r, ks);
          if (c == 0)
            out_->Repeated("duplicate keys", Severity::kFault, file_, RecordPlace(n, i),
                           "Has the same key as the record before it.");
          else if (c > 0)
            out_->Repeated("keys out of order", Severity::kFault, file_, RecordPlace(n, i),
                           "Its key sorts before the key of the record before it.");
        }
        prev_key.assign(r, ks);
        have_prev = true;
      }
      pred_pred = pred;
      pred = n;
      n = b.next;
    }
    chain_.sound = true;
    last_ = pred;
  }

  void Counters() {
    if (!chain_.sound || h_.file_blocks == 0) return;
    auto judge = [&](int64_t diff, const std::string& text) {
      if (diff == 0) return;
      if (diff == 1 || diff == -1)
        out_->OutOfDate(file_, "header", text + kLagNote + ".");
      else
        out_->Fault(file_, "header", text + ".");
    };
    judge(int64_t(h_.num_records) - int64_t(chain_.records),
          "Counts " + CountOf(h_.num_records, "record") + "; the chain holds " + std::to_string(chain_.records));
    const int64_t used = int64_t(chain_.blocks.size());
    judge(int64_t(h_.used_blocks) - used,
          "Counts " + CountOf(h_.used_blocks, "block") + " in use; the chain holds " + std::to_string(used));
    if (h_.last_block != last_) {
      const std::string text = "Names block " + std::to_string(h_.last_block) + " as the last of the chain, which ends at block " +
                               std::to_string(last_);
      if (h_.used_blocks != used && (h_.used_blocks - used == 1 || used - h_.used_blocks == 1))
        out_->OutOfDate(file_, "header", text + kLagNote + ".");
      else
        out_->Fault(file_, "header", text + ".");
    }
    if (max_auto_ > int64_t(h_.auto_increment))
      judge(max_auto_ - int64_t(h_.auto_increment),
            "Holds " + std::to_string(h_.auto_increment) + " as the last auto-increment value handed out; a record holds " +
                std::to_string(max_auto_));
  }

  void FreeList() {
    uint16_t n = h_.first_free_block, pred = 0;
    while (n != 0) {
      const std::string from = pred ? BlockPlace(pred) : "header";
      if (n > h_.file_blocks) {
        out_->Fault(file_, from, "The free list links to block " + std::to_string(n) + ", outside the file.");
        return;
      }
      if (mark_[n] == kChain) {
        out_->Fault(file_, BlockPlace(n), "Is on the free list and on the chain.");
        return;
      }
      if (mark_[n] == kFree) {
        out_->Fault(file_, from, "The free list links to block " + std::to_string(n) + " a second time (a loop).");
        return;
      }
      uint16_t next = 0, prev = 0;
      Status s = t_.ReadBlockLinks(n, &next, &prev);
      if (!s.ok()) {
        out_->Fault(file_, BlockPlace(n), Describe(s));
        return;
      }
      mark_[n] = kFree;
      pred = n;
      n = next;
    }
  }

  // Blocks that neither the chain nor the free list reaches: space an interrupted write leaves
  // (a block counted before it was linked, or unlinked before it was freed) when the records
  // in it are also on the chain, or all but the one record the write was inserting (a split's
  // new block, not linked yet) or deleting (an emptied block, unlinked), with a predecessor on
  // the chain. Lost records otherwise. (Later writes change the neighbours' links, so the one
  // record cannot be told from a single record cut off the chain by outside damage.)
  void Unreached() {
    if (!chain_.sound) return;
    const uint16_t rs = h_.record_size;
    DataBlock b;
    for (uint32_t n = 1; n <= h_.file_blocks; ++n) {
      if (mark_[n] != kNone) continue;
      Status s = t_.ReadBlock(uint16_t(n), &b);
      if (s.ok() && b.count > 0) Present();
      int missing = 0;
      for (int i = 0; s.ok() && i < b.count; ++i) {
        const char* r = b.record(i, rs);
        if (!present_.count(Fnv1a64(t_.keyed() ? std::string(r, t_.key_size()) : std::string(r, rs)))) ++missing;
      }
      if (missing == 1 && FollowsChain(b)) {
        out_->Warning(file_, BlockPlace(uint16_t(n)),
                      "Is reached by neither the chain nor the free list: a block a write that stopped was "
                      "splitting off or unlinking, whose one record the chain lacks is the record that write "
                      "inserted or deleted; reclaimable by a rebuild.");
        continue;
      }
      if (missing > 0) chain_.lost.push_back(uint16_t(n));
      if (missing > 0)
        out_->Fault(file_, BlockPlace(uint16_t(n)),
                    "Is reached by neither the chain nor the free list and holds " + std::to_string(missing) +
                        " records that the chain lacks (lost records).");
      else
        out_->Warning(file_, BlockPlace(uint16_t(n)),
                      "Is reached by neither the chain nor the free list and holds no record the chain lacks: "
                      "space a write that stopped part-way left, reclaimable by a rebuild.");
    }
  }

  const ChainFacts& chain() const { return chain_; }

 private:
  enum Mark : uint8_t { kNone, kChain, kFree };

  // The hashes of the chain's keys (whole records when unkeyed), made the first time a block
  // off the chain holds records: a table without such blocks (nearly every one) is not held
  // record by record in memory.
  void Present() {
    if (present_made_) return;
    present_made_ = true;
    const uint16_t rs = h_.record_size;
    DataBlock b;
    for (uint16_t n : chain_.blocks) {
      if (!t_.ReadBlock(n, &b).ok()) continue;  // read when the chain was walked
      for (int i = 0; i < b.count; ++i) {
        const char* r = b.record(i, rs);
        present_.insert(Fnv1a64(t_.keyed() ? std::string(r, t_.key_size()) : std::string(r, rs)));
      }
    }
  }

  // Whether block `b` names a block of the chain (or none) as its predecessor, as the new block
  // of a split and an unlinked block do.
  bool FollowsChain(const DataBlock& b) const {
    return b.prev == 0 || (b.prev <= h_.file_blocks && mark_[b.prev] == kChain);
  }

  void AutoIncrement(const char* record) {
    for (const Field& f : h_.fields) {
      if (f.type != FieldType::kAutoIncrement) continue;
      Value v = DecodeField(f, record);
      if (!v.null && v.integer > max_auto_) max_auto_ = v.integer;
    }
  }

  Table& t_;
  const FileHeader& h_;
  Findings* out_;
  std::string file_;
  ChainFacts chain_;
  std::vector<uint8_t> mark_;
  std::unordered_set<uint64_t> present_;  // see Present
  bool present_made_ = false;
  uint16_t last_ = 0;
  int64_t max_auto_ = 0;
};

}  // namespace
}  // namespace verify

Status VerifyTable(const std::string& path, const PasswordProvider& passwords, std::vector<Finding>* findings) {
  findings->clear();
  verify::Findings out(findings);
  // A rebuild's swap that a stop cut short is finished by every open of ours, this one too.
  std::string swap_record;
  const bool swap_left = SwapRecordFound(DirName(path), BaseName(path), &swap_record);
  std::unique_ptr<Table> t;
  Status s = Table::Open(DirName(path), BaseName(path), OpenMode::kCheck, &t, passwords);
  if (swap_left && !FileExists(swap_record))
    out.Warning(BaseName(swap_record), "",
                "Recorded a rebuild's swap of families that a stop cut short; this check's open finished it, as "
                "every open of ours does: the new family is in its place, the original in its folder.");
  if (!s.ok()) {
    if (!verify::IsDamage(s)) return s;
    std::string file = BaseName(path);
    for (const std::string& l : s.lines())
      if (l.rfind("File: ", 0) == 0 || l.rfind("Table: ", 0) == 0) file = BaseName(l.substr(l.find(' ') + 1));
    out.Fault(file, "", verify::Describe(s) + " The table does not open; nothing further is checked.");
    return Status::OK();
  }
  return VerifyOpenTable(*t, findings);
}

Status VerifyOpenTable(Table& table, std::vector<Finding>* findings) {
  verify::Findings out(findings);
  Table* t = &table;
  // One view of the family for the whole check: writers of ours wait until it is done.
  PX_RETURN_IF_ERROR(t->BeginHold(false));
  verify::ChainCheck chain(*t, &out);
  chain.FileSize();
  chain.Chain();
  chain.FreeList();
  chain.Unreached();
  chain.Counters();
  out.CloseRepeated();
  verify::CheckPrimaryIndex(*t, chain.chain(), &out);
  bool unfinished = false;
  Status s = t->StampNoteUnfinished(&unfinished);
  if (!s.ok()) out.Fault(BaseName(t->StampNotePath()), "", verify::Describe(s));
  if (unfinished)
    out.OutOfDate(BaseName(t->StampNotePath()), "",
                  "Notes an advance of the change stamps that a write stopped part-way; the next write finishes it.");
  else if (s.ok() && FileExists(t->StampNotePath()))
    out.Warning(BaseName(t->StampNotePath()), "",
                "Notes an advance of the change stamps that the files no longer show (they were written since); the "
                "next write of ours removes it.");
  // A guard file a stop of ours left: the check has read the bytes it would put back in their place.
  const WriteGuard::Pending& guard = t->guard_pending();
  const std::string guard_file = BaseName(WriteGuard::PathFor(t->path()));
  if (guard.torn)
    out.OutOfDate(guard_file, "",
                  "Holds the " + verify::CountOf(guard.undo.bytes.size(), "byte") + " at offset " +
                      std::to_string(guard.undo.offset) + " of " + BaseName(guard.member) +
                      " that a write cut short at a page boundary overwrote; the next open of ours that can write "
                      "the table puts them back (this check read them in their place).");
  else if (guard.present)
    out.Warning(guard_file, "",
                "Left by a stop of ours with no write to undo; the next open of ours that can write the table "
                "removes it.");
  verify::CheckSecondaryIndexes(*t, chain.chain(), &out);
  verify::CheckBlobs(*t, chain.chain(), &out);
  out.CloseRepeated();
  return t->EndHold();
}

Verdict VerdictOf(const std::vector<Finding>& findings) {
  Verdict v = Verdict::kSound;
  for (const Finding& f : findings) {
    if (f.severity == Severity::kFault) return Verdict::kDamaged;
    if (f.severity == Severity::kOutOfDate) v = Verdict::kOutOfDate;
  }
  return v;
}

std::string FormatFinding(const Finding& f) {
  std::string line = f.severity == Severity::kFault ? "fault: " : f.severity == Severity::kOutOfDate ? "out of date: " : "warning: ";
  line += f.file;
  if (!f.place.empty()) line += ", " + f.place;
  return line + ": " + f.text;
}

}  // namespace px
