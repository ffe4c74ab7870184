// Hash indexes of a pool's buffers (see buffer_index.h).
#include "engine/pagecache/buffer_index.h"

#include <cstdint>
#include <cstring>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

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
  PageBuffer*& head = ix.by_data[bix_data_bucket(b->data, ix.mask)];
  b->data_next = head;
  head = b;
}

void bix_drop_buffer(BufferIndex& ix, PageBuffer* b) {
  unchain(&ix.by_data[bix_data_bucket(b->data, ix.mask)], b, &PageBuffer::data_next);
}

void bix_add_page(BufferIndex& ix, PageBuffer* b) {
  PageBuffer*& head = ix.by_page[bix_page_bucket(b->file_serial, b->block, ix.mask)];
  b->page_next = head;
  head = b;
}

void bix_drop_page(BufferIndex& ix, PageBuffer* b) {
  unchain(&ix.by_page[bix_page_bucket(b->file_serial, b->block, ix.mask)], b,
          &PageBuffer::page_next);
}
