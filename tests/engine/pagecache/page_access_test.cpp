// Fixing and releasing pages: caching, LRU replacement, write-back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

using PageAccessTest = PageFileTest;
using Blocks = std::vector<int32_t>;

TEST_F(PageAccessTest, FixReadsThePageAndCachesIt) {
  make_file("A.IDX", 4);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  ASSERT_EQ(f->page_size, kPageSize);

  uint8_t* p = nullptr;
  EXPECT_EQ(reads_during([&] { p = pc_fix(f, 2).data; }), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(bytes_at(p), original_page(2));
  ASSERT_EQ(pc_release(f, p, PC_UNCHANGED), 1);
  EXPECT_EQ(pc_error, PC_OK);

  uint8_t* again = nullptr;
  EXPECT_EQ(reads_during([&] { again = pc_fix(f, 2).data; }), 0);
  EXPECT_EQ(again, p);
  pc_release(f, again, PC_UNCHANGED);
}

TEST_F(PageAccessTest, TwoFixesNeedTwoUnfixes) {
  make_file("A.IDX", 4);
  PagePool* pool = make_pool(1);
  CacheFile* f = open("A.IDX", pool);

  uint8_t* first = pc_fix(f, 1).data;
  uint8_t* second = pc_fix(f, 1).data;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(buffers(pool)[0].fix_count, 2);

  ASSERT_EQ(pc_release(f, first, PC_UNCHANGED), 1);
  EXPECT_EQ(pc_fix(f, 2).data, nullptr);  // still fixed once
  EXPECT_EQ(pc_error, PC_NO_FREE_BUFFER);

  ASSERT_EQ(pc_release(f, second, PC_UNCHANGED), 1);
  uint8_t* other = pc_fix(f, 2).data;
  EXPECT_EQ(other, first);  // the one buffer, now free for another page
  EXPECT_EQ(bytes_at(other), original_page(2));
  pc_release(f, other, PC_UNCHANGED);
}

TEST_F(PageAccessTest, AllBuffersFixedChangesNothing) {
  make_file("A.IDX", 6);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  uint8_t* held[3];
  for (int32_t b = 1; b <= 3; ++b) ASSERT_NE(held[b - 1] = pc_fix(f, b).data, nullptr);
  // One of them dirty, to show that nothing is written either.
  held[0][5] = 0xAB;
  ASSERT_EQ(pc_release(f, held[0], PC_CHANGED), 1);
  ASSERT_NE(pc_fix(f, 1).data, nullptr);
  const std::vector<BufferState> before = buffers(pool);
  const std::vector<uint8_t> disk_before = drive_.read("A.IDX");

  plat_fault_count_only();
  EXPECT_EQ(pc_fix(f, 4).data, nullptr);
  EXPECT_EQ(pc_error, PC_NO_FREE_BUFFER);
  EXPECT_EQ(pc_fix_new_page(f, 6), nullptr);
  EXPECT_EQ(pc_error, PC_NO_FREE_BUFFER);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_READ), 0);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 0);
  plat_fault_clear();

  EXPECT_EQ(buffers(pool), before);
  EXPECT_EQ(drive_.read("A.IDX"), disk_before);
  for (uint8_t* p : held) pc_release(f, p, PC_UNCHANGED);
}

TEST_F(PageAccessTest, EmptyBuffersAreUsedBeforeAnyEviction) {
  make_file("A.IDX", 8);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  for (int32_t b = 1; b <= 3; ++b) use_page(f, b);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{1, 2, 3}));

  // Buffers added later also go to the LRU end and are taken first.
  ASSERT_EQ(pc_add_buffers(pool, 2), 2);
  EXPECT_EQ(pc_error, PC_OK);
  use_page(f, 4);
  use_page(f, 5);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{1, 2, 3, 4, 5}));
  EXPECT_EQ(reads_during([&] {
              for (int32_t b = 1; b <= 5; ++b) use_page(f, b);
            }),
            0);
}

TEST_F(PageAccessTest, VictimIsTheLeastRecentlyFixedOrUnfixed) {
  make_file("A.IDX", 8);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);

  // A fix counts as a use ...
  for (int32_t b = 1; b <= 3; ++b) use_page(f, b);
  use_page(f, 1);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{2, 3, 1}));
  use_page(f, 4);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{3, 1, 4}));

  // ... and so does an unfix: fixed in the order 3 1 4, released 1 4 3.
  uint8_t* p3 = pc_fix(f, 3).data;
  uint8_t* p1 = pc_fix(f, 1).data;
  uint8_t* p4 = pc_fix(f, 4).data;
  ASSERT_EQ(pc_release(f, p1, PC_UNCHANGED), 1);
  ASSERT_EQ(pc_release(f, p4, PC_CHANGED), 1);
  ASSERT_EQ(pc_release(f, p3, PC_UNCHANGED), 1);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{1, 4, 3}));
  use_page(f, 5);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{4, 3, 5}));

  // A fixed buffer that sinks to the LRU end is passed over.
  uint8_t* held = pc_fix(f, 4).data;
  use_page(f, 3);
  use_page(f, 5);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{4, 3, 5}));
  use_page(f, 6);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{4, 5, 6}));
  pc_release(f, held, PC_UNCHANGED);
}

TEST_F(PageAccessTest, FailedWriteBackKeepsTheDirtyPageAndTakesTheNextBuffer) {
  make_file("A.IDX", 8);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  change_page(f, 1, 0x11);  // LRU end, dirty
  use_page(f, 2);
  use_page(f, 3);

  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);
  uint8_t* p = pc_fix(f, 4).data;
  plat_fault_clear();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(bytes_at(p), original_page(4));
  pc_release(f, p, PC_UNCHANGED);

  const std::vector<BufferState> now = buffers(pool);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{1, 3, 4}));
  ASSERT_NE(state_of(now, 1), nullptr);
  EXPECT_EQ(state_of(now, 1)->dirty, 1);
  EXPECT_EQ(disk_page("A.IDX", 1), original_page(1));

  // The kept page reaches the file at the next write-back.
  ASSERT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(disk_page("A.IDX", 1)[2], 0x11);
}

TEST_F(PageAccessTest, NoBufferWhenEveryWriteBackFails) {
  make_file("A.IDX", 8);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  change_page(f, 1, 0x11);
  change_page(f, 2, 0x22);
  const std::vector<BufferState> before = buffers(pool);

  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL, 1);
  EXPECT_EQ(pc_fix(f, 3).data, nullptr);
  EXPECT_EQ(pc_error, PC_NO_FREE_BUFFER);  // not the write-back's I/O error
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 2);
  plat_fault_clear();

  EXPECT_EQ(buffers(pool), before);
  ASSERT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(disk_page("A.IDX", 1)[2], 0x11);
  EXPECT_EQ(disk_page("A.IDX", 2)[2], 0x22);
}

// A page released with write_now 0 stays in memory only, until one of the
// write-back moments.
TEST_F(PageAccessTest, DeferredChangeReachesTheFileOnlyAtWriteBack) {
  struct Case {
    const char* name;
    std::function<void(PagePool*&, CacheFile*&)> write_back;
  };
  const Case cases[] = {
      {"eviction",
       [](PagePool*&, CacheFile*& f) {
         use_page(f, 3);
         use_page(f, 4);
       }},
      {"flush", [](PagePool*&, CacheFile*& f) { EXPECT_EQ(pc_flush_file(f), 1); }},
      {"close",
       [](PagePool*&, CacheFile*& f) {
         EXPECT_EQ(pc_close_file(f), 1);
         f = nullptr;
       }},
      {"pool destruction",
       [](PagePool*& pool, CacheFile*&) {
         EXPECT_EQ(pc_destroy_pool(pool), 1);
         pool = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_file("A.IDX", 6);
    PagePool* pool = make_pool(2);
    CacheFile* f = open("A.IDX", pool);
    change_page(f, 1, 0x5A);
    use_page(f, 2);  // other traffic that leaves page 1 cached
    EXPECT_EQ(disk_page("A.IDX", 1), original_page(1));

    c.write_back(pool, f);
    EXPECT_EQ(pc_error, PC_OK);
    std::vector<uint8_t> want = original_page(1);
    std::memset(want.data() + 2, 0x5A, 8);
    EXPECT_EQ(disk_page("A.IDX", 1), want);
    // Nothing else was written.
    EXPECT_EQ(disk_page("A.IDX", 2), original_page(2));
    EXPECT_EQ(drive_.read("A.IDX").size(), 6u * kPageSize);

    if (f != nullptr) pc_close_file(f);
    if (pool != nullptr) pc_destroy_pool(pool);
  }
}

TEST_F(PageAccessTest, ImmediateChangeIsInTheFileOnReturn) {
  make_file("A.IDX", 4);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  change_page(f, 2, 0x77, 1);
  EXPECT_EQ(disk_page("A.IDX", 2)[9], 0x77);
  EXPECT_EQ(state_of(buffers(pool), 2)->dirty, 0);

  // Clean now: a later flush writes nothing.
  plat_fault_count_only();
  EXPECT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 0);
  plat_fault_clear();
}

TEST_F(PageAccessTest, AppendingANewPage) {
  make_file("A.IDX", 3);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  use_page(f, 1);  // leave an old page's bytes in the buffer that gets reused
  use_page(f, 2);

  uint8_t* p = nullptr;
  EXPECT_EQ(reads_during([&] { p = pc_fix_new_page(f, 3); }), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(bytes_at(p), std::vector<uint8_t>(kPageSize, 0));
  p[0] = 0xC3;
  p[kPageSize - 1] = 0x3C;
  ASSERT_EQ(pc_release(f, p, PC_WRITE_NOW), 1);
  ASSERT_EQ(drive_.read("A.IDX").size(), 4u * kPageSize);
  EXPECT_EQ(disk_page("A.IDX", 3)[0], 0xC3);
  EXPECT_EQ(disk_page("A.IDX", 3)[kPageSize - 1], 0x3C);

  uint8_t* again = nullptr;
  EXPECT_EQ(reads_during([&] { again = pc_fix(f, 3).data; }), 0);
  EXPECT_EQ(again, p);
  pc_release(f, again, PC_UNCHANGED);
}

TEST_F(PageAccessTest, NewPageForACachedBlockReusesItsBuffer) {
  make_file("A.IDX", 3);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  // An append whose write failed leaves the new page dirty in the cache.
  uint8_t* p = pc_fix_new_page(f, 3);
  ASSERT_NE(p, nullptr);
  p[4] = 0x01;
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(pc_release(f, p, PC_WRITE_NOW), -1);
  plat_fault_clear();

  // The append is made again: the same buffer, so that the stale first copy
  // can never be written over the second.
  uint8_t* q = pc_fix_new_page(f, 3);
  EXPECT_EQ(q, p);
  EXPECT_EQ(q[4], 0);
  q[4] = 0x02;
  ASSERT_EQ(pc_release(f, q, PC_CHANGED), 1);
  EXPECT_EQ(cached_blocks(pool, f), (Blocks{3}));
  ASSERT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(disk_page("A.IDX", 3)[4], 0x02);

  // While the cached copy is fixed, a new page for it is refused.
  uint8_t* held = pc_fix(f, 3).data;
  EXPECT_EQ(pc_fix_new_page(f, 3), nullptr);
  EXPECT_EQ(pc_error, PC_PAGE_FIXED);
  EXPECT_EQ(held[4], 0x02);
  pc_release(f, held, PC_UNCHANGED);
}

TEST_F(PageAccessTest, ReadsPastTheEndFail) {
  struct Case {
    const char* name;
    int32_t extra_bytes;  // beyond the 3 whole pages
    int32_t block;
  };
  const Case cases[] = {
      {"block just past the end", 0, 3},
      {"block far past the end", 0, 1000},
      {"block partly in the file", kPageSize / 2, 3},
      {"one byte missing", kPageSize - 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = file_image(3);
    image.resize(image.size() + c.extra_bytes, 0x99);
    drive_.write("A.IDX", image);
    PagePool* pool = make_pool(1);
    CacheFile* f = open("A.IDX", pool);
    use_page(f, 1);

    EXPECT_EQ(pc_fix(f, c.block).data, nullptr);
    EXPECT_EQ(pc_error, PC_IO_ERROR);
    // The victim was emptied and stays unfixed, ready for use.
    const std::vector<BufferState> now = buffers(pool);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].fix_count, 0);
    EXPECT_EQ(now[0].descriptor, -1);
    EXPECT_EQ(now[0].block, -1);
    use_page(f, 2);

    pc_close_file(f);
    pc_destroy_pool(pool);
  }
}

TEST_F(PageAccessTest, BlocksNoOffsetCanHoldAreRefusedUpFront) {
  make_file("A.IDX", 3);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  use_page(f, 1);
  const std::vector<BufferState> before = buffers(pool);
  // -1 is also the empty-buffer mark; 2^25 * 64 is past any 32-bit offset.
  for (int32_t block : {-1, -7, 33554432}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(pc_fix(f, block).data, nullptr);
    EXPECT_EQ(pc_error, PC_IO_ERROR);
    EXPECT_EQ(pc_fix_new_page(f, block), nullptr);
    EXPECT_EQ(pc_error, PC_IO_ERROR);
  }
  EXPECT_EQ(buffers(pool), before);
}

TEST_F(PageAccessTest, FailedImmediateWriteReleasesTheFixAndKeepsTheChange) {
  make_file("A.IDX", 4);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  use_page(f, 2);
  uint8_t* p = pc_fix(f, 1).data;
  p[3] = 0xEE;
  const std::vector<BufferState> before = buffers(pool);

  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(pc_release(f, p, PC_WRITE_NOW), -1);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  plat_fault_clear();

  const std::vector<BufferState> after = buffers(pool);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].block, before[0].block);  // list order untouched
  EXPECT_EQ(after[1].block, 1);
  EXPECT_EQ(after[1].fix_count, 0);
  // The change exists only in memory, so the page counts as dirty and the
  // next write-back retries it.
  EXPECT_EQ(after[1].dirty, 1);
  ASSERT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(disk_page("A.IDX", 1)[3], 0xEE);
}

// The flush writes the dirty pages in file order, each run of consecutive
// blocks in one write (a fixed page among them too); a failed write keeps its
// run dirty and the flush goes on with the next run.
TEST_F(PageAccessTest, FlushWritesEveryDirtyPageAndGoesOnAfterAFailure) {
  make_file("A.IDX", 7);
  PagePool* pool = make_pool(6);
  CacheFile* f = open("A.IDX", pool);
  change_page(f, 5, 0x05);
  change_page(f, 1, 0x01);
  change_page(f, 2, 0x02);
  uint8_t* fixed = pc_fix(f, 3).data;
  fixed[2] = 0x03;
  ASSERT_EQ(pc_release(f, fixed, PC_CHANGED), 1);
  ASSERT_NE(fixed = pc_fix(f, 3).data, nullptr);  // dirty and fixed
  use_page(f, 4);
  const std::vector<BufferState> before = buffers(pool);

  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);  // the run of blocks 1 to 3
  EXPECT_EQ(pc_flush_file(f), -1);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  plat_fault_clear();
  for (int32_t block : {1, 2, 3}) EXPECT_EQ(disk_page("A.IDX", block), original_page(block));
  EXPECT_EQ(disk_page("A.IDX", 5)[2], 0x05);

  // Only the written ones became clean; nothing was emptied or moved.
  const std::vector<BufferState> after = buffers(pool);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    BufferState want = before[i];
    if (want.block == 5) want.dirty = 0;
    EXPECT_EQ(after[i], want) << "buffer of block " << want.block;
  }

  plat_fault_count_only();
  EXPECT_EQ(pc_flush_file(f), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 1);
  plat_fault_clear();
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(disk_page("A.IDX", 1)[2], 0x01);
  EXPECT_EQ(disk_page("A.IDX", 2)[2], 0x02);
  EXPECT_EQ(disk_page("A.IDX", 3)[2], 0x03);
  pc_release(f, fixed, PC_UNCHANGED);
}

TEST_F(PageAccessTest, UnfixOfAnAddressThatIsNotAFixedPageOfTheFile) {
  make_file("A.IDX", 3);
  make_file("B.IDX", 3, kPageSize, 50);
  PagePool* pool = make_pool(3);
  CacheFile* a = open("A.IDX", pool);
  CacheFile* b = open("B.IDX", pool);
  uint8_t* pa = pc_fix(a, 1).data;
  use_page(a, 2);
  uint8_t* unfixed = pc_fix(a, 2).data;
  ASSERT_EQ(pc_release(a, unfixed, PC_UNCHANGED), 1);
  uint8_t stranger[kPageSize] = {};
  const std::vector<BufferState> before = buffers(pool);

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
    EXPECT_EQ(pc_release(c.file, c.data, PC_UNCHANGED), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
    EXPECT_EQ(pc_release(c.file, c.data, PC_WRITE_NOW), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
  }
  EXPECT_EQ(buffers(pool), before);

  // Each release again, once right after a use of the other file and once
  // right after a use of its own (which the page cache serves inline), and
  // the checked-mark lookup of the same address, which finds no page and
  // leaves pc_error alone.
  auto first_use = [&](const Case& c, bool own) {
    ASSERT_NE(pc_peek(own ? c.file : (c.file == a ? b : a), 1), nullptr);
  };
  for (const Case& c : cases) {
    for (bool own : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (own ? ", after its own file" : ", after the other file"));
      first_use(c, own);
      const std::vector<BufferState> held = buffers(pool);
      EXPECT_EQ(pc_release(c.file, c.data, PC_UNCHANGED), -1);
      EXPECT_EQ(pc_error, PC_BAD_FILE);
      for (PcChange change : {PC_CHANGED, PC_WRITE_NOW}) {
        first_use(c, own);
        EXPECT_EQ(pc_release(c.file, c.data, change), -1);
        EXPECT_EQ(pc_error, PC_BAD_FILE);
      }
      first_use(c, own);
      pc_error = PC_IO_ERROR;
      EXPECT_EQ(pc_page_marked(c.file, c.data), 0);
      EXPECT_EQ(pc_error, PC_IO_ERROR);
      first_use(c, own);
      EXPECT_EQ(buffers(pool), held);
    }
  }
  EXPECT_EQ(disk_page("A.IDX", 1), original_page(1));
  EXPECT_EQ(disk_page("B.IDX", 1), original_page(1, kPageSize, 50));
  pc_release(a, pa, PC_UNCHANGED);
}

TEST_F(PageAccessTest, SmallerFilePageShowsNoBytesOfAnEarlierPage) {
  constexpr int16_t kBig = 2 * kPageSize;
  make_file("BIG.IDX", 3, kBig, 9);
  make_file("A.IDX", 3);
  PagePool* pool = make_pool(1, kBig);
  CacheFile* big = open("BIG.IDX", pool);
  CacheFile* small = open("A.IDX", pool);
  use_page(big, 1);

  uint8_t* p = pc_fix(small, 1).data;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(bytes_at(p), original_page(1));
  EXPECT_EQ(std::vector<uint8_t>(p + kPageSize, p + kBig), std::vector<uint8_t>(kPageSize, 0));
  EXPECT_EQ(buffers(pool)[0].dirty, 0);
  p[0] = 0x42;
  ASSERT_EQ(pc_release(small, p, PC_WRITE_NOW), 1);
  // Only the file's page size is written back.
  EXPECT_EQ(drive_.read("A.IDX").size(), 3u * kPageSize);
}

// A peek leaves the pool exactly as a fix with its unfix at once would: the
// same buffers in the same LRU order, the same reads and write-backs, nothing
// fixed. Each sequence runs twice from the same start, once with peeks and
// once with fix and unfix pairs, and the pools, reads and disks are compared.
TEST_F(PageAccessTest, PeekIsAFixWithItsUnfixAtOnce) {
  struct Case {
    const char* name;
    Blocks blocks;     // pages read in turn
    int32_t changed;   // a page left dirty before the sequence (0: none)
  };
  const Case cases[] = {
      {"cached page", {1, 1, 1}, 0},
      {"pages read in", {1, 2, 3, 4, 5}, 0},
      {"the LRU page is the victim", {1, 2, 3, 1, 4, 2, 5}, 0},
      {"a dirty victim is written back", {2, 3, 4, 5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BufferState> after[2];
    std::vector<uint8_t> disk[2];
    int32_t reads[2] = {0, 0};
    for (int peek = 0; peek < 2; ++peek) {
      make_file("A.IDX", 6);
      PagePool* pool = make_pool(3);
      CacheFile* f = open("A.IDX", pool);
      if (c.changed != 0) change_page(f, c.changed, 0x5A);
      reads[peek] = reads_during([&] {
        for (int32_t block : c.blocks) {
          if (peek == 1) {
            const uint8_t* p = pc_peek(f, block);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(pc_error, PC_OK);
            EXPECT_EQ(bytes_at(p), original_page(block));
          } else {
            use_page(f, block);
          }
        }
      });
      after[peek] = buffers(pool);
      for (BufferState& s : after[peek]) {
        EXPECT_EQ(s.fix_count, 0);
        s.buffer = nullptr;  // the two pools lie at different addresses
        s.descriptor = 0;
        s.file_serial = 0;
      }
      disk[peek] = drive_.read("A.IDX");
      pc_close_file(f);
      pc_destroy_pool(pool);
    }
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(reads[1], reads[0]);
    EXPECT_EQ(disk[1], disk[0]);
  }
}

TEST_F(PageAccessTest, PeekFailsAsAFixAndHoldsNothing) {
  make_file("A.IDX", 3);
  PagePool* pool = make_pool(1);
  CacheFile* f = open("A.IDX", pool);
  EXPECT_EQ(pc_peek(f, 3), nullptr);  // past the end
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  EXPECT_EQ(pc_peek(f, -1), nullptr);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  EXPECT_EQ(pc_peek(nullptr, 1), nullptr);
  EXPECT_EQ(pc_error, PC_BAD_FILE);

  // A peeked page is not fixed: its release is refused, and the one buffer
  // serves the next page.
  const uint8_t* p = pc_peek(f, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pc_release(f, const_cast<uint8_t*>(p), PC_UNCHANGED), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);
  uint8_t* q = pc_fix(f, 2).data;
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(bytes_at(q), original_page(2));
  // With every buffer fixed there is nothing to peek into.
  EXPECT_EQ(pc_peek(f, 1), nullptr);
  EXPECT_EQ(pc_error, PC_NO_FREE_BUFFER);
  pc_release(f, q, PC_UNCHANGED);
}

}  // namespace
