// The structure check of blob values: every pointer in the records against the memo file (block
// in range, type, length, modification number, leader bytes), values that two records share or
// that no record names, the free-space table against the blocks it names, and a torn tail.
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/check/verify_parts.h"
#include "engine/format/cipher.h"
#include "engine/port/file.h"
#include "engine/store/blob_store.h"

namespace px {
namespace verify {

namespace {

// A graphic's leader holds the bytes after its prefix.
constexpr size_t kGraphicPrefix = 8;

struct Pointer {
  uint32_t offset;
  uint8_t slot;
  bool operator<(const Pointer& o) const { return offset != o.offset ? offset < o.offset : slot < o.slot; }
};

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
    s = store_.ListAllocations(&allocations_, &torn_);
    if (!s.ok()) {
      walk_ok_ = false;
      out_->Fault(mb_name_, "", Describe(s) + " The allocations after it are not checked.");
    }
  }

  void Records() {
    DataBlock b;
    const uint16_t rs = t_.header().record_size;
    for (uint16_t n : chain_.blocks) {
      if (!t_.ReadBlock(n, &b).ok()) continue;  // the chain check reported it
      for (int i = 0; i < b.count; ++i) {
        const std::string raw(b.record(i, rs), rs);
        for (int fi : blob_fields_) CheckValue(raw, fi, RecordPlace(n, i));
      }
    }
    // Values of lost records are theirs, not space to reclaim.
    for (uint16_t n : chain_.lost) {
      if (!t_.ReadBlock(n, &b).ok()) continue;
      for (int i = 0; i < b.count; ++i)
        for (int fi : blob_fields_) {
          const BlobRef ref = ReadBlobRef(t_.fields()[size_t(fi)], b.record(i, rs));
          if (ref.address != 0 && ref.length != 0)
            referenced_.emplace(Pointer{ref.block_offset(), ref.slot()}, "lost " + RecordPlace(n, i));
        }
    }
  }

  void CheckValue(const std::string& raw, int fi, const std::string& record) {
    const Field& f = t_.fields()[size_t(fi)];
    const BlobRef ref = ReadBlobRef(f, raw.data());
    const std::string place = record + ", field " + f.name;
    const size_t leader = size_t(f.leader());
    if (ref.length == 0) {
      // A blank value has no pointer: a record that gives one with length 0 was written half
      // (its value's descriptor torn), and no reader can tell what it held.
      if (ref.address != 0)
        out_->Repeated("values of length 0 with a pointer", Severity::kFault, db_, place,
                       "Gives length 0 with a pointer to offset " + std::to_string(ref.block_offset()) +
                           " of the memo file (a value written half).");
      return;
    }
    if (ref.address == 0) {
      if (ref.length > leader)
        out_->Repeated("values without a pointer", Severity::kFault, db_, place,
                       "Holds " + CountOf(ref.length, "byte") + " but no pointer into the memo file.");
      return;
    }
    if (!store_ok_) {
      out_->Repeated("pointers into a memo file missing or unreadable", Severity::kFault, db_, place,
                     "Points to offset " + std::to_string(ref.block_offset()) +
                         " of the memo file, which is missing or cannot be read.");
      return;
    }
    // A value the record names is not space to reclaim, even when the pointer disagrees with it.
    const Pointer p{ref.block_offset(), ref.slot()};
    auto [it, fresh] = referenced_.emplace(p, place);
    std::string value;
    uint16_t mod = 0;
    Status s = store_.Read(ref, "field " + f.name, &value, &mod);
    if (!s.ok()) {
      out_->Repeated("bad blob pointers", Severity::kFault, db_, place, Describe(s));
      return;
    }
    if (!fresh)
      out_->Repeated("shared values", Severity::kFault, db_, place,
                     "Points to the value at offset " + std::to_string(p.offset) + " that " + it->second + " also points to.");
    if (mod != ref.mod)
      out_->Repeated("modification numbers", Severity::kFault, db_, place,
                     "Gives modification number " + std::to_string(ref.mod) + "; the memo file holds " +
                         std::to_string(mod) + " for the value (\"Blob has been modified.\").");
    const size_t from = f.type == FieldType::kGraphic ? std::min(kGraphicPrefix, value.size()) : 0;
    const size_t n = std::min(leader, value.size() - from);
    if (raw.compare(f.offset, n, value, from, n) != 0)
      out_->Repeated("leaders", Severity::kFault, db_, place,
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
    for (const BlobStore::Allocation& a : allocations_) {
      by_offset_[a.offset] = a;
      if (a.type == mb::kSingleBlob) {
        if (!referenced_.count(Pointer{a.offset, 0xFF})) leak(a.offset, uint64_t(a.blocks) * mb::kBlockSize);
      } else if (a.type == mb::kSubAllocated) {
        mb::SubAllocatedBlock sb;
        if (!store_.ReadSubAllocatedBlock(a.offset, &sb).ok()) continue;  // the walk decoded it
        sub_blocks_[a.offset] = sb;
        for (int i = 0; i < mb::kSlots; ++i)
          if (sb.slots[size_t(i)].live() && !referenced_.count(Pointer{a.offset, uint8_t(i)}))
            leak(a.offset, sb.slots[size_t(i)].length());
      }
    }
    bool torn_named = false;
    if (torn_) {
      for (const auto& [p, place] : referenced_) torn_named = torn_named || p.offset >= end_of_walk;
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
    const uint64_t end = uint64_t(offset) + uint64_t(blocks) * mb::kBlockSize;
    auto it = referenced_.lower_bound(Pointer{offset, 0});
    return it != referenced_.end() && it->first.offset < end;
  }

  void FreeTable() {
    for (const std::string& r : store_.rejected_free_entries())
      out_->Warning(mb_name_, "header", r + " The entry is not used; the next write drops it.");
    for (const mb::FreeEntry& e : store_.free_entries()) {
      const std::string place = "header, free-space entry for offset " + std::to_string(e.offset);
      auto it = by_offset_.find(e.offset);
      if (e.kind == mb::kEntryFreeRun) {
        if (HoldsReferenced(e.offset, e.amount)) {
          out_->Fault(mb_name_, place, "Lists " + std::to_string(e.amount) +
                                           " blocks as free that hold a value a record points to.");
        } else if (walk_ok_ && (it == by_offset_.end() || it->second.type != mb::kFree || it->second.blocks != e.amount)) {
          out_->Warning(mb_name_, place, "Lists a free run of " + std::to_string(e.amount) +
                                             " blocks that the blocks there do not show; the entry is checked before "
                                             "every use and never trusted.");
        }
      } else if (e.kind == mb::kEntrySubAllocated) {
        auto sb = sub_blocks_.find(e.offset);
        if (sb == sub_blocks_.end()) {
          if (HoldsReferenced(e.offset, 1) && it != by_offset_.end() && it->second.type == mb::kSingleBlob)
            out_->Fault(mb_name_, place, "Lists free chunks in a block that holds a value of its own a record points to.");
          else if (walk_ok_)
            out_->Warning(mb_name_, place, "Lists free chunks in a block that is not sub-allocated.");
          continue;
        }
        bool free_slot = false;
        const int free_chunks = mb::kChunksPerBlock - mb::LiveChunks(sb->second, &free_slot);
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
  std::vector<BlobStore::Allocation> allocations_;
  std::optional<BlobStore::TornTail> torn_;
  std::map<Pointer, std::string> referenced_;  // pointer -> the first record that names it
  std::map<uint32_t, BlobStore::Allocation> by_offset_;
  std::map<uint32_t, mb::SubAllocatedBlock> sub_blocks_;
};

}  // namespace

void CheckBlobs(Table& t, const ChainFacts& chain, Findings* out) { MemoCheck(t, chain, out).Run(); }

}  // namespace verify
}  // namespace px
