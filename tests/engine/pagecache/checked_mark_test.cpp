// The checked mark of a fixed page: seen only through a fix of the page in its
// buffer, kept across releases and fixes while the page stays cached, gone
// when the buffer takes another page or reads this one again; pc_error is
// never touched.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/pagecache/pagecache.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

using CheckedMarkTest = PageFileTest;

// pc_fix's data, its mark through `marked`.
uint8_t* fix_noting_mark(CacheFile* file, int32_t block, bool* marked) {
  const PcPage p = pc_fix(file, block);
  *marked = p.marked;
  return p.data;
}

TEST_F(CheckedMarkTest, MarkLastsWhileThePageStaysInItsBuffer) {
  make_file("A.IDX", 6);
  make_file("B.IDX", 3);
  PagePool* pool = make_pool(3);
  CacheFile* a = open("A.IDX", pool);
  CacheFile* b = open("B.IDX", pool);

  uint8_t* p = pc_fix(a, 1).data;
  ASSERT_NE(p, nullptr);
  pc_error = PC_IO_ERROR;
  EXPECT_EQ(pc_page_marked(a, p), 0);
  pc_set_mark(a, p);
  EXPECT_EQ(pc_page_marked(a, p), 1);
  EXPECT_EQ(pc_page_marked(b, p), 0);  // not a page of b
  EXPECT_EQ(pc_error, PC_IO_ERROR);

  // With another file used in between, and after a release and a new fix.
  use_page(b, 1);
  EXPECT_EQ(pc_page_marked(a, p), 1);
  ASSERT_EQ(pc_release(a, p, PC_CHANGED), 1);
  EXPECT_EQ(pc_page_marked(a, p), 0);  // not fixed
  pc_set_mark(a, p);                // nothing for a page not fixed
  uint8_t* again = pc_fix(a, 1).data;
  ASSERT_EQ(again, p);
  EXPECT_EQ(pc_page_marked(a, p), 1);
  pc_clear_mark(a, p);
  EXPECT_EQ(pc_page_marked(a, p), 0);
  pc_set_mark(a, p);
  ASSERT_EQ(pc_release(a, p, PC_UNCHANGED), 1);

  // Evicted (written back, as it is dirty) and read again: the mark is gone.
  for (int32_t blk = 2; blk <= 4; ++blk) use_page(a, blk);
  uint8_t* reread = pc_fix(a, 1).data;
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(pc_page_marked(a, reread), 0);
  // The buffer that held it and now holds another page carries no mark.
  uint8_t* other = pc_fix(a, 5).data;
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(pc_page_marked(a, other), 0);
  EXPECT_EQ(pc_release(a, other, PC_UNCHANGED), 1);
  EXPECT_EQ(pc_release(a, reread, PC_UNCHANGED), 1);
}

// The mark pc_fix tells: what pc_page_marked answers right after the fix
// (same buffer, count, LRU order, pc_error as the fix that ignores it); a page
// it had to read is told unmarked.
TEST_F(CheckedMarkTest, FixNotingTheMarkTellsWhatTheCheckWouldAnswer) {
  make_file("A.IDX", 6);
  PagePool* pool = make_pool(3);
  CacheFile* a = open("A.IDX", pool);

  bool marked = true;
  uint8_t* p = fix_noting_mark(a, 1, &marked);  // read in
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(marked);
  EXPECT_EQ(bytes_at(p), original_page(1));
  pc_set_mark(a, p);
  ASSERT_EQ(pc_release(a, p, PC_UNCHANGED), 1);
  use_page(a, 2);

  // Cached and marked; then fixed a second time while fixed.
  pc_error = PC_IO_ERROR;
  marked = false;
  ASSERT_EQ(fix_noting_mark(a, 1, &marked), p);
  EXPECT_TRUE(marked);
  EXPECT_EQ(marked, pc_page_marked(a, p) == 1);
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(pool->mru->data, p);
  marked = false;
  ASSERT_EQ(fix_noting_mark(a, 1, &marked), p);
  EXPECT_TRUE(marked);
  EXPECT_EQ(pool->mru->fix_count, 2);
  pc_clear_mark(a, p);
  ASSERT_EQ(pc_release(a, p, PC_UNCHANGED), 1);
  ASSERT_EQ(pc_release(a, p, PC_UNCHANGED), 1);

  // Cached, mark gone.
  marked = true;
  ASSERT_EQ(fix_noting_mark(a, 1, &marked), p);
  EXPECT_FALSE(marked);
  ASSERT_EQ(pc_release(a, p, PC_UNCHANGED), 1);

  // The same pool state as the plain fix leaves, from the same start.
  const std::vector<BufferState> before = buffers(pool);
  uint8_t* q = pc_fix(a, 2).data;
  const std::vector<BufferState> plain = buffers(pool);
  ASSERT_EQ(pc_release(a, q, PC_UNCHANGED), 1);
  use_page(a, 1);  // back to the order of `before`
  ASSERT_EQ(buffers(pool), before);
  ASSERT_EQ(fix_noting_mark(a, 2, &marked), q);
  EXPECT_EQ(buffers(pool), plain);
  ASSERT_EQ(pc_release(a, q, PC_UNCHANGED), 1);

  // A block the file cannot hold fails as pc_fix fails.
  marked = true;
  EXPECT_EQ(fix_noting_mark(a, -1, &marked), nullptr);
  EXPECT_FALSE(marked);
  EXPECT_EQ(pc_error, PC_IO_ERROR);

  // The peek that notes the mark: marked and not, then a page it reads in,
  // each leaving the pool as pc_peek without the mark does.
  uint8_t* r = pc_fix(a, 2).data;
  pc_set_mark(a, r);
  ASSERT_EQ(pc_release(a, r, PC_UNCHANGED), 1);
  use_page(a, 1);
  const std::vector<BufferState> start = buffers(pool);
  ASSERT_EQ(pc_peek(a, 2), r);
  const std::vector<BufferState> peeked = buffers(pool);
  use_page(a, 1);
  ASSERT_EQ(buffers(pool), start);
  marked = false;
  ASSERT_EQ(pc_peek(a, 2, &marked), r);
  EXPECT_TRUE(marked);
  EXPECT_EQ(buffers(pool), peeked);
  marked = true;
  ASSERT_EQ(pc_peek(a, 1, &marked), p);
  EXPECT_FALSE(marked);
  const uint8_t* cold = pc_peek(a, 4, &marked);
  ASSERT_NE(cold, nullptr);
  EXPECT_FALSE(marked);
  EXPECT_EQ(bytes_at(cold), original_page(4));
  EXPECT_EQ(pc_error, PC_OK);
}

}  // namespace
