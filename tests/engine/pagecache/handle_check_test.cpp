// Handle checks on the page path: the file and pool last found live are
// remembered, and forgotten as soon as they are closed or destroyed, so a
// handle that has gone (or never was) is refused every time.
#include <gtest/gtest.h>

#include "engine/pagecache/pagecache.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

using HandleCheckTest = PageFileTest;

TEST_F(HandleCheckTest, GoneOrNullHandlesAreRefusedRightAfterAUse) {
  make_file("A.IDX", 4);
  make_file("B.IDX", 4);
  PagePool* pool = make_pool(2);
  CacheFile* a = open("A.IDX", pool);
  CacheFile* b = open("B.IDX", pool);

  // Right after a good call, with nothing remembered yet, and once more.
  for (int round = 0; round < 2; ++round) {
    use_page(a, 1);
    EXPECT_EQ(pc_fix_page(nullptr, 1), nullptr);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
    EXPECT_EQ(pc_unfix_page(nullptr, nullptr), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
    EXPECT_EQ(pc_flush_file(nullptr), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
  }

  use_page(b, 1);
  ASSERT_EQ(pc_close_file(b), 1);
  EXPECT_EQ(pc_fix_page(b, 1), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_FILE);

  use_page(a, 2);
  ASSERT_EQ(pc_destroy_pool(pool), 1);
  EXPECT_EQ(pc_fix_page(a, 2), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  EXPECT_EQ(pc_fix_new_page(a, 9), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);

  // A new pool may well come to lie where the old one was; the file that
  // named the old one still gets no page from it.
  PagePool* next = make_pool(2);
  EXPECT_EQ(pc_fix_page(a, 2), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  CacheFile* again = open("A.IDX", next);
  use_page(again, 3);
  EXPECT_EQ(pc_fix_page(a, 3), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
}

}  // namespace
