// Opening and closing cache files, making and destroying pools, and the
// handles that outlive them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

using FilePoolTest = PageFileTest;

int registered(const HandleRegistry& reg) {
  int n = 0;
  for (const RegistryNode* r = reg; r != nullptr; r = r->next) ++n;
  return n;
}

TEST_F(FilePoolTest, OpenTakesThePageSizeFromTheFirstWord) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;  // the whole file
    int16_t code;
  };
  auto word = [](int16_t v, size_t length) {
    std::vector<uint8_t> bytes(length, 0x5C);
    if (length >= 2) le_put_i16(bytes.data(), v);
    return bytes;
  };
  const Case cases[] = {
      {"equal to the pool's", word(kPageSize, kPageSize), PC_OK},
      {"smaller than the pool's", word(kPageSize / 2, kPageSize), PC_OK},
      {"only the word itself", word(26, 2), PC_OK},
      {"one byte too big", word(kPageSize + 1, 4 * kPageSize), PC_PAGE_TOO_BIG},
      {"largest 16-bit size", word(32767, 4 * kPageSize), PC_PAGE_TOO_BIG},
      {"file of one byte", std::vector<uint8_t>{0x40}, PC_IO_ERROR},
      {"empty file", std::vector<uint8_t>{}, PC_IO_ERROR},
  };
  PagePool* pool = make_pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.write("A.IDX", c.head);
    plat_fault_count_only();
    CacheFile* f = pc_open_file(drive_.dos("A.IDX").c_str(), pool);
    const int32_t opens = plat_fault_calls(PLAT_OP_OPEN);
    const int32_t closes = plat_fault_calls(PLAT_OP_CLOSE);
    plat_fault_clear();
    EXPECT_EQ(pc_error, c.code);
    if (c.code == PC_OK) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->page_size, le_get_i16(c.head.data()));
      EXPECT_EQ(f->pool, pool);
      EXPECT_EQ(registry_contains(pc_files, f), 1);
      EXPECT_EQ(pc_close_file(f), 1);
    } else {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(pc_files, nullptr);
      EXPECT_EQ(opens, 1);
      EXPECT_EQ(closes, 1);  // the descriptor is given back
    }
    EXPECT_EQ(drive_.read("A.IDX"), c.head);
  }
}

TEST_F(FilePoolTest, OpenFailuresBeforeTheFileIsRead) {
  PagePool* pool = make_pool(2);
  make_file("A.IDX", 2);

  EXPECT_EQ(pc_open_file(drive_.dos("NONE.IDX").c_str(), pool), nullptr);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  EXPECT_FALSE(drive_.exists("NONE.IDX"));  // never created

  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(pc_open_file(drive_.dos("A.IDX").c_str(), pool), nullptr);
  EXPECT_EQ(pc_error, PC_NO_MEMORY);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_OPEN), 0);
  plat_fault_clear();

  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(pc_open_file(drive_.dos("A.IDX").c_str(), pool), nullptr);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  plat_fault_clear();

  // The pool's page size is needed, so the pool must be live.
  PagePool* dead = make_pool(1);
  ASSERT_EQ(pc_destroy_pool(dead), 1);
  int not_a_pool = 0;
  for (PagePool* p : {dead, static_cast<PagePool*>(nullptr),
                      reinterpret_cast<PagePool*>(&not_a_pool)}) {
    EXPECT_EQ(pc_open_file(drive_.dos("A.IDX").c_str(), p), nullptr);
    EXPECT_EQ(pc_error, PC_BAD_POOL);
  }
  EXPECT_EQ(pc_files, nullptr);
}

TEST_F(FilePoolTest, NegativePageSizeWordNeverReachesTheDisk) {
  // Accepted by the signed comparison, but no block of such a file can be
  // transferred.
  std::vector<uint8_t> bytes(4 * kPageSize, 0x11);
  le_put_i16(bytes.data(), -64);
  drive_.write("A.IDX", bytes);
  PagePool* pool = make_pool(2);
  CacheFile* f = open("A.IDX", pool);
  EXPECT_EQ(pc_fix(f, 1).data, nullptr);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  EXPECT_EQ(pc_fix_new_page(f, 1), nullptr);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  EXPECT_EQ(pc_close_file(f), 1);
  EXPECT_EQ(drive_.read("A.IDX"), bytes);
}

TEST_F(FilePoolTest, CloseWithAFixedPage) {
  make_file("A.IDX", 5);
  PagePool* pool = make_pool(4);
  CacheFile* f = open("A.IDX", pool);
  use_page(f, 1);
  change_page(f, 2, 0x22);
  uint8_t* held = pc_fix(f, 3).data;
  ASSERT_NE(held, nullptr);

  EXPECT_EQ(pc_close_file(f), -1);
  EXPECT_EQ(pc_error, PC_PAGE_FIXED);
  EXPECT_EQ(registry_contains(pc_files, f), 0);
  EXPECT_EQ(disk_page("A.IDX", 2)[2], 0x22);  // flushed first

  // Every buffer is detached from the closed file; the fixed one keeps its fix.
  for (const BufferState& s : buffers(pool)) {
    EXPECT_EQ(s.descriptor, -1);
    EXPECT_EQ(s.block, -1);
    EXPECT_EQ(s.file_serial, 0u);
    EXPECT_EQ(s.dirty, 0);
    EXPECT_EQ(s.fix_count, s.buffer->data == held ? 1 : 0);
  }
  // The holder's release is refused: the handle is gone.
  EXPECT_EQ(pc_release(f, held, PC_UNCHANGED), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);
}

TEST_F(FilePoolTest, CloseAfterAFailedFlushStillCloses) {
  make_file("A.IDX", 4);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  change_page(f, 1, 0x11);
  uint8_t* held = pc_fix(f, 2).data;

  plat_fault_count_only();
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(pc_close_file(f), -1);
  EXPECT_EQ(pc_error, PC_IO_ERROR);  // the flush's code wins over the fixed page
  EXPECT_EQ(plat_fault_calls(PLAT_OP_CLOSE), 1);
  plat_fault_clear();
  EXPECT_EQ(registry_contains(pc_files, f), 0);
  EXPECT_EQ(disk_page("A.IDX", 1), original_page(1));

  // The unwritable page is dropped rather than kept for a file that is gone;
  // every buffer is free again except the one still fixed.
  for (const BufferState& s : buffers(pool)) {
    EXPECT_EQ(s.file_serial, 0u);
    EXPECT_EQ(s.dirty, 0);
    EXPECT_EQ(s.fix_count, s.buffer->data == held ? 1 : 0);
  }
  EXPECT_EQ(pc_destroy_pool(pool), 1);
  EXPECT_EQ(disk_page("A.IDX", 1), original_page(1));
}

// A file opened after another was closed may get the same descriptor; pages
// the old file left in the pool must never pass for the new file's.
TEST_F(FilePoolTest, ClosedFilesPagesNeverReachANewFileWithItsDescriptor) {
  make_file("A.IDX", 4);
  const std::vector<uint8_t> b_image = make_file("B.IDX", 4, kPageSize, 100);
  PagePool* pool = make_pool(4);

  // Left behind by A: page 1 fixed and changed, page 2 dirty with its flush
  // failing.
  CacheFile* a = open("A.IDX", pool);
  const int16_t fd = a->descriptor;
  uint8_t* a1 = pc_fix(a, 1).data;
  ASSERT_NE(a1, nullptr);
  a1[2] = 0xAA;
  change_page(a, 2, 0xA2);
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL, 1);
  EXPECT_EQ(pc_close_file(a), -1);
  plat_fault_clear();

  CacheFile* b = open("B.IDX", pool);
  ASSERT_EQ(b->descriptor, fd) << "the scenario needs the descriptor reused";

  for (int32_t block = 1; block <= 2; ++block) {
    SCOPED_TRACE(block);
    uint8_t* p = nullptr;
    EXPECT_EQ(reads_during([&] { p = pc_fix(b, block).data; }), 1);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, a1);
    EXPECT_EQ(bytes_at(p), original_page(block, kPageSize, 100));
    ASSERT_EQ(pc_release(b, p, PC_UNCHANGED), 1);
  }

  // A's holder releases its page with the old handle, which may even be the
  // address B's record now has: refused either way, and nothing is written.
  EXPECT_EQ(pc_release(a, a1, PC_WRITE_NOW), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);
  EXPECT_EQ(pc_flush_file(b), 1);
  // Fill the pool with B's pages so that every other buffer is evicted.
  for (int32_t block = 0; block < 4; ++block) use_page(b, block);
  EXPECT_EQ(pc_close_file(b), 1);
  EXPECT_EQ(pc_destroy_pool(pool), 1);
  EXPECT_EQ(drive_.read("B.IDX"), b_image);
  EXPECT_EQ(drive_.read("A.IDX"), file_image(4));
}

TEST_F(FilePoolTest, HandlesAreRefusedAfterCloseAndDestroy) {
  struct Op {
    const char* name;
    std::function<int16_t(CacheFile*, uint8_t*)> call;  // 1 on success
  };
  const Op ops[] = {
      {"fix", [](CacheFile* f, uint8_t*) -> int16_t { return pc_fix(f, 1).data ? 1 : -1; }},
      {"fix new", [](CacheFile* f, uint8_t*) -> int16_t { return pc_fix_new_page(f, 9) ? 1 : -1; }},
      {"unfix changed", [](CacheFile* f, uint8_t* p) { return pc_release(f, p, PC_WRITE_NOW); }},
      {"unfix", [](CacheFile* f, uint8_t* p) { return pc_release(f, p, PC_UNCHANGED); }},
      {"flush", [](CacheFile* f, uint8_t*) { return pc_flush_file(f); }},
  };
  make_file("A.IDX", 4);
  const std::vector<uint8_t> image = drive_.read("A.IDX");

  PagePool* pool = make_pool(2);
  CacheFile* closed = open("A.IDX", pool);
  uint8_t* held = pc_fix(closed, 1).data;
  pc_close_file(closed);
  for (const Op& op : ops) {
    SCOPED_TRACE(std::string("closed file: ") + op.name);
    EXPECT_EQ(op.call(closed, held), -1);
    EXPECT_EQ(pc_error, PC_BAD_FILE);
  }
  EXPECT_EQ(pc_close_file(closed), -1);
  EXPECT_EQ(pc_error, PC_BAD_FILE);

  CacheFile* orphan = open("A.IDX", pool);
  uint8_t* orphan_page = pc_fix(orphan, 2).data;
  ASSERT_EQ(pc_destroy_pool(pool), 1);
  EXPECT_EQ(pc_destroy_pool(pool), -1);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  EXPECT_EQ(pc_add_buffers(pool, 1), 0);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  EXPECT_EQ(pc_remove_buffers(pool, 1), 0);
  EXPECT_EQ(pc_error, PC_BAD_POOL);

  // A new pool may well sit where the old one was; it is not the orphan's.
  PagePool* fresh = make_pool(2);
  for (const Op& op : ops) {
    SCOPED_TRACE(std::string("destroyed pool: ") + op.name);
    EXPECT_EQ(op.call(orphan, orphan_page), -1);
    EXPECT_EQ(pc_error, PC_BAD_POOL);
  }
  for (const BufferState& s : buffers(fresh)) EXPECT_EQ(s.descriptor, -1);

  // Closing the orphan still closes and unregisters it.
  EXPECT_EQ(pc_close_file(orphan), -1);
  EXPECT_EQ(pc_error, PC_BAD_POOL);
  EXPECT_EQ(registry_contains(pc_files, orphan), 0);
  EXPECT_EQ(drive_.read("A.IDX"), image);
}

TEST_F(FilePoolTest, PoolWhoseBuffersCannotAllBeMadeIsNotCreated) {
  constexpr int16_t kCount = 3;
  // Allocation 1 is the pool, 2 the slab of its buffers.
  for (int32_t nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    plat_fault_arm(PLAT_OP_ALLOC, nth, PLAT_FAULT_FAIL);
    EXPECT_EQ(pc_create_pool(kPageSize, kCount), nullptr);
    EXPECT_EQ(pc_error, PC_NO_MEMORY);
    plat_fault_clear();
    EXPECT_EQ(pc_pools, nullptr);
  }
  plat_fault_arm(PLAT_OP_ALLOC, 3, PLAT_FAULT_FAIL);
  PagePool* pool = pc_create_pool(kPageSize, kCount);
  plat_fault_clear();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pc_error, PC_OK);
  const std::vector<BufferState> all = buffers(pool);
  ASSERT_EQ(all.size(), static_cast<size_t>(kCount));
  for (const BufferState& s : all) {
    EXPECT_EQ(s.fix_count, 0);
    EXPECT_EQ(s.descriptor, -1);
    EXPECT_EQ(s.block, -1);
    EXPECT_EQ(s.dirty, 0);
    EXPECT_EQ(bytes_at(s.buffer->data), std::vector<uint8_t>(kPageSize, 0));
  }

  for (int16_t bad : {0, -1, -512}) {
    EXPECT_EQ(pc_create_pool(bad, 2), nullptr);
    EXPECT_EQ(pc_error, PC_NO_MEMORY);
  }
  EXPECT_EQ(registered(pc_pools), 1);
}

TEST_F(FilePoolTest, AddBuffersStopsAtTheFirstFailedAllocation) {
  // Two removed buffers wait for reuse; the slab for the other three cannot
  // be had.
  PagePool* pool = make_pool(3);
  EXPECT_EQ(pc_remove_buffers(pool, 2), 2);
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(pc_add_buffers(pool, 5), 2);
  EXPECT_EQ(pc_error, PC_NO_MEMORY);
  plat_fault_clear();
  EXPECT_EQ(buffers(pool).size(), 3u);
  EXPECT_EQ(pc_add_buffers(pool, 0), 0);
  EXPECT_EQ(pc_error, PC_OK);
}

TEST_F(FilePoolTest, RemoveBuffersTakesVictimsOnly) {
  make_file("A.IDX", 6);
  PagePool* pool = make_pool(3);
  CacheFile* f = open("A.IDX", pool);
  uint8_t* held[3];
  for (int32_t b = 1; b <= 3; ++b) held[b - 1] = pc_fix(f, b).data;
  const std::vector<BufferState> before = buffers(pool);
  EXPECT_EQ(pc_remove_buffers(pool, 2), 0);
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(buffers(pool), before);

  // Unfixed ones go from the LRU end, a dirty one written back first.
  held[0][2] = 0x61;
  ASSERT_EQ(pc_release(f, held[0], PC_CHANGED), 1);
  ASSERT_EQ(pc_release(f, held[2], PC_UNCHANGED), 1);
  EXPECT_EQ(pc_remove_buffers(pool, 5), 2);
  EXPECT_EQ(pc_error, PC_OK);
  EXPECT_EQ(disk_page("A.IDX", 1)[2], 0x61);
  EXPECT_EQ(cached_blocks(pool, f), (std::vector<int32_t>{2}));
  EXPECT_EQ(pool->lru, pool->mru);

  ASSERT_EQ(pc_release(f, held[1], PC_UNCHANGED), 1);
  EXPECT_EQ(pc_remove_buffers(pool, 1), 1);
  EXPECT_EQ(pool->lru, nullptr);
  EXPECT_EQ(pool->mru, nullptr);
  EXPECT_EQ(pc_fix(f, 1).data, nullptr);
  EXPECT_EQ(pc_error, PC_NO_FREE_BUFFER);
}

TEST_F(FilePoolTest, DestroyWritesBackEveryDirtyPageAndFreesAll) {
  make_file("A.IDX", 5);
  make_file("B.IDX", 5, kPageSize, 7);
  PagePool* pool = make_pool(4);
  CacheFile* a = open("A.IDX", pool);
  CacheFile* b = open("B.IDX", pool);
  change_page(a, 1, 0x01);
  change_page(b, 1, 0x02);
  change_page(a, 3, 0x03);
  uint8_t* fixed = pc_fix(b, 4).data;  // dirty and still fixed
  fixed[2] = 0x04;
  ASSERT_EQ(pc_release(b, fixed, PC_CHANGED), 1);
  ASSERT_NE(pc_fix(b, 4).data, nullptr);

  plat_fault_arm(PLAT_OP_WRITE, 2, PLAT_FAULT_FAIL);  // B's page 1
  EXPECT_EQ(pc_destroy_pool(pool), -1);
  EXPECT_EQ(pc_error, PC_IO_ERROR);
  plat_fault_clear();
  EXPECT_EQ(pc_pools, nullptr);
  EXPECT_EQ(disk_page("A.IDX", 1)[2], 0x01);
  EXPECT_EQ(disk_page("B.IDX", 1), original_page(1, kPageSize, 7));
  EXPECT_EQ(disk_page("A.IDX", 3)[2], 0x03);
  EXPECT_EQ(disk_page("B.IDX", 4)[2], 0x04);
  // The files stay registered until closed (the sanitizer build checks that
  // the buffers were freed).
  EXPECT_EQ(registered(pc_files), 2);
}

}  // namespace
