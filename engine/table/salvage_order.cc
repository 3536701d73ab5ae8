#include "engine/table/salvage_order.h"

namespace px {

namespace {

// The links taken so far: each block has at most one block after it and one before it.
struct Line {
  std::map<uint16_t, uint16_t> after, before;

  bool Free(uint16_t a, uint16_t b) const { return !after.count(a) && !before.count(b); }
  bool Has(uint16_t a, uint16_t b) const {
    const auto it = after.find(a);
    return it != after.end() && it->second == b;
  }
  // False when a or b already has another neighbour on that side.
  bool Take(uint16_t a, uint16_t b) {
    if (Has(a, b)) return true;
    if (!Free(a, b)) return false;
    after[a] = b;
    before[b] = a;
    return true;
  }
};

}  // namespace

bool OrderBlocksByLinks(const std::map<uint16_t, BlockLinks>& blocks, const std::set<uint16_t>& destroyed,
                        std::vector<uint16_t>* order) {
  order->clear();
  Line line;
  // Links both ends agree on, and links to or from a destroyed block, whose own links are gone.
  for (const auto& [a, l] : blocks) {
    if (l.next != 0) {
      const auto b = blocks.find(l.next);
      const bool agreed = b != blocks.end() && b->second.prev == a;
      if ((agreed || destroyed.count(l.next)) && !line.Take(a, l.next)) return false;
    }
    if (l.prev != 0 && destroyed.count(l.prev) && !line.Take(l.prev, a)) return false;
  }
  // Links one end gives while the other's link on that side is cut or points elsewhere: taken
  // where no agreed link holds either place, and only when no other such link wants it too.
  std::map<uint16_t, uint16_t> after, before;
  auto want = [&](uint16_t a, uint16_t b) {
    if (line.Has(a, b)) return true;
    if (!line.Free(a, b)) return true;  // an agreed link says otherwise
    const auto ia = after.find(a);
    const auto ib = before.find(b);
    if ((ia != after.end() && ia->second != b) || (ib != before.end() && ib->second != a)) return false;
    after[a] = b;
    before[b] = a;
    return true;
  };
  for (const auto& [a, l] : blocks) {
    if (l.next != 0 && blocks.count(l.next) && !want(a, l.next)) return false;
    if (l.prev != 0 && blocks.count(l.prev) && !want(l.prev, a)) return false;
  }
  for (const auto& [a, b] : after)
    if (!line.Take(a, b)) return false;

  // One line from one first block through every block.
  std::set<uint16_t> firsts;
  for (const auto& [n, l] : blocks)
    if (!line.before.count(n)) firsts.insert(n);
  for (const auto& [a, b] : line.after)
    if (!line.before.count(a)) firsts.insert(a);
  if (blocks.empty()) return true;
  if (firsts.size() != 1) return false;
  const uint16_t first = *firsts.begin();
  std::set<uint16_t> seen;
  for (uint16_t n = first;;) {
    if (!seen.insert(n).second) return false;
    if (blocks.count(n)) order->push_back(n);
    const auto it = line.after.find(n);
    if (it == line.after.end()) break;
    n = it->second;
  }
  if (order->size() != blocks.size()) {
    order->clear();
    return false;
  }
  return true;
}

}  // namespace px
