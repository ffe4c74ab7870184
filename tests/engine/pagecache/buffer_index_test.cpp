// The page table of a pool's buffer index on its own: pages entered and
// dropped in many orders, with many of them crowding the same slots, are
// found exactly while they are entered, also after the table grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/pagecache/buffer_lookup.h"
#include "engine/pagecache/pagecache.h"

namespace {

class BufferIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { bix_init(ix_); }
  void TearDown() override { bix_release(ix_); }

  // `count` buffers holding no page, chained as a pool's LRU list.
  void make_buffers(int count) {
    buffers_.assign(static_cast<size_t>(count), PageBuffer{});
    for (size_t i = 0; i < buffers_.size(); ++i) {
      PageBuffer& b = buffers_[i];
      b.data = data_ + i;  // distinct addresses, never read
      b.more_recent = i + 1 < buffers_.size() ? &buffers_[i + 1] : nullptr;
      bix_add_buffer(ix_, &b);
    }
  }

  void hold(int i, uint32_t serial, int32_t block) {
    PageBuffer& b = buffers_[static_cast<size_t>(i)];
    b.file_serial = serial;
    b.block = block;
    bix_add_page(ix_, &b);
  }

  void drop(int i) {
    PageBuffer& b = buffers_[static_cast<size_t>(i)];
    bix_drop_page(ix_, &b);
    b.file_serial = 0;
  }

  // Every buffer holding a page is found under its name, and the names of
  // the dropped pages find nothing.
  void expect_lookups(const std::vector<std::pair<uint32_t, int32_t>>& gone) {
    for (PageBuffer& b : buffers_) {
      if (b.file_serial != 0) {
        ASSERT_EQ(bix_find_page(ix_, b.file_serial, b.block), &b) << b.file_serial << ":" << b.block;
      }
    }
    for (const auto& [serial, block] : gone) {
      bool held = false;
      for (const PageBuffer& b : buffers_) {
        held = held || (b.file_serial == serial && b.block == block);
      }
      if (!held) {
        EXPECT_EQ(bix_find_page(ix_, serial, block), nullptr) << serial << ":" << block;
      }
    }
  }

  BufferIndex ix_;
  std::vector<PageBuffer> buffers_;
  uint8_t data_[1024] = {};
};

TEST_F(BufferIndexTest, PagesAreFoundExactlyWhileEnteredInAnyOrderOfDrops) {
  // Blocks of one file side by side, blocks far apart, and two files: all
  // fill the inline table to its room, so runs of probes wrap and overlap.
  const std::vector<std::vector<std::pair<uint32_t, int32_t>>> sets = {
      [] {
        std::vector<std::pair<uint32_t, int32_t>> v;
        for (int32_t b = 1; b <= 32; ++b) v.push_back({1, b});
        return v;
      }(),
      [] {
        std::vector<std::pair<uint32_t, int32_t>> v;
        for (int32_t b = 0; b < 32; ++b) v.push_back({7, b * 4096});
        return v;
      }(),
      [] {
        std::vector<std::pair<uint32_t, int32_t>> v;
        for (int32_t b = 1; b <= 16; ++b) {
          v.push_back({2, b});
          v.push_back({0xFFFFFFFFu, b});
        }
        return v;
      }(),
  };
  ASSERT_EQ(bix_room(ix_), 32);
  for (size_t set = 0; set < sets.size(); ++set) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << "set " << set << " seed " << seed);
      bix_release(ix_);
      make_buffers(32);
      const auto& pages = sets[set];
      for (int i = 0; i < 32; ++i) {
        const auto& [serial, block] = pages[static_cast<size_t>(i)];
        hold(i, serial, block);
      }
      expect_lookups({});
      std::vector<int> order(32);
      for (int i = 0; i < 32; ++i) order[static_cast<size_t>(i)] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(seed));
      // Drop half, enter them again under other blocks, then drop all.
      for (int k = 0; k < 16; ++k) drop(order[static_cast<size_t>(k)]);
      expect_lookups(pages);
      for (int k = 0; k < 16; ++k) hold(order[static_cast<size_t>(k)], 3, 1000 + k);
      expect_lookups(pages);
      for (int i : order) drop(i);
      expect_lookups(pages);
    }
  }
}

TEST_F(BufferIndexTest, AGrownTableFindsThePagesHeldBefore) {
  make_buffers(300);
  bix_reserve(ix_, 20, &buffers_[0]);
  for (int i = 0; i < 30; ++i) hold(i, 5, i);
  bix_reserve(ix_, 300, &buffers_[0]);
  EXPECT_GE(bix_room(ix_), 300);
  for (int i = 30; i < 300; ++i) hold(i, 6, i * 3);
  expect_lookups({});
  for (int i = 0; i < 300; i += 2) drop(i);
  expect_lookups({{5, 0}, {6, 90}});
  for (PageBuffer& b : buffers_) EXPECT_EQ(bix_buffer_at(ix_, b.data), &b);
}

}  // namespace
