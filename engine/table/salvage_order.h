// The order of a damaged table's surviving blocks as their own links give it. Each data block
// names the blocks before and after it on the chain; where the chain is cut (a link zeroed, a
// block destroyed) the links that remain on either side still say which block followed which.
// Under a language driver whose order of text keys this engine does not have, that is the only
// sound way to put a broken chain's records back in the original engine's order.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace px {

struct BlockLinks {
  uint16_t next = 0;
  uint16_t prev = 0;
};

// Puts every block of `blocks` (the readable blocks whose records are kept, with their links) in
// one line: a follows b where both links say so, or where one says so and nothing says
// otherwise; a block of `destroyed` (its links unknown) joins the block that names it as next to
// the one that names it as previous. False, leaving `order` empty, when the links do not make one
// line through all of them (two pieces nothing joins, two blocks claiming one place, a loop).
bool OrderBlocksByLinks(const std::map<uint16_t, BlockLinks>& blocks, const std::set<uint16_t>& destroyed,
                        std::vector<uint16_t>* order);

}  // namespace px
