// Opening the memo file, its header, reading values and walking the allocations. Storing and
// freeing are in blob_store_write.cc.
#include "engine/store/blob_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "engine/format/cipher.h"
#include "engine/format/coding.h"
#include "engine/format/header.h"

namespace px {

namespace {

// Header fields a new file gets (constant in every file of the original engine).
const unsigned char kHeaderConstants[6] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
constexpr int kHeaderConstantsOffset = 0x05;
constexpr int kBlockSizeOffset = 0x0B;
constexpr int kSubAllocBlockSizeOffset = 0x0D;
constexpr int kChunkSizeOffset = 0x10;
constexpr int kSlotsOffset = 0x11;
// A value read in one piece at most (larger ones: the first block, then the rest).
constexpr uint64_t kOneRead = uint64_t(1) << 20;
// A walk reads this much of each allocation: its header, in one whole cipher chunk.
constexpr size_t kHeaderRead = kCipherChunk;
// Headers are walked through windows this large (a walk over a large file goes in few reads).
constexpr size_t kWalkWindow = size_t(1) << 20;

// The message of a decoder's status (its last line).
std::string What(const Status& s) { return s.lines().empty() ? "" : s.lines().back(); }

}  // namespace

Status BlobStore::Corrupt(const std::string& what) const {
  return Status::Error(kMemoCorrupt, {what, "File: " + file_->path()});
}

Status BlobStore::Open(const std::string& path, bool writable, const BlockCipher* cipher) {
  cipher_ = cipher;
  header_replaced_ = false;
  // A new descriptor: values copied from the old one (BlobOrigin) keep theirs.
  file_ = std::make_shared<File>();
  PX_RETURN_IF_ERROR(file_->Open(path, writable));
  PX_RETURN_IF_ERROR(file_->Size(&file_size_));
  disk_size_ = file_size_;
  walked_to_ = mb::kBlockSize;
  walk_stopped_ = false;
  torn_tail_.reset();
  return ParseHeader();
}

Status BlobStore::Refresh() {
  // Every operation of the table flushes what it changed; a header still marked changed here is
  // left from an operation that failed part-way, and the file is what counts now.
  header_dirty_ = false;
  pending_.clear();
  DropReadAhead();
  blocks_.clear();
  PX_RETURN_IF_ERROR(file_->Size(&file_size_));
  disk_size_ = file_size_;
  if (file_size_ < walked_to_) {
    // Another process cut the file back (it reclaimed a torn tail): walk again from the start.
    walked_to_ = mb::kBlockSize;
    walk_stopped_ = false;
  }
  return ParseHeader();
}

std::string BlobStore::FreshHeader() {
  std::string header(mb::kBlockSize, '\0');
  char* h = header.data();
  h[mb::kTypeOffset] = char(mb::kHeaderBlock);
  PutU16(h + mb::kBlocksOffset, 1);
  PutU16(h + mb::kCounterOffset, 1);
  std::memcpy(h + kHeaderConstantsOffset, kHeaderConstants, sizeof(kHeaderConstants));
  PutU16(h + kBlockSizeOffset, uint16_t(mb::kBlockSize));
  PutU16(h + kSubAllocBlockSizeOffset, uint16_t(mb::kBlockSize));
  h[kChunkSizeOffset] = char(mb::kChunk);
  PutU16(h + kSlotsOffset, mb::kSlots);
  PutU16(h + mb::kSubAllocThresholdOffset, uint16_t(mb::kSubAllocMax));
  PutU16(h + mb::kFreeTableCapacityOffset, mb::kFreeTableCapacity);
  return header;
}

Status BlobStore::OpenRebuildingHeader(const std::string& path, const BlockCipher* cipher, std::string* damage) {
  damage->clear();
  Status s = Open(path, false, cipher);
  if (s.ok() || s.code() != kMemoCorrupt || !file_->is_open()) return s;
  *damage = s.lines().size() > 1 ? s.lines()[1] : What(s);
  header_ = FreshHeader();
  header_replaced_ = true;
  return ParseHeader();
}

Status BlobStore::Create(const std::string& path, const BlockCipher* cipher) {
  cipher_ = cipher;
  file_ = std::make_shared<File>();
  header_replaced_ = false;
  PX_RETURN_IF_ERROR(file_->Create(path));
  header_ = FreshHeader();
  free_.clear();
  file_size_ = 0;
  disk_size_ = 0;
  walked_to_ = mb::kBlockSize;
  walk_stopped_ = false;
  torn_tail_.reset();
  return WriteHeader();
}

Status BlobStore::ParseHeader() {
  if (!header_replaced_) PX_RETURN_IF_ERROR(ReadBytes(0, mb::kBlockSize, &header_));
  mb::MemoHeader h;
  Status s = mb::DecodeMemoHeader(header_, file_size_, &h);
  if (!s.ok()) return Corrupt(What(s));
  header_.resize(mb::kBlockSize, '\0');
  free_ = std::move(h.free);
  rejected_free_ = std::move(h.rejected);
  header_entries_on_disk_ = h.entries_on_disk;
  header_dirty_ = false;
  return Status::OK();
}

uint16_t BlobStore::counter() const { return GetU16(header_.data() + mb::kCounterOffset); }

Status BlobStore::WriteHeader() {
  char* table = header_.data() + mb::kFreeTableOffset;
  std::memset(table, 0, size_t(mb::kFreeTableCapacity) * mb::kFreeEntrySize);
  size_t n = std::min<size_t>(free_.size(), mb::kFreeTableCapacity - 1);
  for (size_t i = 0; i < n; ++i) {
    PutU32(table + mb::kFreeEntrySize * i, free_[i].offset | free_[i].kind);
    PutU16(table + mb::kFreeEntrySize * i + 4, free_[i].amount);
  }
  free_.resize(n);
  // Only the part that holds data changes: the fixed fields and the entries in use now or at the
  // last write (so that entries dropped since are zeroed on disk), in whole 256-byte pieces.
  const size_t used = std::max(n, header_entries_on_disk_) + 1;
  size_t len = mb::kFreeTableOffset + mb::kFreeEntrySize * used;
  len = std::min<size_t>(mb::kBlockSize, (len + kCipherChunk - 1) / kCipherChunk * kCipherChunk);
  if (file_size_ < mb::kBlockSize) len = mb::kBlockSize;  // a new file gets its whole header block
  PX_RETURN_IF_ERROR(WriteBytes(0, header_.substr(0, len)));
  header_entries_on_disk_ = n;
  return Status::OK();
}

Status BlobStore::WritePending() {
  std::map<uint64_t, std::string> pending;
  pending.swap(pending_);
  // Past the end of the file contiguous pieces go out as one write: a stop anywhere in it, at a
  // page boundary too, leaves whole blocks past the old end, which no record points to yet.
  const auto inside_end = pending.lower_bound(disk_size_);
  for (auto it = inside_end; it != pending.end();) {
    uint64_t at = it->first;
    std::string bytes = std::move(it->second);
    for (++it; it != pending.end() && it->first == at + bytes.size(); ++it) bytes += it->second;
    PX_RETURN_IF_ERROR(IssueWrite(at, bytes.data(), bytes.size()));
  }
  // Inside the file each piece goes out on its own, the last first: values taken from a free run
  // lie before the run's new free prefix, and each of them is written before the one in front of
  // it shortens the run's old prefix, so the walk is sound between any two writes. One write
  // holding two pieces could be cut at the page between them (a kill ends a write at a page
  // boundary) and leave the first without what its header leads the walk to.
  for (auto it = std::make_reverse_iterator(inside_end); it != pending.rend(); ++it)
    PX_RETURN_IF_ERROR(IssueWrite(it->first, it->second.data(), it->second.size()));
  return Status::OK();
}

Status BlobStore::IssueWrite(uint64_t offset, const char* bytes, size_t n) {
  Status s = file_->WriteAt(offset, bytes, n);
  if (!s.ok()) {
    // A file-size limit or a full disk ends a write part-way: what it added past the old end
    // (a piece of a block) goes again, so that the file stays a whole number of blocks.
    uint64_t now = 0;
    if (offset + n > disk_size_ && file_->Size(&now).ok() && now > disk_size_) (void)file_->Truncate(disk_size_);
    return s;
  }
  disk_size_ = std::max<uint64_t>(disk_size_, offset + n);
  return Status::OK();
}

bool BlobStore::PendingTouches(uint64_t offset, uint64_t n) const {
  auto it = pending_.lower_bound(offset + n);
  if (it == pending_.begin()) return false;
  --it;
  return it->first + it->second.size() > offset;
}

Status BlobStore::Flush() {
  PX_RETURN_IF_ERROR(WritePending());
  if (!header_dirty_) return Status::OK();
  PX_RETURN_IF_ERROR(WriteHeader());
  header_dirty_ = false;
  return Status::OK();
}

Status BlobStore::ReadSpan(uint64_t offset, char* dst, size_t n, size_t* got) const {
  *got = 0;
  if (read_ahead_ && !cipher_) {
    // Two pieces are kept: a table written in key order keeps a row's small values in a shared
    // block that lies somewhat before its large ones, in the piece read before.
    const auto holds = [&](const AheadPiece& p) {
      return offset >= p.offset && offset + n <= p.offset + p.size;
    };
    const AheadPiece* p = holds(ahead_[0]) ? &ahead_[0] : holds(ahead_[1]) ? &ahead_[1] : nullptr;
    if (!p) {
      // One large sequential read instead of one per value, in place of the older piece. It
      // starts where the newer piece ends when the bytes asked for lie just past it, and else a
      // little before them: either way the shared block just before a large value (which holds
      // the same row's small values, read next) comes with it, not in a read of its own.
      const AheadPiece& newer = ahead_[older_piece_ ^ 1];
      const uint64_t newer_end = newer.offset + newer.size;
      uint64_t start = offset - std::min<uint64_t>(offset, kReadBehindBytes);
      if (newer.size != 0 && offset >= newer_end && offset - newer_end < kReadAheadBytes) start = newer_end;
      AheadPiece& older = ahead_[older_piece_];
      older_piece_ ^= 1;
      const size_t want = std::max(size_t(offset - start) + n, kReadAheadBytes);
      if (older.buffer.size() < want) older.buffer.resize(want);
      older.size = 0;  // a failed read leaves no piece behind
      size_t read = 0;
      PX_RETURN_IF_ERROR(file_->ReadAt(start, older.buffer.data(), want, &read));
      older.size = read;
      older.offset = start;
      p = &older;
    }
    const uint64_t end = p->offset + p->size;
    const size_t have = offset < end ? size_t(std::min<uint64_t>(n, end - offset)) : 0;
    if (have) std::memcpy(dst, p->buffer.data() + (offset - p->offset), have);
    *got = have;
    return Status::OK();
  }
  // Bytes of this operation that Flush has not written yet: from them alone when they hold the
  // whole span, else over what the file holds.
  auto it = pending_.upper_bound(offset);
  if (it != pending_.begin()) {
    auto prev = std::prev(it);
    if (offset + n <= prev->first + prev->second.size()) {
      std::memcpy(dst, prev->second.data() + (offset - prev->first), n);
      *got = n;
      return Status::OK();
    }
  }
  PX_RETURN_IF_ERROR(file_->ReadAt(offset, dst, n, got));
  for (const auto& [at, bytes] : pending_) {
    if (at >= offset + n || at + bytes.size() <= offset) continue;
    const uint64_t from = std::max(offset, at);
    const uint64_t to = std::min<uint64_t>(offset + n, at + bytes.size());
    std::memcpy(dst + (from - offset), bytes.data() + (from - at), size_t(to - from));
    *got = std::max<size_t>(*got, size_t(to - offset));
  }
  return Status::OK();
}

void BlobStore::KeepBlock(uint32_t offset, const std::string& block) const {
  if (blocks_.size() >= kKeptBlocks) blocks_.erase(blocks_.begin());
  blocks_[offset] = block;
}

void BlobStore::PatchBlocks(uint64_t offset, const char* bytes, uint64_t n) {
  if (blocks_.empty()) return;
  auto it = blocks_.lower_bound(uint32_t(offset - std::min<uint64_t>(offset, mb::kBlockSize - 1)));
  for (; it != blocks_.end() && it->first < offset + n; ++it) {
    const uint64_t from = std::max<uint64_t>(offset, it->first);
    const uint64_t to = std::min<uint64_t>(offset + n, uint64_t(it->first) + mb::kBlockSize);
    if (from >= to) continue;
    if (bytes)
      std::memcpy(it->second.data() + (from - it->first), bytes + (from - offset), size_t(to - from));
    else
      it->second.clear();  // written where its bytes are not known here: read again
  }
  for (auto i = blocks_.begin(); i != blocks_.end();) i = i->second.empty() ? blocks_.erase(i) : std::next(i);
}

Status BlobStore::ReadBytes(uint32_t offset, size_t n, std::string* out) const {
  const bool keep = !cipher_ && !read_ahead_ && file_->writable() && offset >= mb::kBlockSize;
  if (keep) {
    auto it = blocks_.find(offset - offset % mb::kBlockSize);
    if (it != blocks_.end() && offset % mb::kBlockSize + n <= mb::kBlockSize) {
      out->assign(it->second, offset % mb::kBlockSize, n);
      return Status::OK();
    }
  }
  out->resize(n);
  size_t got = 0;
  PX_RETURN_IF_ERROR(ReadSpan(offset, out->data(), n, &got));
  out->resize(got);
  if (cipher_) cipher_->Decrypt(out->data(), got / kCipherChunk * kCipherChunk, offset);
  if (keep && n == mb::kBlockSize && got == n && offset % mb::kBlockSize == 0) KeepBlock(offset, *out);
  return Status::OK();
}

Status BlobStore::WriteBytes(uint32_t offset, const std::string& bytes) {
  DropReadAhead();
  PatchBlocks(offset, bytes.data(), bytes.size());
  if (!cipher_ && offset >= mb::kBlockSize && bytes.size() == mb::kBlockSize && offset % mb::kBlockSize == 0)
    KeepBlock(offset, bytes);
  const uint64_t end = uint64_t(offset) + bytes.size();
  if (!cipher_ && offset >= mb::kBlockSize) {
    auto next = pending_.lower_bound(offset);
    auto same = next != pending_.end() && next->first == offset && next->second.size() <= bytes.size();
    bool overlaps = false;
    if (next != pending_.end() && !same && next->first < end) overlaps = true;
    if (same) {
      auto after = std::next(next);
      overlaps = after != pending_.end() && after->first < end;
    }
    std::map<uint64_t, std::string>::iterator before = pending_.end();
    if (next != pending_.begin()) {
      before = std::prev(next);
      if (before->first + before->second.size() > offset) overlaps = true;
    }
    if (overlaps) {
      // Seldom (a piece of a pending block rewritten): issue what is pending, then this.
      PX_RETURN_IF_ERROR(WritePending());
      PX_RETURN_IF_ERROR(IssueWrite(offset, bytes.data(), bytes.size()));
    } else if (same) {
      next->second = bytes;
    } else if (before != pending_.end() && before->first + before->second.size() == offset && offset >= file_size_) {
      before->second += bytes;  // the tail grows
    } else {
      pending_.emplace(offset, bytes);
    }
  } else if (!cipher_) {
    PX_RETURN_IF_ERROR(IssueWrite(offset, bytes.data(), bytes.size()));
  } else {
    std::string copy = bytes;
    cipher_->Encrypt(copy.data(), copy.size(), offset);
    PX_RETURN_IF_ERROR(IssueWrite(offset, copy.data(), copy.size()));
  }
  file_size_ = std::max<uint64_t>(file_size_, uint64_t(offset) + bytes.size());
  return Status::OK();
}

Status BlobStore::Read(const BlobRef& ref, const std::string& where, std::string* out, uint16_t* stored_mod) const {
  return ReadPrefix(ref, where, SIZE_MAX, out, stored_mod);
}

Status BlobStore::ReadPrefix(const BlobRef& ref, const std::string& where, size_t prefix, std::string* out,
                             uint16_t* stored_mod) const {
  const uint32_t off = ref.block_offset();
  const uint8_t slot = ref.slot();
  auto bad = [&](const std::string& what) {
    return Status::Error(kMemoCorrupt, {what, "Value: " + where, "File: " + file_->path()});
  };
  auto mismatch = [&](uint32_t stored, const std::string& at) {
    return bad("The record gives length " + std::to_string(ref.length) + "; " + at + " holds " +
               std::to_string(stored) + " bytes.");
  };
  // A value read whole lands in `out` itself, over what it held before (a buffer kept from row to
  // row is then neither filled with zeros first nor copied from another); its header is taken
  // off the front once it is checked. Anything else starts from an empty `out`.
  const uint64_t whole = uint64_t(mb::kSingleBlobHeader) + ref.length;
  const bool in_place = !cipher_ && slot == 0xFF && whole > mb::kBlockSize && whole <= kOneRead &&
                        off != 0 && off + whole <= file_size_ && prefix >= ref.length;
  if (!in_place) out->clear();
  struct ClearUnlessDone {
    std::string* out;
    bool done;
    ~ClearUnlessDone() {
      if (!done) out->clear();
    }
  } clear_unless_done{out, !in_place};
  if (off == 0) return bad("The pointer " + std::to_string(ref.address) + " points into the memo file header.");
  if (off >= file_size_)
    return bad("The pointer to offset " + std::to_string(off) + " is past the end of the memo file (" +
               std::to_string(file_size_) + " bytes).");
  // A value in blocks of its own that the file can hold is read in one piece (up to 1 MiB)
  // rather than its first block and then the rest; its header is checked all the same.
  const size_t first_n = in_place ? size_t(whole) : size_t(mb::kBlockSize);
  std::string own_first;
  std::string& first = in_place ? *out : own_first;
  PX_RETURN_IF_ERROR(ReadBytes(off, first_n, &first));
  mb::AllocationHeader h;
  Status s = mb::DecodeAllocationHeader(first, off, file_size_, &h);
  if (!s.ok()) return bad(What(s));
  // Texts for failures, made only for one.
  auto at = [&] { return "the allocation at offset " + std::to_string(off); };
  auto cut = [&] { return "The value at offset " + std::to_string(off) + " is cut short by the end of the memo file."; };
  if (h.type == mb::kSingleBlob) {
    if (slot != 0xFF) return bad("The pointer names slot " + std::to_string(slot) + " of a value in blocks of its own.");
    if (h.length != ref.length) return mismatch(h.length, at());
    if (stored_mod) *stored_mod = h.mod;
    if (in_place) {
      if (out->size() < whole) return bad(cut());  // the file shrank since
      out->erase(0, mb::kSingleBlobHeader);
      clear_unless_done.done = true;
      return Status::OK();
    }
    // h.length is now known to lie inside the file: the value can be allocated.
    try {
      const size_t n = std::min<size_t>(h.length, prefix);
      if (!cipher_) {
        out->resize(n);
        const size_t in_first = std::min<size_t>(n, first_n - mb::kSingleBlobHeader);
        if (first.size() < mb::kSingleBlobHeader + in_first) return bad(cut());  // the file shrank since
        std::memcpy(out->data(), first.data() + mb::kSingleBlobHeader, in_first);
        if (in_first < n) {
          size_t got = 0;
          PX_RETURN_IF_ERROR(ReadSpan(uint64_t(off) + mb::kBlockSize, out->data() + in_first, n - in_first, &got));
          if (got != n - in_first) return bad(cut());
        }
      } else {
        std::string span;
        PX_RETURN_IF_ERROR(ReadBytes(off, size_t(h.blocks) * mb::kBlockSize, &span));
        if (span.size() < mb::kSingleBlobHeader + size_t(h.length))
          return bad(cut());
        out->assign(span.data() + mb::kSingleBlobHeader, n);
      }
    } catch (const std::bad_alloc&) {
      out->clear();
      return Status::Error(kNoMemory, {"No memory for a value of " + std::to_string(h.length) + " bytes.",
                                       "Value: " + where, "File: " + file_->path()});
    }
    return Status::OK();
  }
  if (h.type == mb::kSubAllocated) {
    if (slot >= mb::kSlots) return bad("The pointer names slot " + std::to_string(slot) + " of a sub-allocated block.");
    mb::SubAllocatedBlock b;
    s = mb::DecodeSubAllocatedBlock(first, off, file_size_, &b);
    if (s.ok()) s = mb::CheckSlot(b, slot, off, file_size_);
    if (!s.ok()) return bad(What(s));
    const mb::Slot& e = b.slots[slot];
    if (e.length() != ref.length) return mismatch(e.length(), "slot " + std::to_string(slot) + " of " + at());
    if (stored_mod) *stored_mod = e.mod;
    out->assign(first.data() + size_t(e.start) * mb::kChunk, std::min<size_t>(e.length(), prefix));
    return Status::OK();
  }
  return bad("The pointer to offset " + std::to_string(off) + " names a free run.");
}

uint64_t BlobOrigin::body_offset() const { return uint64_t(allocation) + mb::kSingleBlobHeader; }

Status BlobStore::OriginOf(const BlobRef& ref, size_t leader, std::shared_ptr<BlobOrigin>* out) const {
  out->reset();
  const uint32_t off = ref.block_offset();
  if (cipher_ || ref.slot() != 0xFF || ref.length == 0 || off == 0 || off >= file_size_) return Status::OK();
  std::string first;
  PX_RETURN_IF_ERROR(ReadBytes(off, mb::kSingleBlobHeader + std::min<size_t>(leader, ref.length), &first));
  mb::AllocationHeader h;
  if (!mb::DecodeAllocationHeader(first, off, file_size_, &h).ok() || h.type != mb::kSingleBlob || h.length != ref.length)
    return Status::OK();
  auto o = std::make_shared<BlobOrigin>();
  o->file = file_;
  o->allocation = off;
  o->length = h.length;
  o->mod = h.mod;
  o->leader = first.substr(mb::kSingleBlobHeader);
  const uint64_t value_end = uint64_t(off) + mb::kSingleBlobHeader + h.length;
  o->padding = uint32_t(std::min<uint64_t>(uint64_t(off) + uint64_t(h.blocks) * mb::kBlockSize, file_size_) - value_end);
  *out = std::move(o);
  return Status::OK();
}

Status ReadBlobOrigin(const BlobOrigin& origin, const std::string& where, std::string* out) {
  out->clear();
  auto bad = [&](const std::string& what) {
    return Status::Error(kMemoCorrupt, {what, "Value: " + where, "File: " + (origin.file ? origin.file->path() : "")});
  };
  if (!origin.file || !origin.file->is_open()) return bad("The memo file the value was to be copied from is closed.");
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(origin.file->Size(&size));
  std::string head(mb::kSingleBlobHeader, '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(origin.file->ReadAt(origin.allocation, head.data(), head.size(), &got));
  head.resize(got);
  mb::AllocationHeader h;
  Status s = mb::DecodeAllocationHeader(head, origin.allocation, size, &h);
  if (!s.ok()) return bad(What(s));
  if (h.type != mb::kSingleBlob || h.length != origin.length || h.mod != origin.mod)
    return bad("The allocation at offset " + std::to_string(origin.allocation) +
               " no longer holds the value to be copied (another process changed the memo file).");
  try {
    out->resize(origin.length);
  } catch (const std::bad_alloc&) {
    return Status::Error(kNoMemory, {"No memory for a value of " + std::to_string(origin.length) + " bytes.",
                                     "Value: " + where});
  }
  PX_RETURN_IF_ERROR(origin.file->ReadAt(origin.body_offset(), out->data(), out->size(), &got));
  if (got != out->size()) return bad("The value at offset " + std::to_string(origin.allocation) + " is cut short by the end of the memo file.");
  return Status::OK();
}

Status BlobStore::DecodeAt(uint32_t offset, std::string_view raw, mb::AllocationHeader* h, bool* cut_short) const {
  std::string bytes(raw.substr(0, kHeaderRead));
  // Without a cipher a short read holds what the file has; with one only whole chunks decrypt.
  if (cipher_) {
    if (bytes.size() == kHeaderRead)
      cipher_->Decrypt(bytes.data(), bytes.size(), offset);
    else
      bytes.clear();
  }
  Status s = mb::DecodeAllocationHeader(bytes, offset, file_size_, h, cut_short);
  if (!s.ok() || h->type != mb::kSubAllocated || uint64_t(offset) + mb::kBlockSize <= file_size_) return s;
  // A sub-allocated block that the file ends inside: sound only when its values are whole.
  PX_RETURN_IF_ERROR(ReadBytes(offset, mb::kBlockSize, &bytes));
  mb::SubAllocatedBlock b;
  s = mb::DecodeSubAllocatedBlock(bytes, offset, file_size_, &b, cut_short);
  if (s.ok()) s = mb::CheckSlots(b, offset, file_size_, cut_short);
  return s;
}

Status BlobStore::Walk(uint32_t from, const std::function<void(const Allocation&)>* each, uint32_t* end,
                       std::optional<TornTail>* torn) const {
  // Headers are read through a window of the file, so that small allocations next to each
  // other cost one read between them.
  std::string window;
  uint64_t window_at = 0;
  uint64_t at = from;
  while (at < file_size_) {
    if (at < window_at || at + kHeaderRead > window_at + window.size()) {
      window.resize(kWalkWindow);
      size_t got = 0;
      PX_RETURN_IF_ERROR(file_->ReadAt(at, window.data(), window.size(), &got));
      window.resize(got);
      window_at = at;
    }
    mb::AllocationHeader h;
    bool cut = false;
    Status s = DecodeAt(uint32_t(at), std::string_view(window).substr(size_t(at - window_at)), &h, &cut);
    if (!s.ok()) {
      *end = uint32_t(at);
      if (s.code() != kMemoCorrupt) return s;  // an I/O error
      if (!cut) return Corrupt(What(s));
      *torn = TornTail{uint32_t(at), h.blocks, file_size_ - at, false};
      return Status::OK();
    }
    if (each) (*each)(Allocation{uint32_t(at), h.type, h.blocks});
    at += uint64_t(h.blocks) * mb::kBlockSize;
  }
  *end = uint32_t(std::min<uint64_t>(at, 0xFFFFFFFFu));
  return Status::OK();
}

Status BlobStore::WalkToEnd() {
  if (walk_stopped_ || walked_to_ >= file_size_) return Status::OK();
  std::optional<TornTail> torn;
  uint32_t end = walked_to_;
  Status s = Walk(walked_to_, nullptr, &end, &torn);
  walked_to_ = end;
  if (!s.ok()) {
    if (s.code() != kMemoCorrupt) return s;
    // Damage in the middle: where the allocations end cannot be known, so new ones go after
    // the last byte of the file (the check reports the damage).
    walk_stopped_ = true;
    return Status::OK();
  }
  if (torn) torn_tail_ = torn;
  return Status::OK();
}

Status BlobStore::ListAllocations(std::vector<Allocation>* out, std::optional<TornTail>* torn_out) const {
  out->clear();
  return ForEachAllocation([out](const Allocation& a) { out->push_back(a); }, torn_out);
}

Status BlobStore::ForEachAllocation(const std::function<void(const Allocation&)>& each,
                                    std::optional<TornTail>* torn_out) const {
  std::optional<TornTail> torn;
  uint32_t end = 0;
  PX_RETURN_IF_ERROR(Walk(mb::kBlockSize, &each, &end, &torn));
  if (torn_out) {
    *torn_out = torn;
    return Status::OK();
  }
  if (torn)
    return Corrupt("The last allocation, at offset " + std::to_string(torn->offset) + ", claims " +
                   std::to_string(torn->claimed_blocks) + " blocks, but the file ends " +
                   std::to_string(torn->bytes_present) + " bytes into it (a write cut off).");
  return Status::OK();
}

Status BlobStore::ReadSubAllocatedBlock(uint32_t offset, mb::SubAllocatedBlock* out) const {
  std::string bytes;
  PX_RETURN_IF_ERROR(ReadBytes(offset, mb::kBlockSize, &bytes));
  Status s = mb::DecodeSubAllocatedBlock(bytes, offset, file_size_, out);
  if (!s.ok()) return Corrupt(What(s));
  return Status::OK();
}

Status CreateMemoFileFor(const FileHeader& h, const std::string& path) {
  bool blobs = false;
  for (const Field& f : h.fields) blobs = blobs || IsBlobType(f.type);
  if (!blobs) return Status::OK();
  std::unique_ptr<MemoFileCipher> cipher;
  if (h.encrypted()) cipher = std::make_unique<MemoFileCipher>(h.password_checksum);
  BlobStore store;
  return store.Create(path, cipher.get());
}

}  // namespace px
