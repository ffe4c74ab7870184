// Handle checks on the page path: the file and pool last found live are
// remembered, and forgotten as soon as they are closed or destroyed, so a
// handle that has gone (or never was) is refused every time. Operations on
// the remembered file take the inline path of the page cache; these tests
// make their refusals right after such a use.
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
    EXPECT_EQ(pc_fix(nullptr, 1).data, nullptr);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
    EXPECT_EQ(pc_release(nullptr, nullptr, PC_UNCHANGED), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
    EXPECT_EQ(pc_flush_file(nullptr), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
  }

  use_page(b, 1);
  ASSERT_EQ(pc_close_file(b), 1);
  EXPECT_EQ(pc_fix(b, 1).data, nullptr);
  EXPECT_EQ(pc_error, PC_BAD_FILE);

  use_page(a, 2);
  ASSERT_EQ(pc_destroy_pool(pool), 1);
  EXPECT_EQ(pc_fix(a, 2).data, nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  EXPECT_EQ(pc_fix_new_page(a, 9), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);

  // A new pool may well come to lie where the old one was; the file that
  // named the old one still gets no page from it.
  PagePool* next = make_pool(2);
  EXPECT_EQ(pc_fix(a, 2).data, nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  CacheFile* again = open("A.IDX", next);
  use_page(again, 3);
  EXPECT_EQ(pc_fix(a, 3).data, nullptr);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
}

// Once the file or the pool last found live is gone, nothing is known: a
// null handle, the closed file and the files of the destroyed pool are all
// refused, by every page operation.
TEST_F(HandleCheckTest, NothingIsKnownOnceTheFileOrPoolLastFoundLiveIsGone) {
  make_file("A.IDX", 3);
  make_file("B.IDX", 3);
  PagePool* pool = make_pool(3);
  CacheFile* a = open("A.IDX", pool);
  CacheFile* b = open("B.IDX", pool);
  uint8_t* pb = pc_fix(b, 1).data;
  ASSERT_NE(pb, nullptr);

  auto refused = [&](CacheFile* f, uint8_t* data, int16_t code) {
    EXPECT_EQ(pc_fix(f, 1).data, nullptr);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_peek(f, 1), nullptr);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_release(f, data, PC_UNCHANGED), -1);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_release(f, data, PC_CHANGED), -1);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_page_marked(f, data), 0);
  };

  use_page(a, 1);
  uint8_t* pa = pc_fix(a, 2).data;
  ASSERT_EQ(pc_release(a, pa, PC_UNCHANGED), 1);
  ASSERT_EQ(pc_close_file(a), 1);
  {
    SCOPED_TRACE("file closed right after its use");
    refused(nullptr, pa, PC_BAD_FILE);
    refused(a, pa, PC_BAD_FILE);
    // The stand-ins the page cache names while it knows no file are no file
    // and no pool.
    refused(const_cast<CacheFile*>(&pc_no_file), pa, PC_BAD_FILE);
    EXPECT_EQ(pc_close_file(const_cast<CacheFile*>(&pc_no_file)), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
    EXPECT_EQ(pc_open_file(drive_.dos("B.IDX").c_str(), &pc_no_pool), nullptr);
    EXPECT_EQ(pc_error, PC_BAD_POOL);
    EXPECT_EQ(pc_add_buffers(&pc_no_pool, 1), 0);
    EXPECT_EQ(pc_error, PC_BAD_POOL);
    EXPECT_EQ(pc_destroy_pool(&pc_no_pool), -1);
    EXPECT_EQ(pc_error, PC_BAD_POOL);
  }

  ASSERT_NE(pc_peek(b, 2), nullptr);
  ASSERT_EQ(pc_release(b, pb, PC_UNCHANGED), 1);
  ASSERT_EQ(pc_destroy_pool(pool), 1);
  {
    SCOPED_TRACE("pool destroyed right after a use of its file");
    refused(nullptr, pb, PC_BAD_FILE);
    refused(b, pb, PC_BAD_POOL);
  }
}

}  // namespace
