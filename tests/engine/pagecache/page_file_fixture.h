// Test fixture for the page cache: a scratch drive, a pool, and index-like
// files of N pages whose every byte is known.
//
// Page 0 of a file starts with its page-size word, as the cache expects; every
// other byte i of page n is pattern_byte(n, i), so a page read from the wrong
// block or the wrong file is told apart at once.
#ifndef VORNA_TESTS_ENGINE_PAGECACHE_PAGE_FILE_FIXTURE_H_
#define VORNA_TESTS_ENGINE_PAGECACHE_PAGE_FILE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/temp_drive.h"

// What a test needs to know of one buffer, to show that an operation left the
// pool alone.
struct BufferState {
  PageBuffer* buffer;
  int16_t fix_count;
  int16_t descriptor;
  int32_t block;
  int16_t dirty;
  uint32_t file_serial;
  bool operator==(const BufferState&) const = default;
};

class PageFileTest : public ::testing::Test {
 protected:
  static constexpr int16_t kPageSize = 64;

  void TearDown() override {
    plat_fault_clear();
    // Close whatever a test left open, then drop the pool.
    while (pc_files != nullptr) pc_close_file(reinterpret_cast<CacheFile*>(pc_files));
    while (pc_pools != nullptr) pc_destroy_pool(reinterpret_cast<PagePool*>(pc_pools));
  }

  // Byte i of page `block` of the file with the given seed.
  static uint8_t pattern_byte(int32_t block, int32_t i, uint8_t seed = 0) {
    return static_cast<uint8_t>(block * 37 + i * 3 + 1 + seed);
  }

  // The expected bytes of a file of `pages` pages of `page_size` bytes.
  static std::vector<uint8_t> file_image(int32_t pages, int16_t page_size = kPageSize,
                                         uint8_t seed = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(pages) * page_size);
    for (int32_t n = 0; n < pages; ++n) {
      for (int32_t i = 0; i < page_size; ++i) {
        bytes[static_cast<size_t>(n) * page_size + i] = pattern_byte(n, i, seed);
      }
    }
    if (!bytes.empty()) le_put_i16(bytes.data(), page_size);
    return bytes;
  }

  // Writes `name` (host name in the drive) and returns its image.
  std::vector<uint8_t> make_file(const std::string& name, int32_t pages,
                                 int16_t page_size = kPageSize, uint8_t seed = 0) {
    std::vector<uint8_t> bytes = file_image(pages, page_size, seed);
    drive_.write(name, bytes);
    return bytes;
  }

  PagePool* make_pool(int16_t buffers, int16_t page_size = kPageSize) {
    PagePool* pool = pc_create_pool(page_size, buffers);
    EXPECT_NE(pool, nullptr);
    return pool;
  }

  CacheFile* open(const std::string& name, PagePool* pool) {
    CacheFile* f = pc_open_file(drive_.dos(name).c_str(), pool);
    EXPECT_NE(f, nullptr) << name << " pc_error " << pc_error;
    return f;
  }

  // Page `block` as stored on disk now.
  std::vector<uint8_t> disk_page(const std::string& name, int32_t block,
                                 int16_t page_size = kPageSize) const {
    std::vector<uint8_t> all = drive_.read(name);
    size_t from = static_cast<size_t>(block) * page_size;
    if (from + page_size > all.size()) return {};
    return std::vector<uint8_t>(all.begin() + from, all.begin() + from + page_size);
  }

  static std::vector<uint8_t> bytes_at(const uint8_t* data, int16_t n = kPageSize) {
    return std::vector<uint8_t>(data, data + n);
  }

  // Page `block` of a freshly made file.
  static std::vector<uint8_t> original_page(int32_t block, int16_t page_size = kPageSize,
                                            uint8_t seed = 0) {
    std::vector<uint8_t> image = file_image(block + 1, page_size, seed);
    return std::vector<uint8_t>(image.end() - page_size, image.end());
  }

  // Fixes `block`, stamps `value` over its first bytes after the size word
  // and releases it with `write_now`.
  static void change_page(CacheFile* f, int32_t block, uint8_t value, int16_t write_now = 0) {
    uint8_t* p = pc_fix(f, block).data;
    ASSERT_NE(p, nullptr) << "fix " << block << " pc_error " << pc_error;
    for (int i = 2; i < 10; ++i) p[i] = value;
    ASSERT_EQ(pc_release(f, p, write_now != 0 ? PC_WRITE_NOW : PC_CHANGED), 1);
  }

  // Fixes and releases `block` unchanged.
  static void use_page(CacheFile* f, int32_t block) {
    uint8_t* p = pc_fix(f, block).data;
    ASSERT_NE(p, nullptr) << "fix " << block << " pc_error " << pc_error;
    ASSERT_EQ(pc_release(f, p, PC_UNCHANGED), 1);
  }

  // The pool's buffers from the LRU end to the MRU end, checking on the way
  // that the two directions and the end pointers agree.
  static std::vector<BufferState> buffers(const PagePool* pool) {
    std::vector<BufferState> out;
    const PageBuffer* prev = nullptr;
    for (PageBuffer* b = pool->lru; b != nullptr; b = b->more_recent) {
      EXPECT_EQ(b->less_recent, prev);
      EXPECT_EQ(b->data, reinterpret_cast<uint8_t*>(b + 1));
      out.push_back({b, b->fix_count, b->descriptor, b->block, b->dirty, b->file_serial});
      prev = b;
    }
    EXPECT_EQ(pool->mru, prev);
    return out;
  }

  // Blocks held by the pool's buffers for `f`, LRU end first.
  static std::vector<int32_t> cached_blocks(const PagePool* pool, const CacheFile* f) {
    std::vector<int32_t> out;
    for (const BufferState& s : buffers(pool)) {
      if (s.file_serial == f->serial) out.push_back(s.block);
    }
    return out;
  }

  static const BufferState* state_of(const std::vector<BufferState>& all, int32_t block) {
    for (const BufferState& s : all) {
      if (s.block == block) return &s;
    }
    return nullptr;
  }

  // Number of reads `body` makes on the platform layer.
  template <typename F>
  static int32_t reads_during(F body) {
    plat_fault_count_only();
    body();
    int32_t n = plat_fault_calls(PLAT_OP_READ);
    plat_fault_clear();
    return n;
  }

  TempDrive drive_{'T'};
};

#endif  // VORNA_TESTS_ENGINE_PAGECACHE_PAGE_FILE_FIXTURE_H_
