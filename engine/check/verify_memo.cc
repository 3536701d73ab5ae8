// The structure check of blob values: every pointer in the records against the memo file (block
// in range, type, length, modification number, leader bytes), values that two records share or
// that no record names, the free-space table against the blocks it names, and a torn tail.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "engine/check/memo_places.h"
#include "engine/check/verify_parts.h"
#include "engine/format/cipher.h"
#include "engine/port/file.h"
#include "engine/store/blob_store.h"

namespace px {
namespace verify {

namespace {

// A graphic's leader holds the bytes after its prefix.
constexpr size_t kGraphicPrefix = 8;

uint64_t KeyOf(const BlobRef& ref) { return uint64_t(ref.block_offset()) << 8 | ref.slot(); }

class MemoCheck {
 public:
  MemoCheck(Table& t, const ChainFacts& chain, Findings* out)
      : t_(t), chain_(chain), out_(out), db_(BaseName(t.path())) {}

  void Run() {
    for (size_t i = 0; i < t_.fields().size(); ++i)
      if (IsBlobType(t_.fields()[i].type)) blob_fields_.push_back(int(i));
    if (blob_fields_.empty()) return;
    mb_name_ = Companion(t_, "MB");
    if (mb_name_.empty()) {
      mb_name_ = StemOf(db_) + ".MB";
      out_->Fault(mb_name_, "", "The table has blob fields but its memo file is missing; the original engine does not open it so.");
    } else {
      OpenStore();
    }
    if (!chain_.sound) return;
    Records();
    if (!store_ok_) return;
    Allocations();
  }

 private:
  void OpenStore() {
    const std::string path = JoinPath(DirName(t_.path()), mb_name_);
    if (t_.header().encrypted()) cipher_ = std::make_unique<MemoFileCipher>(t_.header().password_checksum);
    Status s = store_.Open(path, false, cipher_.get());
    if (!s.ok()) {
      out_->Fault(mb_name_, "", Describe(s));
      return;
    }
    store_ok_ = true;
    // The check holds the table lock shared: nobody of ours writes meanwhile, so the values it
    // reads one by one in file order come from large pieces read ahead.
    store_.SetReadAhead(true);
    File f;
    if (f.Open(path, false).ok()) (void)f.Size(&store_size_);
    s = store_.ForEachAllocation([this](const BlobStore::Allocation& a) { allocations_.Add(a.offset, a.type, a.blocks); },
                                 &torn_);
    if (!s.ok()) {
      walk_ok_ = false;
      out_->Fault(mb_name_, "", Describe(s) + " The allocations after it are not checked.");
    }
  }

  // Two passes over the records: the first marks the value each names and finds those that
  // two records name (few: each is damage), the second checks each value against the memo
  // file and names, for a value named again, the record that named it first.
  void Records() {
    referenced_ = std::make_unique<ReferencedValues>(allocations_, store_size_);
    DataBlock b;
    const uint16_t rs = t_.header().record_size;
    for (uint16_t n : chain_.blocks) {
      if (!t_.ReadBlock(n, &b).ok()) continue;  // the chain check reported it
      for (int i = 0; i < b.count; ++i)
        for (int fi : blob_fields_) {
          const BlobRef ref = ReadBlobRef(t_.fields()[size_t(fi)], b.record(i, rs));
          if (ref.length != 0 && ref.address != 0 && store_ok_ && !referenced_->Add(ref.block_offset(), ref.slot()))
            shared_.insert(KeyOf(ref));
        }
    }
    // Values of lost records are theirs, not space to reclaim.
    for (uint16_t n : chain_.lost) {
      if (!t_.ReadBlock(n, &b).ok()) continue;
      for (int i = 0; i < b.count; ++i)
        for (int fi : blob_fields_) {
          const BlobRef ref = ReadBlobRef(t_.fields()[size_t(fi)], b.record(i, rs));
          if (ref.address != 0 && ref.length != 0) referenced_->Add(ref.block_offset(), ref.slot());
        }
    }
    for (uint16_t n : chain_.blocks) {
      if (!t_.ReadBlock(n, &b).ok()) continue;
      for (int i = 0; i < b.count; ++i)
        for (int fi : blob_fields_) CheckValue(std::string_view(b.record(i, rs), rs), fi, n, i);
    }
  }

  void CheckValue(std::string_view raw, int fi, uint16_t block, int index) {
    const Field& f = t_.fields()[size_t(fi)];
    const BlobRef ref = ReadBlobRef(f, raw.data());
    // Built only for a finding: most values have none.
    auto place = [&] { return RecordPlace(block, index) + ", field " + f.name; };
    const size_t leader = size_t(f.leader());
    if (ref.length == 0) {
      // A blank value has no pointer: a record that gives one with length 0 was written half
      // (its value's descriptor torn), and no reader can tell what it held.
      if (ref.address != 0)
        out_->Repeated("values of length 0 with a pointer", Severity::kFault, db_, place(),
                       "Gives length 0 with a pointer to offset " + std::to_string(ref.block_offset()) +
                           " of the memo file (a value written half).");
      return;
    }
    if (ref.address == 0) {
      if (ref.length > leader)
        out_->Repeated("values without a pointer", Severity::kFault, db_, place(),
                       "Holds " + CountOf(ref.length, "byte") + " but no pointer into the memo file.");
      return;
    }
    if (!store_ok_) {
      out_->Repeated("pointers into a memo file missing or unreadable", Severity::kFault, db_, place(),
                     "Points to offset " + std::to_string(ref.block_offset()) +
                         " of the memo file, which is missing or cannot be read.");
      return;
    }
    // A value the record names is not space to reclaim, even when the pointer disagrees with it.
    // (It was marked in the first pass.)
    const char* first_namer = nullptr;
    if (!shared_.empty() && shared_.count(KeyOf(ref))) {
      auto [it, fresh] = first_namers_.emplace(KeyOf(ref), "");
      if (fresh) it->second = place();
      else first_namer = it->second.c_str();
    }
    // Of the body only the part the leader repeats is read: the allocation's header, checked
    // against the pointer, already places the rest inside the file.
    const size_t from_at = f.type == FieldType::kGraphic ? kGraphicPrefix : 0;
    std::string& value = value_;
    uint16_t mod = 0;
    Status s = store_.ReadPrefix(ref, "field " + f.name, from_at + leader, &value, &mod);
    if (!s.ok()) {
      out_->Repeated("bad blob pointers", Severity::kFault, db_, place(), Describe(s));
      return;
    }
    if (first_namer)
      out_->Repeated("shared values", Severity::kFault, db_, place(),
                     "Points to the value at offset " + std::to_string(ref.block_offset()) + " that " + first_namer +
                         " also points to.");
    if (mod != ref.mod)
      out_->Repeated("modification numbers", Severity::kFault, db_, place(),
                     "Gives modification number " + std::to_string(ref.mod) + "; the memo file holds " +
                         std::to_string(mod) + " for the value (\"Blob has been modified.\").");
    const size_t from = f.type == FieldType::kGraphic ? std::min(kGraphicPrefix, value.size()) : 0;
    const size_t n = std::min(leader, value.size() - from);
    if (raw.substr(f.offset, n) != std::string_view(value).substr(from, n))
      out_->Repeated("leaders", Severity::kFault, db_, place(),
                     "The leader in the record differs from the start of the value in the memo file.");
  }

  void Allocations() {
    const uint32_t end_of_walk = torn_ ? torn_->offset : 0xFFFFFFFFu;
    uint64_t unreferenced = 0, bytes = 0;
    std::string first;
    auto leak = [&](uint32_t offset, uint64_t length) {
      if (unreferenced++ == 0) first = std::to_string(offset);
      bytes += length;
    };
    AllocationMap::Allocation a;
    for (uint64_t b = 0; allocations_.NextFrom(b, &a); b = a.offset / mb::kBlockSize + a.blocks) {
      if (a.type == mb::kSingleBlob) {
        if (!referenced_->Has(a.offset, 0xFF)) leak(a.offset, uint64_t(a.blocks) * mb::kBlockSize);
      } else if (a.type == mb::kSubAllocated) {
        mb::SubAllocatedBlock sb;
        if (!store_.ReadSubAllocatedBlock(a.offset, &sb).ok()) continue;  // the walk decoded it
        for (int i = 0; i < mb::kSlots; ++i)
          if (sb.slots[size_t(i)].live() && !referenced_->Has(a.offset, uint8_t(i)))
            leak(a.offset, sb.slots[size_t(i)].length());
      }
    }
    bool torn_named = false;
    if (torn_) {
      torn_named = referenced_->AnyFrom(end_of_walk);
      if (!torn_named) leak(torn_->offset, torn_->bytes_present);
    }
    if (unreferenced > 0)
      out_->Warning(mb_name_, "", "Reclaimable: " + CountOf(bytes, "byte") + " in " +
                                      CountOf(unreferenced, "allocation") + " that no record points to (values a write "
                                      "that stopped part-way left, or the original engine), the first at offset " +
                                      first + "; every reader passes over them, and a rebuild takes them back.");
    if (torn_ && !torn_named)
      out_->Warning(mb_name_, "offset " + std::to_string(torn_->offset),
                    "The last allocation claims " + CountOf(torn_->claimed_blocks, "block") + " but the file ends " +
                        CountOf(torn_->bytes_present, "byte") + " into it: a write cut off. No record points "
                        "there; the next value stored at the end of the file cuts the file back.");
    if (store_size_ % mb::kBlockSize != 0)
      out_->OutOfDate(mb_name_, "", "The file is " + CountOf(store_size_, "byte") +
                                        " long, not a whole number of 4 KiB blocks: pxlib and other readers refuse the "
                                        "whole memo file until the next value stored makes it whole.");
    FreeTable();
  }

  // Whether [offset, offset + blocks) holds a value some record points to.
  bool HoldsReferenced(uint32_t offset, uint32_t blocks) const {
    return referenced_->AnyIn(offset, uint64_t(offset) + uint64_t(blocks) * mb::kBlockSize);
  }

  void FreeTable() {
    for (const std::string& r : store_.rejected_free_entries())
      out_->Warning(mb_name_, "header", r + " The entry is not used; the next write drops it.");
    for (const mb::FreeEntry& e : store_.free_entries()) {
      const std::string place = "header, free-space entry for offset " + std::to_string(e.offset);
      AllocationMap::Allocation at;
      const bool walked = allocations_.At(e.offset, &at);
      if (e.kind == mb::kEntryFreeRun) {
        if (HoldsReferenced(e.offset, e.amount)) {
          out_->Fault(mb_name_, place, "Lists " + std::to_string(e.amount) +
                                           " blocks as free that hold a value a record points to.");
        } else if (walk_ok_ && (!walked || at.type != mb::kFree || at.blocks != e.amount)) {
          out_->Warning(mb_name_, place, "Lists a free run of " + std::to_string(e.amount) +
                                             " blocks that the blocks there do not show; the entry is checked before "
                                             "every use and never trusted.");
        }
      } else if (e.kind == mb::kEntrySubAllocated) {
        // The block is read again here: the free-space table names few blocks, and keeping every
        // decoded block of the file for them would cost far more.
        mb::SubAllocatedBlock sb;
        if (!walked || at.type != mb::kSubAllocated || !store_.ReadSubAllocatedBlock(e.offset, &sb).ok()) {
          if (HoldsReferenced(e.offset, 1) && walked && at.type == mb::kSingleBlob)
            out_->Fault(mb_name_, place, "Lists free chunks in a block that holds a value of its own a record points to.");
          else if (walk_ok_)
            out_->Warning(mb_name_, place, "Lists free chunks in a block that is not sub-allocated.");
          continue;
        }
        bool free_slot = false;
        const int free_chunks = mb::kChunksPerBlock - mb::LiveChunks(sb, &free_slot);
        if (free_chunks != e.amount)
          out_->Warning(mb_name_, place, "Lists " + std::to_string(e.amount) + " free chunks; the block has " +
                                             std::to_string(free_chunks) + ".");
      }
    }
  }

  Table& t_;
  const ChainFacts& chain_;
  Findings* out_;
  std::string db_, mb_name_;
  std::vector<int> blob_fields_;
  std::unique_ptr<MemoFileCipher> cipher_;
  BlobStore store_;
  bool store_ok_ = false;
  bool walk_ok_ = true;
  uint64_t store_size_ = 0;
  AllocationMap allocations_;
  std::optional<BlobStore::TornTail> torn_;
  std::unique_ptr<ReferencedValues> referenced_;
  std::set<uint64_t> shared_;                       // values two records of the chain name
  std::map<uint64_t, std::string> first_namers_;   // of those, the first record that names each
  std::string value_;                               // the start of the value in hand
};

}  // namespace

void CheckBlobs(Table& t, const ChainFacts& chain, Findings* out) { MemoCheck(t, chain, out).Run(); }

}  // namespace verify
}  // namespace px
