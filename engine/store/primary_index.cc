#include "engine/store/primary_index.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/format/coding.h"

namespace px {

namespace {

constexpr int kBlockHeader = idx::kBlockHeader;

int ComparePrefix(const std::string& key, const std::string& prefix) {
  size_t n = std::min(key.size(), prefix.size());
  int c = std::memcmp(key.data(), prefix.data(), n);
  if (c != 0) return c;
  return 0;
}

}  // namespace

Status DecodeIndexBlock(const char* bytes, size_t got, uint16_t number, uint32_t key_size, IndexBlock* out) {
  auto bad = [&](const std::string& what) {
    return Status::Error(kIndexCorrupt, {"Index block " + std::to_string(number) + " " + what});
  };
  const uint32_t rs = key_size + idx::kEntryTail;
  if (got < size_t(kBlockHeader)) return bad("is cut short.");
  const int16_t last = GetS16(bytes + 4);
  if (last < 0 || last % int(rs) != 0 || uint64_t(last) + rs + kBlockHeader > got)
    return bad("has a bad entry count (" + std::to_string(last) + " at offset 4 of the block).");
  out->number = number;
  out->next = GetU16(bytes);
  out->prev = GetU16(bytes + 2);
  const int count = last / int(rs) + 1;
  out->entries.clear();
  out->entries.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const char* e = bytes + kBlockHeader + size_t(i) * rs;
    IndexEntry en;
    en.key.assign(e, key_size);
    en.child = uint16_t(DecodeSortableInt(e + key_size + idx::kChildOffset, 2));
    en.count = uint16_t(DecodeSortableInt(e + key_size + idx::kCountOffset, 2));
    out->entries.push_back(std::move(en));
  }
  return Status::OK();
}

Status PrimaryIndex::ReadBlock(uint16_t number, IndexBlock* out) const {
  const FileHeader& h = file_header_;
  if (number == 0 || number > h.file_blocks)
    return Status::Error(kIndexCorrupt, {"Index block " + std::to_string(number) + " is outside the file's " +
                                         std::to_string(h.file_blocks) + " blocks."});
  const uint32_t bs = h.block_size();
  std::string buf(bs, '\0');
  const uint64_t off = h.BlockOffset(number);
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(off, buf.data(), bs, &got));
  if (cipher_) cipher_->Decrypt(buf.data(), got / kCipherChunk * kCipherChunk, off);
  return DecodeIndexBlock(buf.data(), got, number, key_size_, out);
}

int PrimaryIndex::capacity() const {
  // The original engine never fills an index block beyond one entry less than it holds.
  return int((header_.block_size() - kBlockHeader) / header_.record_size) - 1;
}

Status CheckIndexLayout(const FileHeader& table, const std::string& path) {
  uint32_t key_size = 0;
  for (int i = 0; i < table.key_fields && size_t(i) < table.fields.size(); ++i)
    key_size += table.fields[size_t(i)].length;
  const uint32_t entry = key_size + 6;
  const uint32_t usable = table.block_size() > uint32_t(kBlockHeader) ? table.block_size() - kBlockHeader : 0;
  if (usable / entry < 3)
    return Status::Error(kNotSupported,
                         {"The key of " + std::to_string(key_size) + " bytes leaves room for " +
                              std::to_string(usable / entry) + " entries in an index block of " +
                              std::to_string(table.block_size()) +
                              " bytes; a primary index needs at least 3 (larger blocks or a shorter key).",
                          "Table: " + path});
  return Status::OK();
}

Status PrimaryIndex::Create(const std::string& path, const FileHeader& table) {
  PX_RETURN_IF_ERROR(CheckIndexLayout(table, path));
  PX_RETURN_IF_ERROR(BuildPrimaryIndexHeader(table, BaseName(path), &header_));
  header_.path = path;
  ForgetWrittenBytes();
  PX_RETURN_IF_ERROR(file_.Create(path));
  key_size_ = header_.record_size - 6;
  nodes_.clear();
  leaf_node_of_.clear();
  return file_.WriteAt(0, header_.raw.data(), header_.raw.size());
}

Status PrimaryIndex::BuildInMemory(const FileHeader& table, const std::vector<LeafInfo>& leaves) {
  PX_RETURN_IF_ERROR(CheckIndexLayout(table, table.path));
  PX_RETURN_IF_ERROR(BuildPrimaryIndexHeader(table, "", &header_));
  key_size_ = header_.record_size - 6;
  BuildFrom(leaves);
  return Status::OK();
}

Status PrimaryIndex::Load(const std::string& path, bool writable, const FileHeader& table,
                          const std::vector<LeafInfo>& leaves) {
  ForgetWrittenBytes();
  PX_RETURN_IF_ERROR(file_.Open(path, writable));
  uint64_t size = 0;
  PX_RETURN_IF_ERROR(file_.Size(&size));
  std::string bytes(std::min<uint64_t>(size, 0x10000), '\0');
  size_t got = 0;
  PX_RETURN_IF_ERROR(file_.ReadAt(0, bytes.data(), bytes.size(), &got));
  bytes.resize(got);
  PX_RETURN_IF_ERROR(FileHeader::Parse(std::move(bytes), size, path, &header_));
  file_header_ = header_;
  auto corrupt = [&](const std::string& what) {
    return Status::Error(kIndexCorrupt, {what, "File: " + path});
  };
  if (header_.file_type != kPrimaryIndexFile && header_.file_type != kSecondaryIndex &&
      header_.file_type != kCompositeIndex)
    return corrupt("The file is not an index (file type " +
                   std::to_string(header_.file_type) + ").");
  if (header_.num_fields != table.key_fields)
    return corrupt("The index has " + std::to_string(header_.num_fields) +
                   " key fields; the table has " + std::to_string(table.key_fields) + ".");
  key_size_ = 0;
  for (int i = 0; i < table.key_fields; ++i) {
    const Field& a = header_.fields[size_t(i)];
    const Field& b = table.fields[size_t(i)];
    if (a.type != b.type || a.size != b.size)
      return corrupt("Key field " + std::to_string(i + 1) + " differs between table and index.");
    key_size_ += b.length;
  }
  if (header_.record_size != key_size_ + 6)
    return corrupt("The index entries are " + std::to_string(header_.record_size) + " bytes; the key needs " +
                   std::to_string(key_size_ + 6) + ".");
  if (header_.block_size() < uint32_t(kBlockHeader) + 3u * header_.record_size)
    return corrupt("An index block of " + std::to_string(header_.block_size()) + " bytes holds fewer than 3 entries of " +
                   std::to_string(header_.record_size) + " bytes.");
  if (header_.encrypted())
    cipher_ = std::make_unique<DataBlockCipher>(header_.password_checksum, header_.header_size, header_.block_size());
  if (header_.sort_order != table.sort_order)
    return Status::Error(0x2741, {"Language Drivers of Table and Index do not match", "File: " + path});
  // A header that counts blocks the file lacks is left by a stop (or damage): the blocks it
  // counts are not all there, whatever the tree that reads shows. Spare blocks past the count
  // are what a stopped rewrite or split leaves; the next flush cuts them off.
  const uint64_t counted_end = uint64_t(header_.header_size) + uint64_t(header_.file_blocks) * header_.block_size();
  Status s = size < counted_end
                 ? Status::Error(kIndexOutOfDate, {"The index header counts " + std::to_string(header_.file_blocks) +
                                                       " blocks; the file holds " +
                                                       std::to_string(size > header_.header_size
                                                                          ? (size - header_.header_size) / header_.block_size()
                                                                          : 0) +
                                                       ".",
                                                   "File: " + path})
                 : ReadTree(leaves);
  cut_spare_ = writable && size > counted_end;
  if (!s.ok()) {
    stale_ = true;
    stale_reason_ = s.text();
  }
  if (stale_) BuildFrom(leaves);
  return Status::OK();
}

Status PrimaryIndex::ReadTree(const std::vector<LeafInfo>& leaves) {
  ForgetWrittenBytes();
  nodes_.clear();
  leaf_node_of_.clear();
  auto bad = [&](const std::string& what) {
    return Status::Error(kIndexOutOfDate, {what, "File: " + file_.path()});
  };
  if (header_.index_levels == 0 || header_.file_blocks == 0) {
    if (!leaves.empty()) return bad("The index is empty but the table holds records.");
    // An emptied table keeps one index block with no entries.
    if (header_.file_blocks > 0) {
      Node n;
      n.block = 1;
      n.level = 1;
      nodes_[1] = n;
      header_.index_root = 1;
    }
    return Status::OK();
  }
  if (header_.index_root == 0 || header_.index_root > header_.file_blocks)
    return bad("The index root block " + std::to_string(header_.index_root) + " is outside the file.");
  std::set<uint16_t> seen;
  std::vector<LeafInfo> found;
  // Depth-first, left to right.
  struct Frame { uint16_t block; int level; uint16_t parent; };
  std::vector<Frame> stack{{header_.index_root, header_.index_levels, 0}};
  IndexBlock block;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.block == 0 || f.block > header_.file_blocks || !seen.insert(f.block).second)
      return bad("Index block " + std::to_string(f.block) + " is outside the file or reached twice.");
    Status s = ReadBlock(f.block, &block);
    if (!s.ok()) {
      if (s.code() != kIndexCorrupt) return s;
      return bad(s.lines().back());
    }
    Node n;
    n.block = f.block;
    n.level = f.level;
    n.parent = f.parent;
    n.next = block.next;
    n.prev = block.prev;
    const int count = int(block.entries.size());
    for (IndexEntry& e : block.entries) n.entries.push_back(Entry{std::move(e.key), e.child, e.count});
    if (f.level > 1)
      for (int i = count - 1; i >= 0; --i)
        stack.push_back({n.entries[size_t(i)].child, f.level - 1, f.block});
    else
      for (const Entry& en : n.entries) found.push_back({en.child, en.count, en.key});
    nodes_[f.block] = std::move(n);
  }
  if (found.size() != leaves.size())
    return bad("The index names " + std::to_string(found.size()) + " data blocks; the table has " +
               std::to_string(leaves.size()) + ".");
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i].block != leaves[i].block || found[i].count != leaves[i].count ||
        found[i].first_key != leaves[i].first_key)
      return bad("Index entry " + std::to_string(i + 1) + " does not match data block " +
                 std::to_string(leaves[i].block) + ".");
  }
  // Upper-level counts are recomputed: the 16-bit words cannot hold large sums.
  std::vector<uint16_t> by_level;
  for (auto& [b, n] : nodes_) by_level.push_back(b);
  std::sort(by_level.begin(), by_level.end(),
            [&](uint16_t a, uint16_t b) { return nodes_[a].level < nodes_[b].level; });
  for (uint16_t b : by_level) {
    Node& n = nodes_[b];
    if (n.level == 1) {
      for (const Entry& e : n.entries) leaf_node_of_[e.child] = b;
      continue;
    }
    for (Entry& e : n.entries) {
      const Node& c = nodes_.at(e.child);
      if (c.entries.empty() || c.entries[0].key != e.key)
        return bad("Index block " + std::to_string(b) + " has an entry whose key differs from its child's.");
      uint32_t sum = 0;
      for (const Entry& ce : c.entries) sum += ce.count;
      e.count = sum;
    }
  }
  // Every block the header counts is in the tree, and the index chain runs through them all
  // from the first block to the last: a stop in a split or a rewrite leaves it otherwise.
  if (nodes_.size() != header_.file_blocks || header_.used_blocks != header_.file_blocks)
    return bad("The index header counts " + std::to_string(header_.file_blocks) + " blocks (" +
               std::to_string(header_.used_blocks) + " in use); its tree has " + std::to_string(nodes_.size()) + ".");
  {
    uint16_t n = header_.first_block, pred = 0;
    size_t walked = 0;
    while (n != 0 && walked <= nodes_.size()) {
      auto it = nodes_.find(n);
      if (it == nodes_.end() || it->second.prev != pred) break;
      pred = n;
      n = it->second.next;
      ++walked;
    }
    if (n != 0 || walked != nodes_.size() || pred != header_.last_block)
      return bad("The index chain does not run through the blocks of its tree from block " +
                 std::to_string(header_.first_block) + " to block " + std::to_string(header_.last_block) + ".");
  }
  // A stop between the index blocks and the index header leaves the header's entry count
  // behind the blocks: the blocks are what the tree is, and the next flush writes the count.
  uint32_t entries = 0;
  for (const auto& [b, n] : nodes_) entries += uint32_t(n.entries.size());
  if (entries != header_.num_records) {
    header_.num_records = entries;
    header_dirty_ = true;
  }
  return Status::OK();
}

void PrimaryIndex::BuildFrom(const std::vector<LeafInfo>& leaves) {
  nodes_.clear();
  leaf_node_of_.clear();
  rewrite_all_ = true;
  header_dirty_ = true;
  if (leaves.empty()) {
    // An index with no entries keeps one empty block when the table has one.
    header_.index_levels = 0;
    header_.index_root = 1;
    header_.file_blocks = header_.used_blocks = 0;
    header_.first_block = header_.last_block = 0;
    header_.num_records = 0;
    return;
  }
  const size_t cap = size_t(capacity());
  // Levels bottom-up; each level's nodes hold up to `cap` entries.
  std::vector<std::vector<Node>> levels;
  std::vector<Entry> entries;
  for (const LeafInfo& l : leaves) entries.push_back({l.first_key, l.block, l.count});
  int level = 1;
  while (true) {
    std::vector<Node> nodes;
    for (size_t i = 0; i < entries.size(); i += cap) {
      Node n;
      n.level = level;
      n.entries.assign(entries.begin() + long(i),
                       entries.begin() + long(std::min(entries.size(), i + cap)));
      nodes.push_back(std::move(n));
    }
    levels.push_back(std::move(nodes));
    if (levels.back().size() == 1) break;
    entries.clear();
    for (const Node& n : levels.back()) {
      uint32_t sum = 0;
      for (const Entry& e : n.entries) sum += e.count;
      entries.push_back({n.entries[0].key, 0, sum});
    }
    ++level;
  }
  // Root first, then each lower level, all chained in that order.
  uint16_t next_block = 1;
  for (int li = int(levels.size()) - 1; li >= 0; --li)
    for (Node& n : levels[size_t(li)]) n.block = next_block++;
  for (size_t li = 1; li < levels.size(); ++li) {
    size_t child = 0;
    for (Node& n : levels[li])
      for (Entry& e : n.entries) {
        e.child = levels[li - 1][child].block;
        levels[li - 1][child].parent = n.block;
        ++child;
      }
  }
  std::vector<uint16_t> chain;
  for (int li = int(levels.size()) - 1; li >= 0; --li)
    for (Node& n : levels[size_t(li)]) chain.push_back(n.block);
  for (int li = int(levels.size()) - 1; li >= 0; --li)
    for (Node& n : levels[size_t(li)]) {
      size_t pos = size_t(n.block - 1);
      n.prev = pos == 0 ? 0 : chain[pos - 1];
      n.next = pos + 1 < chain.size() ? chain[pos + 1] : 0;
      if (n.level == 1)
        for (const Entry& e : n.entries) leaf_node_of_[e.child] = n.block;
      nodes_[n.block] = std::move(n);
    }
  header_.index_levels = uint8_t(levels.size());
  header_.index_root = 1;
  header_.file_blocks = header_.used_blocks = uint16_t(chain.size());
  header_.first_block = 1;
  header_.last_block = chain.back();
  header_.num_records = 0;
  for (auto& [b, n] : nodes_) header_.num_records += uint32_t(n.entries.size());
}

uint16_t PrimaryIndex::FindBlock(const std::string& key) const {
  if (header_.index_levels == 0 || nodes_.empty()) return 0;
  const Node* n = &nodes_.at(header_.index_root);
  while (true) {
    if (n->entries.empty()) return 0;
    size_t pick = 0;
    for (size_t i = 1; i < n->entries.size(); ++i) {
      if (std::memcmp(n->entries[i].key.data(), key.data(), key_size_) <= 0)
        pick = i;
      else
        break;
    }
    if (n->level == 1) return n->entries[pick].child;
    n = &nodes_.at(n->entries[pick].child);
  }
}

PrimaryIndex::Position PrimaryIndex::Locate(const std::string& prefix, bool inclusive) const {
  Position pos;
  if (header_.index_levels == 0 || nodes_.empty()) return pos;
  const Node* n = &nodes_.at(header_.index_root);
  while (true) {
    int pick = -1;
    for (size_t i = 0; i < n->entries.size(); ++i) {
      int c = ComparePrefix(n->entries[i].key, prefix);
      if (c < 0 || (inclusive && c == 0))
        pick = int(i);
      else
        break;
    }
    if (pick < 0) {
      // Only possible at the root: every record lies beyond the boundary.
      pos.block = 0;
      return pos;
    }
    for (int i = 0; i < pick; ++i) pos.before += n->entries[size_t(i)].count;
    if (n->level == 1) {
      pos.block = n->entries[size_t(pick)].child;
      return pos;
    }
    n = &nodes_.at(n->entries[size_t(pick)].child);
  }
}

std::vector<LeafInfo> PrimaryIndex::Leaves() const {
  std::vector<LeafInfo> out;
  if (header_.index_levels == 0 || nodes_.empty()) return out;
  std::vector<uint16_t> stack{header_.index_root};
  while (!stack.empty()) {
    const Node& n = nodes_.at(stack.back());
    stack.pop_back();
    if (n.level == 1) {
      for (const Entry& e : n.entries) out.push_back({e.child, e.count, e.key});
    } else {
      for (auto it = n.entries.rbegin(); it != n.entries.rend(); ++it) stack.push_back(it->child);
    }
  }
  return out;
}

int PrimaryIndex::EntryFor(const Node& n, uint16_t child) const {
  for (size_t i = 0; i < n.entries.size(); ++i)
    if (n.entries[i].child == child) return int(i);
  return -1;
}

void PrimaryIndex::UpdateUpwards(uint16_t block) {
  // Recompute the parent's entry for `block` (count and key) up to the root.
  while (true) {
    Node& n = NodeAt(block);
    MarkDirty(block);
    if (n.parent == 0) return;
    Node& p = NodeAt(n.parent);
    int i = EntryFor(p, block);
    if (i < 0) return;
    uint32_t sum = 0;
    for (const Entry& e : n.entries) sum += e.count;
    p.entries[size_t(i)].count = sum;
    if (!n.entries.empty()) p.entries[size_t(i)].key = n.entries[0].key;
    block = n.parent;
  }
}

void PrimaryIndex::SetLeaf(uint16_t block, uint32_t count, const std::string& first_key) {
  auto it = leaf_node_of_.find(block);
  if (it == leaf_node_of_.end()) return;
  Node& n = NodeAt(it->second);
  int i = EntryFor(n, block);
  if (i < 0) return;
  n.entries[size_t(i)].count = count;
  n.entries[size_t(i)].key = first_key;
  UpdateUpwards(n.block);
  header_dirty_ = true;
}

uint16_t PrimaryIndex::NewBlock() {
  header_.file_blocks++;
  header_.used_blocks = header_.file_blocks;
  header_dirty_ = true;
  return header_.file_blocks;
}

void PrimaryIndex::InsertLeafAfter(uint16_t after_block, const LeafInfo& leaf) {
  header_dirty_ = true;
  if (header_.index_levels == 0 || nodes_.empty()) {
    Node n;
    n.block = 1;
    n.level = 1;
    if (header_.file_blocks == 0) NewBlock();
    n.entries.push_back({leaf.first_key, leaf.block, leaf.count});
    nodes_.clear();
    nodes_[1] = n;
    leaf_node_of_[leaf.block] = 1;
    header_.index_root = 1;
    header_.index_levels = 1;
    header_.first_block = header_.last_block = 1;
    header_.num_records = 1;
    MarkDirty(1);
    return;
  }
  uint16_t node_block;
  size_t pos;
  if (after_block == 0) {
    // Before every entry: the leftmost level-1 node.
    const Node* n = &nodes_.at(header_.index_root);
    while (n->level > 1) n = &nodes_.at(n->entries[0].child);
    node_block = n->block;
    pos = 0;
  } else {
    node_block = leaf_node_of_.at(after_block);
    pos = size_t(EntryFor(NodeAt(node_block), after_block) + 1);
  }
  Node& n = NodeAt(node_block);
  n.entries.insert(n.entries.begin() + long(pos), {leaf.first_key, leaf.block, leaf.count});
  leaf_node_of_[leaf.block] = node_block;
  header_.num_records++;
  UpdateUpwards(node_block);
  SplitIfFull(node_block);
}

void PrimaryIndex::SplitIfFull(uint16_t block) {
  while (NodeAt(block).entries.size() > size_t(capacity())) {
    uint16_t nb = NewBlock();
    Node& old = NodeAt(block);
    Node fresh;
    fresh.block = nb;
    fresh.level = old.level;
    fresh.parent = old.parent;
    size_t half = old.entries.size() / 2;
    fresh.entries.assign(old.entries.begin() + long(half), old.entries.end());
    old.entries.resize(half);
    // Link the new block right after the old one, so level-1 blocks stay in key order.
    fresh.prev = block;
    fresh.next = old.next;
    if (old.next) {
      NodeAt(old.next).prev = nb;
      MarkDirty(old.next);
    } else {
      header_.last_block = nb;
    }
    old.next = nb;
    const int level = old.level;
    uint16_t parent = old.parent;
    nodes_[nb] = fresh;
    Node& f = NodeAt(nb);
    for (const Entry& e : f.entries) {
      if (level == 1)
        leaf_node_of_[e.child] = nb;
      else
        NodeAt(e.child).parent = nb;
    }
    MarkDirty(block);
    MarkDirty(nb);
    uint32_t sum = 0;
    for (const Entry& e : f.entries) sum += e.count;
    if (parent == 0) {
      // The root keeps its block (other readers expect the root in block 1): its entries move
      // into the new block and a second new block, both linked right after it.
      uint16_t lb = NewBlock();
      Node& root = NodeAt(block);
      Node& right = NodeAt(nb);
      Node left;
      left.block = lb;
      left.level = level;
      left.parent = block;
      left.entries = std::move(root.entries);
      right.parent = block;
      // Chain: root, left, right, then whatever followed the root.
      left.prev = block;
      left.next = nb;
      right.prev = lb;
      // right.next already holds the root's old successor.
      root.next = lb;
      for (const Entry& e : left.entries) {
        if (level == 1)
          leaf_node_of_[e.child] = lb;
        else
          NodeAt(e.child).parent = lb;
      }
      uint32_t lsum = 0;
      for (const Entry& e : left.entries) lsum += e.count;
      root.entries.clear();
      root.entries.push_back({left.entries[0].key, lb, lsum});
      root.entries.push_back({right.entries[0].key, nb, sum});
      root.level = level + 1;
      nodes_[lb] = std::move(left);
      header_.index_levels = uint8_t(level + 1);
      header_.num_records += 2;
      MarkDirty(lb);
      return;
    }
    Node& p = NodeAt(parent);
    int i = EntryFor(p, block);
    p.entries.insert(p.entries.begin() + i + 1, {f.entries[0].key, nb, sum});
    header_.num_records++;
    UpdateUpwards(block);
    block = parent;
  }
}

void PrimaryIndex::RemoveLeaf(uint16_t block) {
  auto it = leaf_node_of_.find(block);
  if (it == leaf_node_of_.end()) return;
  uint16_t node_block = it->second;
  leaf_node_of_.erase(it);
  Node& n = NodeAt(node_block);
  int i = EntryFor(n, block);
  if (i >= 0) n.entries.erase(n.entries.begin() + i);
  header_.num_records--;
  header_dirty_ = true;
  if (n.entries.empty()) {
    // An index block emptied: lay the whole index out afresh (rare; one entry per data block).
    std::vector<LeafInfo> leaves = Leaves();
    uint16_t had = header_.file_blocks;
    BuildFrom(leaves);
    if (leaves.empty() && had > 0) {
      // The table keeps its empty block 1, and the index keeps one empty block.
      Node e;
      e.block = 1;
      nodes_[1] = e;
      header_.file_blocks = header_.used_blocks = 1;
      header_.first_block = header_.last_block = 1;
    }
    return;
  }
  UpdateUpwards(node_block);
}

void PrimaryIndex::RenameLeaf(uint16_t from, uint16_t to) {
  auto it = leaf_node_of_.find(from);
  if (it == leaf_node_of_.end()) return;
  const uint16_t node_block = it->second;
  Node& n = NodeAt(node_block);
  const int i = EntryFor(n, from);
  if (i < 0) return;
  leaf_node_of_.erase(it);
  n.entries[size_t(i)].child = to;
  leaf_node_of_[to] = node_block;
  MarkDirty(node_block);
  header_dirty_ = true;
}

void PrimaryIndex::AdvanceStamp() {
  header_.index_stamp = NextChangeCount(header_.index_stamp);
  header_dirty_ = true;
}

void PrimaryIndex::SetStamp(uint8_t stamp) {
  header_.index_stamp = stamp;
  header_dirty_ = true;
}

Status PrimaryIndex::Flush(bool level1_last) {
  if (!file_.is_open()) return Status::OK();
  if (!rewrite_all_ && dirty_.empty() && !header_dirty_) return Status::OK();
  const uint32_t bs = header_.block_size();
  const uint16_t rs = header_.record_size;
  std::string buf(bs, '\0');
  // The index block right after the header, when it changed, goes out with the header in one
  // write, last: the header's bytes past its counters are written back as they were read.
  const bool with_header = !rewrite_all_ && !cipher_ && dirty_.count(1) && nodes_.count(1) &&
                           header_.raw.size() >= header_.header_size && header_.header_size >= hdr::kFixedEnd;
  auto encode_node = [&](const Node& n) -> Status {
    if (n.entries.size() * rs + kBlockHeader > bs)
      return Status::Error(kIndexCorrupt, {"Index block " + std::to_string(n.block) + " would hold " +
                                               std::to_string(n.entries.size()) + " entries.",
                                           "File: " + file_.path()});
    std::fill(buf.begin(), buf.end(), '\0');
    PutU16(buf.data(), n.next);
    PutU16(buf.data() + 2, n.prev);
    PutU16(buf.data() + 4, uint16_t(int16_t((int(n.entries.size()) - 1) * rs)));
    for (size_t i = 0; i < n.entries.size(); ++i) {
      char* e = buf.data() + kBlockHeader + i * rs;
      std::memcpy(e, n.entries[i].key.data(), key_size_);
      EncodeSortableInt(e + key_size_, 2, n.entries[i].child);
      EncodeSortableInt(e + key_size_ + 2, 2, int64_t(n.entries[i].count & 0xFFFF) - (n.entries[i].count & 0x8000 ? 0x10000 : 0));
      EncodeSortableInt(e + key_size_ + 4, 2, 0);
    }
    if (cipher_) cipher_->Encrypt(buf.data(), bs, header_.BlockOffset(n.block));
    return Status::OK();
  };
  // A write that fails leaves the range unknown: its bytes are forgotten before it and kept
  // again only once it is made.
  auto write_node = [&](const Node& n) -> Status {
    PX_RETURN_IF_ERROR(encode_node(n));
    auto known = written_.find(n.block);
    std::string now;
    if (known != written_.end()) {
      now = std::move(known->second);
      written_.erase(known);
    }
    PX_RETURN_IF_ERROR(file_.WriteAt(header_.BlockOffset(n.block), buf.data(), bs, now.size() == bs ? now.data() : nullptr));
    written_[n.block] = buf;
    return Status::OK();
  };
  auto write_header = [&]() -> Status {
    header_.StoreCounters();
    std::string head = std::move(written_head_);
    written_head_.clear();
    if (with_header) {
      PX_RETURN_IF_ERROR(encode_node(nodes_.at(1)));
      std::string both = header_.raw.substr(0, header_.header_size) + buf;
      auto known = written_.find(1);
      std::string now;
      if (known != written_.end() && head.size() >= header_.header_size && known->second.size() == bs)
        now = head.substr(0, header_.header_size) + known->second;
      written_.erase(1);
      PX_RETURN_IF_ERROR(file_.WriteAt(0, both.data(), both.size(), now.empty() ? nullptr : now.data()));
      written_head_ = header_.raw.substr(0, header_.header_size);
      written_[1] = buf;
      return Status::OK();
    }
    const bool known = head.size() >= size_t(hdr::kFixedEnd);
    PX_RETURN_IF_ERROR(file_.WriteAt(0, header_.raw.data(), hdr::kFixedEnd, known ? head.data() : nullptr));
    if (!known) head.clear();
    head.replace(0, std::min<size_t>(head.size(), hdr::kFixedEnd), header_.raw.data(), hdr::kFixedEnd);
    written_head_ = std::move(head);
    return Status::OK();
  };
  const uint64_t counted_end = header_.BlockOffset(1) + uint64_t(header_.file_blocks) * bs;
  if (rewrite_all_) {
    // The packed blocks, then the header that counts them, then the cut: a stop leaves spare
    // blocks past the count, never a header that counts blocks the file lacks.
    for (const auto& [b, n] : nodes_) PX_RETURN_IF_ERROR(write_node(n));
    PX_RETURN_IF_ERROR(write_header());
    ForgetWrittenBytes();
    PX_RETURN_IF_ERROR(file_.Truncate(counted_end));
  } else {
    // A split's new blocks go first, past the blocks the file counts, with every entry they
    // take over; then the header that counts them (with block 1 when that changed); then the
    // changed blocks from the top level down, so that a parent names a new block before the
    // block it split from gives its entries up. A stop in between leaves entries named twice
    // (each leading to the right block), never an entry that nothing names, and an index that
    // Load finds out of step with the chain.
    //
    // A change of counts and keys only (no block added, as many entries as the file holds)
    // writes its level-1 blocks next to the .DB header's write: first when the header counted
    // the change before (records added), last when it counts it after (records removed).
    // Another reader (pxlib) takes the index only while its level-1 counts add up to the record
    // count of the table's header, so the two files are out of step for that one stop, not for
    // the stops around the .PX header's and the upper levels' writes as well.
    const uint16_t counted = file_header_.file_blocks;
    bool adds_blocks = false;
    std::vector<const Node*> order;
    for (const auto& [b, d] : dirty_) {
      auto it = nodes_.find(b);
      if (it != nodes_.end() && b > counted) {
        adds_blocks = true;
        PX_RETURN_IF_ERROR(write_node(it->second));
      } else if (it != nodes_.end() && !(with_header && b == 1)) {
        order.push_back(&it->second);
      }
    }
    const bool same_shape = !adds_blocks && header_.num_records == file_header_.num_records &&
                            header_.index_levels == file_header_.index_levels;
    std::stable_sort(order.begin(), order.end(), [](const Node* a, const Node* b) { return a->level > b->level; });
    const bool level1_first = same_shape && !level1_last;
    if (level1_first)
      for (const Node* n : order)
        if (n->level == 1) PX_RETURN_IF_ERROR(write_node(*n));
    PX_RETURN_IF_ERROR(write_header());
    for (const Node* n : order)
      if (!level1_first || n->level > 1) PX_RETURN_IF_ERROR(write_node(*n));
    if (cut_spare_) {
      ForgetWrittenBytes();
      PX_RETURN_IF_ERROR(file_.Truncate(counted_end));
    }
  }
  cut_spare_ = false;
  dirty_.clear();
  rewrite_all_ = false;
  stale_ = false;
  header_dirty_ = false;
  file_header_ = header_;
  return Status::OK();
}

}  // namespace px
