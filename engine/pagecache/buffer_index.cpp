// Hash indexes of a pool's buffers (see buffer_index.h).
#include "engine/pagecache/buffer_index.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

bool uses_inline(const BufferIndex& ix) { return ix.pages == ix.inline_pages; }

void clear_inline(BufferIndex& ix) {
  std::memset(ix.inline_pages, 0, sizeof ix.inline_pages);
  std::memset(ix.inline_by_data, 0, sizeof ix.inline_by_data);
  ix.pages = ix.inline_pages;
  ix.page_mask = PC_INLINE_SLOTS - 1;
  ix.by_data = ix.inline_by_data;
  ix.data_mask = PC_INLINE_BUCKETS - 1;
}

// Unlinks `b` from the by-data chain that starts at `*head`; nothing happens
// when it is not on the chain.
void unchain(PageBuffer** head, PageBuffer* b) {
  for (PageBuffer** at = head; *at != nullptr; at = &((*at)->data_next)) {
    if (*at == b) {
      *at = b->data_next;
      b->data_next = nullptr;
      return;
    }
  }
}

uint64_t key_of(const PageBuffer* b) { return bix_page_key(b->file_serial, b->block); }

// The smallest power of two of at least `n` (n >= 1).
uint64_t power_of_two_from(uint64_t n) {
  uint64_t p = 1;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

void bix_init(BufferIndex& ix) { clear_inline(ix); }

void bix_release(BufferIndex& ix) {
  // The page table and the data buckets of an index of its own share one
  // allocation, which starts with the table.
  if (!uses_inline(ix)) plat_free(ix.pages);
  clear_inline(ix);
}

void bix_reserve(BufferIndex& ix, int32_t buffers, PageBuffer* lru) {
  const uint64_t n = buffers > 0 ? static_cast<uint64_t>(buffers) : 1u;
  uint64_t slots = power_of_two_from(2 * n);
  uint64_t buckets = power_of_two_from(n);
  if (slots < ix.page_mask + 1u) slots = ix.page_mask + 1u;
  if (buckets < ix.data_mask + 1u) buckets = ix.data_mask + 1u;
  if ((slots == ix.page_mask + 1u && buckets == ix.data_mask + 1u) || slots > (1u << 25)) {
    return;
  }
  const size_t table_bytes = static_cast<size_t>(slots) * sizeof(PageSlot);
  const size_t bucket_bytes = static_cast<size_t>(buckets) * sizeof(PageBuffer*);
  void* mem = plat_alloc(table_bytes + bucket_bytes);
  if (mem == nullptr) return;  // the old arrays serve on
  std::memset(mem, 0, table_bytes + bucket_bytes);
  if (!uses_inline(ix)) plat_free(ix.pages);
  ix.pages = static_cast<PageSlot*>(mem);
  ix.page_mask = static_cast<uint32_t>(slots - 1);
  ix.by_data = reinterpret_cast<PageBuffer**>(static_cast<uint8_t*>(mem) + table_bytes);
  ix.data_mask = static_cast<uint32_t>(buckets - 1);
  for (PageBuffer* b = lru; b != nullptr; b = b->more_recent) {
    b->data_next = nullptr;
    bix_add_buffer(ix, b);
    if (b->file_serial != 0) bix_add_page(ix, b);
  }
}

void bix_add_buffer(BufferIndex& ix, PageBuffer* b) {
  PageBuffer*& head = ix.by_data[bix_data_bucket(b->data, ix.data_mask)];
  b->data_next = head;
  head = b;
}

void bix_drop_buffer(BufferIndex& ix, PageBuffer* b) {
  unchain(&ix.by_data[bix_data_bucket(b->data, ix.data_mask)], b);
}

void bix_add_page(BufferIndex& ix, PageBuffer* b) {
  const uint64_t key = key_of(b);
  assert(b->file_serial != 0);
  uint32_t i = bix_page_home(key, ix.page_mask);
  while (ix.pages[i].key != 0) {
    assert(ix.pages[i].key != key);
    i = (i + 1) & ix.page_mask;
  }
  ix.pages[i] = PageSlot{key, b};
}

void bix_drop_page(BufferIndex& ix, PageBuffer* b) {
  const uint32_t mask = ix.page_mask;
  const uint64_t key = key_of(b);
  uint32_t hole = bix_page_home(key, mask);
  while (ix.pages[hole].key != key) {
    if (ix.pages[hole].key == 0) return;  // not in the table
    hole = (hole + 1) & mask;
  }
  // Backward-shift deletion: each later slot of the run whose home does not
  // lie cyclically in (hole, slot] moves into the hole, so that no probe
  // meets an empty slot before the page it looks for.
  for (uint32_t at = (hole + 1) & mask;; at = (at + 1) & mask) {
    const PageSlot s = ix.pages[at];
    if (s.key == 0) break;
    const uint32_t home = bix_page_home(s.key, mask);
    const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (stays) continue;
    ix.pages[hole] = s;
    hole = at;
  }
  ix.pages[hole] = PageSlot{0, nullptr};
}
