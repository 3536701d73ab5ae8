// The order of a broken chain's blocks from their own links: a table of chains, each damaged in
// one way, with the order the links still give or none where they do not give one.
#include <gtest/gtest.h>

#include "engine/table/salvage_order.h"

namespace {

struct Block {
  uint16_t number, next, prev;
};

struct OrderCase {
  const char* name;
  std::vector<Block> blocks;       // the readable blocks whose records are kept
  std::set<uint16_t> destroyed;    // blocks whose contents are gone
  bool ordered;
  std::vector<uint16_t> order;
};

TEST(SalvageOrder, BlocksFollowTheirLinks) {
  const OrderCase cases[] = {
      {"whole chain out of number order", {{1, 5, 0}, {5, 3, 1}, {3, 0, 5}}, {}, true, {1, 5, 3}},
      {"a destroyed middle block joins its neighbours", {{1, 4, 0}, {2, 0, 4}}, {4}, true, {1, 2}},
      {"a destroyed first block", {{7, 8, 3}, {8, 0, 7}}, {3}, true, {7, 8}},
      {"a destroyed last block", {{2, 6, 0}, {6, 9, 2}}, {9}, true, {2, 6}},
      {"a cut next link: the back link tells", {{1, 0, 0}, {2, 3, 1}, {3, 0, 2}}, {}, true, {1, 2, 3}},
      {"a cut back link: the next link tells", {{1, 2, 0}, {2, 3, 0}, {3, 0, 2}}, {}, true, {1, 2, 3}},
      {"a link past a block: the agreed links win", {{1, 3, 0}, {2, 3, 1}, {3, 0, 2}}, {}, true, {1, 2, 3}},
      {"a single block", {{4, 0, 0}}, {}, true, {4}},
      {"two pieces nothing joins", {{1, 2, 0}, {2, 0, 1}, {5, 6, 0}, {6, 0, 5}}, {}, false, {}},
      {"two destroyed blocks in a row", {{1, 2, 0}, {3, 0, 4}}, {2, 4}, false, {}},
      {"two blocks claim one destroyed block's place", {{1, 9, 0}, {2, 9, 0}}, {9}, false, {}},
      {"a block nothing links to", {{1, 2, 0}, {2, 0, 1}, {8, 0, 0}}, {}, false, {}},
      {"a loop", {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}}, {}, false, {}},
      {"one link each way that disagree", {{1, 2, 0}, {2, 0, 0}, {3, 0, 1}}, {}, false, {}},
  };
  for (const OrderCase& c : cases) {
    std::map<uint16_t, px::BlockLinks> blocks;
    for (const Block& b : c.blocks) blocks[b.number] = px::BlockLinks{b.next, b.prev};
    std::vector<uint16_t> order{99};
    EXPECT_EQ(px::OrderBlocksByLinks(blocks, c.destroyed, &order), c.ordered) << c.name;
    EXPECT_EQ(order, c.order) << c.name;
  }
}

}  // namespace
