// Pools of many buffers: pages are found through the pool's hash indexes, and
// the replacement order is still strict LRU, also while the pool grows past
// the table it starts with and when a larger table cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

// What the pool should hold, LRU end first: (file number, block), or
// (-1, -1) for an empty buffer.
struct Slot {
  int file;
  int32_t block;
  bool operator==(const Slot&) const = default;
};

void PrintTo(const Slot& s, std::ostream* os) { *os << s.file << ":" << s.block; }

class LruModel {
 public:
  void add_empty(int n) { slots_.insert(slots_.begin(), static_cast<size_t>(n), Slot{-1, -1}); }

  // Uses (file, block): true when it was cached already.
  bool use(int file, int32_t block) {
    auto it = std::find(slots_.begin(), slots_.end(), Slot{file, block});
    const bool hit = it != slots_.end();
    if (!hit) it = slots_.begin();  // nothing stays fixed: the LRU end is the victim
    slots_.erase(it);
    slots_.push_back(Slot{file, block});
    return hit;
  }

  const std::vector<Slot>& slots() const { return slots_; }

 private:
  std::vector<Slot> slots_;
};

std::vector<Slot> pool_slots(const PagePool* pool, const std::vector<CacheFile*>& files) {
  std::vector<Slot> out;
  for (const PageBuffer* b = pool->lru; b != nullptr; b = b->more_recent) {
    Slot s{-1, -1};
    for (size_t i = 0; i < files.size(); ++i) {
      if (b->file_serial == files[i]->serial) s = Slot{static_cast<int>(i), b->block};
    }
    out.push_back(s);
  }
  return out;
}

class LargePoolTest : public PageFileTest {
 protected:
  // Random fixes and releases over the files, checked against the model at
  // every step (the page's bytes, whether the file was read) and the list
  // order now and then.
  void run_random_uses(PagePool* pool, const std::vector<CacheFile*>& files, LruModel& model,
                       int steps, uint32_t seed, int32_t pages);
};

void LargePoolTest::run_random_uses(PagePool* pool, const std::vector<CacheFile*>& files,
                                    LruModel& model, int steps, uint32_t seed, int32_t pages) {
  std::mt19937 rng(seed);
  for (int step = 0; step < steps; ++step) {
    const int file = static_cast<int>(rng() % files.size());
    // Mostly a hot set, sometimes anywhere: both hits and evictions.
    const int32_t block = 1 + static_cast<int32_t>(rng() % 4 == 0 ? rng() % (pages - 1)
                                                                  : rng() % 40);
    const bool expect_hit = model.use(file, block);
    uint8_t* p = nullptr;
    const int32_t reads = reads_during([&] { p = pc_fix(files[file], block).data; });
    ASSERT_NE(p, nullptr) << "step " << step;
    EXPECT_EQ(reads, expect_hit ? 0 : 1) << "step " << step;
    EXPECT_EQ(bytes_at(p), original_page(block, kPageSize,
                                                                     static_cast<uint8_t>(file)))
        << "step " << step;
    ASSERT_EQ(pc_release(files[file], p, PC_UNCHANGED), 1);
    if (step % 97 == 0) {
      ASSERT_EQ(pool_slots(pool, files), model.slots()) << "step " << step;
    }
  }
  EXPECT_EQ(pool_slots(pool, files), model.slots());
}

TEST_F(LargePoolTest, LookupAndReplacementFollowTheLruOrderWhileThePoolGrows) {
  constexpr int32_t kPages = 300;
  make_file("A.IDX", kPages, kPageSize, 0);
  make_file("B.IDX", kPages, kPageSize, 1);
  PagePool* pool = make_pool(20);
  std::vector<CacheFile*> files = {open("A.IDX", pool), open("B.IDX", pool)};
  LruModel model;
  model.add_empty(20);
  run_random_uses(pool, files, model, 600, 1, kPages);

  // Past the table the pool starts with: every cached page is entered again.
  ASSERT_EQ(pc_add_buffers(pool, 180), 180);
  model.add_empty(180);
  EXPECT_EQ(pool_slots(pool, files), model.slots());
  run_random_uses(pool, files, model, 1500, 2, kPages);

  // The next, larger table cannot be had: the pool grows only as far as the
  // table it has can serve (half its 512 slots), says it ran short of
  // memory, and goes on finding its pages.
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(pc_add_buffers(pool, 200), 56);
  EXPECT_EQ(pc_error, PC_NO_MEMORY);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_ALLOC), 2);  // the table, then one slab of buffers
  plat_fault_clear();
  model.add_empty(56);
  run_random_uses(pool, files, model, 1500, 3, kPages);
}

TEST_F(LargePoolTest, ReleaseFindsTheBufferByItsAddressOnly) {
  make_file("A.IDX", 200);
  PagePool* pool = make_pool(150);
  CacheFile* f = open("A.IDX", pool);
  std::vector<uint8_t*> held;
  for (int32_t block = 1; block <= 120; ++block) held.push_back(pc_fix(f, block).data);
  uint8_t stranger[kPageSize] = {};
  EXPECT_EQ(pc_release(f, stranger, PC_UNCHANGED), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);
  EXPECT_EQ(pc_release(f, held[7] + 1, PC_UNCHANGED), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);
  for (uint8_t* p : held) ASSERT_EQ(pc_release(f, p, PC_UNCHANGED), 1);
  // Every fix is released: a second release of any of them is refused.
  EXPECT_EQ(pc_release(f, held[0], PC_UNCHANGED), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);
  EXPECT_EQ(pc_close_file(f), 1);
}

}  // namespace
