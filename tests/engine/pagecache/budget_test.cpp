// The pool budget: what VORNA_CACHE_BYTES means, and how a pool with a
// budget tops itself up when buffers are added.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

using BudgetTest = PageFileTest;

TEST(BudgetFromEnvironment, ReadsBytesWithAnOptionalUnit) {
  struct Case {
    const char* value;  // null: unset
    int32_t bytes;
  };
  const Case cases[] = {
      {nullptr, PC_DEFAULT_BUDGET},
      {"", PC_DEFAULT_BUDGET},
      {"0", 0},
      {"123456", 123456},
      {"64K", 64 * 1024},
      {"3k", 3 * 1024},
      {"12M", 12 * 1024 * 1024},
      {"1024M", PC_MAX_BUDGET},
      {"5000M", PC_MAX_BUDGET},
      {"99999999999999999999999", PC_MAX_BUDGET},
      {"12 M", PC_DEFAULT_BUDGET},
      {"-1", PC_DEFAULT_BUDGET},
      {"8MB", PC_DEFAULT_BUDGET},
      {"lots", PC_DEFAULT_BUDGET},
  };
  const char* old = std::getenv("VORNA_CACHE_BYTES");
  const std::string saved = old != nullptr ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      setenv("VORNA_CACHE_BYTES", c.value, 1);
    } else {
      unsetenv("VORNA_CACHE_BYTES");
    }
    EXPECT_EQ(pc_budget_from_environment(), c.bytes);
  }
  if (old != nullptr) {
    setenv("VORNA_CACHE_BYTES", saved.c_str(), 1);
  } else {
    unsetenv("VORNA_CACHE_BYTES");
  }
}

// Below its budget a pool makes a buffer for each page it has not cached
// rather than evict one, one at a time, and then evicts as a pool without a
// budget does; a buffer that cannot be made is no failure.
TEST_F(BudgetTest, APoolGrowsToItsBudgetAsPagesAreNeeded) {
  const int32_t per_buffer = static_cast<int32_t>(sizeof(PageBuffer)) + kPageSize;
  make_file("A.IDX", 12);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  pc_set_budget(pool, 6 * per_buffer + per_buffer / 2);
  EXPECT_EQ(buffers(pool).size(), 2u);  // setting the budget allocates nothing
  for (int32_t block = 1; block <= 2; ++block) use_page(f, block);
  EXPECT_EQ(pool->buffer_count, 2);
  // One that cannot be made: the page takes the least recently used buffer.
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  use_page(f, 3);
  EXPECT_EQ(pc_error, PC_OK);
  plat_fault_clear();
  EXPECT_EQ(pool->buffer_count, 2);
  EXPECT_EQ(cached_blocks(pool, f), (std::vector<int32_t>{2, 3}));

  // One slab with room for the rest of the budget; the buffers after the one
  // asked for are carved from it with no allocation of their own.
  EXPECT_EQ(pc_add_buffers(pool, 1), 1);  // exactly the ones asked for
  EXPECT_EQ(pool->buffer_count, 3);
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  use_page(f, 4);
  EXPECT_EQ(pool->buffer_count, 3);  // the empty buffer first
  use_page(f, 5);
  EXPECT_EQ(pool->buffer_count, 4);
  use_page(f, 4);  // cached: nothing made
  EXPECT_EQ(pool->buffer_count, 4);
  for (int32_t block = 6; block <= 11; ++block) use_page(f, block);
  EXPECT_EQ(pool->buffer_count, 6);  // the budget, and no more
  plat_fault_clear();
  for (int32_t block = 1; block <= 11; ++block) change_page(f, block, 0x10);
  EXPECT_EQ(pool->buffer_count, 6);
  EXPECT_EQ(pc_flush_file(f), 1);
  for (int32_t block = 1; block <= 11; ++block) EXPECT_EQ(disk_page("A.IDX", block)[2], 0x10);
  pc_close_file(f);

  for (int32_t bytes : {0, -5}) {
    pc_set_budget(pool, bytes);
    EXPECT_EQ(pool->budget_buffers, 0);
  }
  pc_set_budget(pool, 2000000000);
  EXPECT_EQ(pool->budget_buffers, PC_MAX_BUDGET / per_buffer);
}

// Below its budget a pool still gives up the buffers it is asked to remove
// (none is made to be removed), and takes them back for later pages before
// it carves new ones.
TEST_F(BudgetTest, RemovedBuffersGoBelowTheBudgetAndComeBackForPages) {
  const int32_t per_buffer = static_cast<int32_t>(sizeof(PageBuffer)) + kPageSize;
  make_file("A.IDX", 8);
  PagePool* pool = make_pool(4);
  CacheFile* f = open("A.IDX", pool);
  pc_set_budget(pool, 6 * per_buffer);
  for (int32_t block = 1; block <= 4; ++block) change_page(f, block, 0x21);
  EXPECT_EQ(pc_remove_buffers(pool, 3), 3);
  EXPECT_EQ(pool->buffer_count, 1);
  EXPECT_EQ(cached_blocks(pool, f), (std::vector<int32_t>{4}));
  for (int32_t block = 1; block <= 3; ++block) EXPECT_EQ(disk_page("A.IDX", block)[2], 0x21);

  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);  // the three come back unallocated
  for (int32_t block = 5; block <= 7; ++block) use_page(f, block);
  EXPECT_EQ(pool->buffer_count, 4);
  EXPECT_EQ(cached_blocks(pool, f), (std::vector<int32_t>{4, 5, 6, 7}));
  plat_fault_clear();
  EXPECT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(disk_page("A.IDX", 4)[2], 0x21);
  pc_close_file(f);
}

}  // namespace
