// Fixed-size pools: blocks are distinct, aligned and usable across several pages, released blocks
// are handed out again before fresh ones, and the count of blocks in use follows. Pointer lists that are
// views of another list's items copy them before they change.
#include "values/pointer_list.h"
#include "values/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

using namespace cwbk;

TEST(FixedPoolTest, BlocksAcrossPagesAreDistinctAlignedAndRecycled) {
  FixedPool pool(40, 16); // small pages: the test spans many of them
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) {
    void* p = pool.allocate();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, i, 40);
    blocks.push_back(p);
  }
  EXPECT_EQ(pool.blocksInUse(), 100u);
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 100u);
  for (int i = 0; i < 100; ++i) // no block overlaps another
    EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[39], static_cast<unsigned char>(i));
  std::set<void*> released;
  for (int i = 0; i < 100; i += 3) {
    pool.release(blocks[i]);
    released.insert(blocks[i]);
  }
  EXPECT_EQ(pool.blocksInUse(), 100u - released.size());
  for (size_t i = 0; i < released.size(); ++i)
    EXPECT_TRUE(released.count(pool.allocate())) << "a released block comes back first";
  EXPECT_FALSE(released.count(pool.allocate()));
  EXPECT_EQ(pool.blocksInUse(), 101u);
}

TEST(PointerListTest, AViewReadsTheOwnersItemsAndCopiesThemBeforeItChanges) {
  int items[5];
  PointerList<int*> owner;
  for (int i = 0; i < 3; ++i)
    owner.push_back(&items[i]);
  owner.keepInBlock();
  auto expect = [](const PointerList<int*>& list, std::vector<int*> want) {
    EXPECT_EQ(std::vector<int*>(list.begin(), list.end()), want);
  };
  {
    PointerList<int*> grown, shrunk, cleared;
    for (PointerList<int*>* view : {&grown, &shrunk, &cleared}) {
      view->push_back(&items[4]); // its own block, given up for the view
      view->push_back(&items[4]);
      view->share(owner);
      EXPECT_TRUE(view->isView());
      EXPECT_EQ(view->data(), owner.data());
    }
    grown.push_back(&items[3]);
    shrunk.erase(shrunk.begin());
    cleared.clear();
    EXPECT_FALSE(grown.isView());
    expect(grown, {&items[0], &items[1], &items[2], &items[3]});
    expect(shrunk, {&items[1], &items[2]});
    EXPECT_TRUE(cleared.empty());
    expect(owner, {&items[0], &items[1], &items[2]});
  } // the views end without releasing the owner's block
  expect(owner, {&items[0], &items[1], &items[2]});

  PointerList<int*> single, pair, view, pairView;
  single.push_back(&items[0]);
  view.share(single); // one item: copied, not a view
  EXPECT_FALSE(view.isView());
  single.clear();
  expect(view, {&items[0]});
  pair.push_back(&items[1]);
  pair.push_back(&items[2]);
  pairView.share(pair); // two items outside a block with a header: copied
  EXPECT_FALSE(pairView.isView());
  pair.keepInBlock();
  pairView.share(pair);
  EXPECT_TRUE(pairView.isView());
  expect(pairView, {&items[1], &items[2]});
}

// Every sequence of insertions and removals, null pointers among the items, leaves the list holding what
// a vector holds, through each of its forms (one item, a pair, a block).
TEST(PointerListTest, FollowsAVectorThroughEveryForm) {
  int items[8];
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 200; ++round) {
    PointerList<int*> list;
    std::vector<int*> model;
    for (int step = 0; step < 40; ++step) {
      if (model.empty() || next(3) != 0) {
        int* value = next(6) == 0 ? nullptr : &items[next(8)];
        size_t at = next(static_cast<uint32_t>(model.size() + 1));
        int** placed = list.insert(list.begin() + at, value);
        EXPECT_EQ(*placed, value);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), value);
      } else {
        size_t at = next(static_cast<uint32_t>(model.size()));
        list.erase(list.begin() + at);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      }
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(list.empty(), model.empty());
      ASSERT_EQ(std::vector<int*>(list.begin(), list.end()), model) << round << " " << step;
    }
  }
}
