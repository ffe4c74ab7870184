// Hash indexes of a pool's buffers (see buffer_index.h).
#include "engine/pagecache/buffer_index.h"

#include <cstdint>
#include <cstring>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

// Fibonacci hashing: the product's high bits spread keys that differ in
// their low bits (neighbouring blocks, neighbouring addresses) over the
// buckets.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint32_t spread(uint64_t key, uint32_t mask) {
  return static_cast<uint32_t>((key * kGolden) >> 32) & mask;
}

uint32_t page_bucket(uint32_t serial, int32_t block, uint32_t mask) {
  return spread((static_cast<uint64_t>(serial) << 32) | static_cast<uint32_t>(block), mask);
}

uint32_t data_bucket(const uint8_t* data, uint32_t mask) {
  return spread(reinterpret_cast<uintptr_t>(data), mask);
}

bool uses_inline(const BufferIndex& ix) { return ix.by_page == ix.inline_by_page; }

void clear_inline(BufferIndex& ix) {
  std::memset(ix.inline_by_page, 0, sizeof ix.inline_by_page);
  std::memset(ix.inline_by_data, 0, sizeof ix.inline_by_data);
  ix.by_page = ix.inline_by_page;
  ix.by_data = ix.inline_by_data;
  ix.mask = PC_INLINE_BUCKETS - 1;
}

// Unlinks `b` from the chain that starts at `*head` and runs through the
// link `next`; nothing happens when it is not on the chain.
void unchain(PageBuffer** head, PageBuffer* b, PageBuffer* PageBuffer::*next) {
  for (PageBuffer** at = head; *at != nullptr; at = &((*at)->*next)) {
    if (*at == b) {
      *at = b->*next;
      b->*next = nullptr;
      return;
    }
  }
}

}  // namespace

void bix_init(BufferIndex& ix) { clear_inline(ix); }

void bix_release(BufferIndex& ix) {
  // by_page and by_data of an index of its own share one allocation.
  if (!uses_inline(ix)) plat_free(ix.by_page);
  clear_inline(ix);
}

void bix_reserve(BufferIndex& ix, int32_t buffers, PageBuffer* lru) {
  uint64_t want = ix.mask + 1u;
  while (want < static_cast<uint64_t>(buffers > 0 ? buffers : 0)) want *= 2;
  if (want == ix.mask + 1u || want > (1u << 24)) return;
  const size_t count = static_cast<size_t>(want);
  void* mem = plat_alloc(2 * count * sizeof(PageBuffer*));
  if (mem == nullptr) return;  // the old buckets serve on
  PageBuffer** by_page = static_cast<PageBuffer**>(mem);
  PageBuffer** by_data = by_page + count;
  std::memset(mem, 0, 2 * count * sizeof(PageBuffer*));
  if (!uses_inline(ix)) plat_free(ix.by_page);
  ix.by_page = by_page;
  ix.by_data = by_data;
  ix.mask = static_cast<uint32_t>(count - 1);
  for (PageBuffer* b = lru; b != nullptr; b = b->more_recent) {
    b->data_next = nullptr;
    b->page_next = nullptr;
    bix_add_buffer(ix, b);
    if (b->file_serial != 0) bix_add_page(ix, b);
  }
}

void bix_add_buffer(BufferIndex& ix, PageBuffer* b) {
  PageBuffer*& head = ix.by_data[data_bucket(b->data, ix.mask)];
  b->data_next = head;
  head = b;
}

void bix_drop_buffer(BufferIndex& ix, PageBuffer* b) {
  unchain(&ix.by_data[data_bucket(b->data, ix.mask)], b, &PageBuffer::data_next);
}

PageBuffer* bix_buffer_at(const BufferIndex& ix, const uint8_t* data) {
  for (PageBuffer* b = ix.by_data[data_bucket(data, ix.mask)]; b != nullptr; b = b->data_next) {
    if (b->data == data) return b;
  }
  return nullptr;
}

void bix_add_page(BufferIndex& ix, PageBuffer* b) {
  PageBuffer*& head = ix.by_page[page_bucket(b->file_serial, b->block, ix.mask)];
  b->page_next = head;
  head = b;
}

void bix_drop_page(BufferIndex& ix, PageBuffer* b) {
  unchain(&ix.by_page[page_bucket(b->file_serial, b->block, ix.mask)], b, &PageBuffer::page_next);
}

PageBuffer* bix_find_page(const BufferIndex& ix, uint32_t serial, int32_t block) {
  for (PageBuffer* b = ix.by_page[page_bucket(serial, block, ix.mask)]; b != nullptr;
       b = b->page_next) {
    if (b->file_serial == serial && b->block == block) return b;
  }
  return nullptr;
}
