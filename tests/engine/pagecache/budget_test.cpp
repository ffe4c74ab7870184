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

TEST_F(BudgetTest, AddingBuffersTopsThePoolUpToItsBudget) {
  const int32_t per_buffer = static_cast<int32_t>(sizeof(PageBuffer)) + kPageSize;
  PagePool* pool = make_pool(4);
  pc_set_budget(pool, 100 * per_buffer + per_buffer / 2);
  EXPECT_EQ(buffers(pool).size(), 4u);  // setting the budget allocates nothing

  EXPECT_EQ(pc_add_buffers(pool, 20), 20);  // the result counts what was asked for
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(buffers(pool).size(), 100u);
  EXPECT_EQ(pool->buffer_count, 100);

  EXPECT_EQ(pc_add_buffers(pool, 3), 3);  // past the budget: exactly the ones asked for
  EXPECT_EQ(buffers(pool).size(), 103u);

  // A top-up that runs out of memory stops quietly.
  pc_set_budget(pool, 200 * per_buffer);
  plat_fault_arm(PLAT_OP_ALLOC, 3, PLAT_FAULT_FAIL);  // the one asked for, buckets, then this
  EXPECT_EQ(pc_add_buffers(pool, 1), 1);
  EXPECT_EQ(pc_error, PC_OK);
  plat_fault_clear();
  EXPECT_EQ(buffers(pool).size(), 104u);

  // When the buffers asked for cannot all be had there is no top-up.
  plat_fault_arm(PLAT_OP_ALLOC, 2, PLAT_FAULT_FAIL);
  EXPECT_EQ(pc_add_buffers(pool, 5), 1);
  EXPECT_EQ(pc_error, PC_NO_MEMORY);
  plat_fault_clear();
  EXPECT_EQ(buffers(pool).size(), 105u);

  for (int32_t bytes : {0, -5}) {
    pc_set_budget(pool, bytes);
    EXPECT_EQ(pool->budget_buffers, 0);
  }
  pc_set_budget(pool, 2000000000);
  EXPECT_EQ(pool->budget_buffers, PC_MAX_BUDGET / per_buffer);
}

}  // namespace
