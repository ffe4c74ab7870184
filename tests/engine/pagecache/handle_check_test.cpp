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

// Each refusal made right after the handle was found live, so that the
// remembered file and pool decide first: a release of an address that is not
// a fixed page of the file changes nothing and fails as it does otherwise.
TEST_F(HandleCheckTest, RefusalsRightAfterTheFileWasFoundLive) {
  make_file("A.IDX", 3);
  make_file("B.IDX", 3, kPageSize, 50);
  PagePool* pool = make_pool(4);
  CacheFile* a = open("A.IDX", pool);
  CacheFile* b = open("B.IDX", pool);
  uint8_t* pa = pc_fix_page(a, 1);
  uint8_t* unfixed = pc_fix_page(a, 2);
  ASSERT_EQ(pc_unfix_page(a, unfixed), 1);
  use_page(b, 1);
  uint8_t stranger[kPageSize] = {};

  struct Case {
    const char* name;
    CacheFile* file;
    uint8_t* data;
  };
  const Case cases[] = {
      {"address of no buffer", a, stranger},
      {"inside a data area", a, pa + 1},
      {"page of another file", b, pa},
      {"page that is not fixed", a, unfixed},
      {"null", a, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int16_t write_now = -1; write_now <= 1; ++write_now) {
      SCOPED_TRACE(write_now);
      ASSERT_NE(pc_peek_page(c.file, 1), nullptr);
      const std::vector<BufferState> before = buffers(pool);
      const int16_t result =
          write_now < 0 ? pc_unfix_page(c.file, c.data) : pc_unfix_changed(c.file, c.data, write_now);
      EXPECT_EQ(result, -1);
      EXPECT_EQ(pc_error, PC_BAD_FILE);
      ASSERT_NE(pc_peek_page(c.file, 1), nullptr);
      pc_error = PC_IO_ERROR;
      EXPECT_EQ(pc_page_checked(c.file, c.data), 0);
      EXPECT_EQ(pc_error, PC_IO_ERROR);
      EXPECT_EQ(buffers(pool), before);
    }
  }
  EXPECT_EQ(disk_page("A.IDX", 1), original_page(1));
  EXPECT_EQ(disk_page("B.IDX", 1), original_page(1, kPageSize, 50));
  EXPECT_EQ(pc_unfix_page(a, pa), 1);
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
  uint8_t* pb = pc_fix_page(b, 1);
  ASSERT_NE(pb, nullptr);

  auto refused = [&](CacheFile* f, uint8_t* data, int16_t code) {
    EXPECT_EQ(pc_fix_page(f, 1), nullptr);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_peek_page(f, 1), nullptr);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_unfix_page(f, data), -1);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_unfix_changed(f, data, 0), -1);
    EXPECT_EQ(pc_error, code);
    EXPECT_EQ(pc_page_checked(f, data), 0);
  };

  use_page(a, 1);
  uint8_t* pa = pc_fix_page(a, 2);
  ASSERT_EQ(pc_unfix_page(a, pa), 1);
  ASSERT_EQ(pc_close_file(a), 1);
  {
    SCOPED_TRACE("file closed right after its use");
    refused(nullptr, pa, PC_BAD_FILE);
    refused(a, pa, PC_BAD_FILE);
  }

  ASSERT_NE(pc_peek_page(b, 2), nullptr);
  ASSERT_EQ(pc_unfix_page(b, pb), 1);
  ASSERT_EQ(pc_destroy_pool(pool), 1);
  {
    SCOPED_TRACE("pool destroyed right after a use of its file");
    refused(nullptr, pb, PC_BAD_FILE);
    refused(b, pb, PC_BAD_POOL);
  }
}

}  // namespace
