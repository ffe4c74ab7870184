// The page cache: pools of page buffers, cache files and page access (see
// pagecache.h).
//
// Invariants kept here:
// - Every buffer of a pool lies on the pool's one doubly linked list, ordered
//   from `lru` (least recently used) to `mru`; both end pointers are null
//   exactly when the pool has no buffers, and are corrected by every link and
//   unlink.
// - A buffer is empty (descriptor -1, block -1, file_serial 0, dirty 0) or
//   holds one page, named by (file_serial, block). `file_serial` is the serial
//   of a live CacheFile; at most one buffer of a pool holds a given page.
// - The pool's BufferIndex knows every buffer by its data address and every
//   buffer that holds a page by (file_serial, block); pc_hold and pc_empty are
//   the only places that give a buffer a page or take it away, and they keep
//   the index in step. `buffer_count` is the length of the list.
// - Lookup, release and the choice of a victim do not walk the pool: lookup
//   and release go through the index; the victim is the first unfixed buffer
//   from the LRU end, and since every fix moves its buffer to the MRU end the
//   walk passes only buffers that are fixed at that moment (a handful).
// - pc_live_file and pc_live_pool name a registered file and its pool, or
//   pc_no_file and pc_no_pool (see pagecache.h): live_pool_by_registry is the
//   only place that names a real pair, and every unregistering of either
//   record names the stand-ins again. The inline hit path in pagecache.h
//   relies on it; it changes a buffer only as the full path here would.
// - Pages of a file are never left behind under a serial once the file is
//   closed: pc_close_file detaches every buffer that still holds one. Serials
//   are never reused, so a later file that receives the same descriptor can
//   never be matched to, or written with, the old file's pages.
// - A buffer with fix_count != 0 is never chosen as a victim and never changes
//   its page.
// - A CacheFile's `pool` is a live pool or null (pc_destroy_pool clears it in
//   the files that still name it), so a pool made later at the same address
//   is never mistaken for a dead one.
#include "engine/pagecache/pagecache.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "engine/journal/journal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

int16_t pc_error = PC_OK;
HandleRegistry pc_pools = nullptr;
HandleRegistry pc_files = nullptr;
// Validation by membership walks a registry on every page operation; a file
// equal to pc_live_file is live, and so is its pool, without the walk (see
// pagecache.h). live_pool_by_registry sets the two together.
const CacheFile pc_no_file{};
namespace {
// The stand-in pool's indexes: one slot and one bucket (mask 0), always
// empty.
PageSlot no_slots[1] = {PageSlot{0, nullptr}};
PageBuffer* no_buckets[1] = {nullptr};
}  // namespace
PagePool pc_no_pool{
    {nullptr}, nullptr, nullptr, 0, 0, 0, {no_slots, 0, no_buckets, 0, {}, {}}, {}};
const CacheFile* pc_live_file = &pc_no_file;
PagePool* pc_live_pool = &pc_no_pool;

namespace {

// The last serial handed out; serials start at 1, 0 marks "no file".
uint32_t last_serial = 0;

uint32_t next_serial() {
  ++last_serial;
  if (last_serial == 0) ++last_serial;  // after 2^32 opens; skip the marker
  return last_serial;
}

// Names the stand-ins: no file is live.
void forget_live() {
  pc_live_file = &pc_no_file;
  pc_live_pool = &pc_no_pool;
}

// Called before `pool` is unregistered: the live file of that pool is
// forgotten with it.
void forget_live_pool(const PagePool* pool) {
  if (pc_live_pool == pool) forget_live();
}

// A registered record starts with its RegistryNode, so a node of pc_files is
// the address of its CacheFile.
CacheFile* file_of(RegistryNode* node) { return reinterpret_cast<CacheFile*>(node); }

// ---- List handling -------------------------------------------------------

// Joins the buffer's two neighbours; an end pointer that referred to the
// buffer moves to its neighbour.
void pc_unlink(PagePool* pool, PageBuffer* b) {
  if (b->more_recent != nullptr) {
    b->more_recent->less_recent = b->less_recent;
  } else {
    pool->mru = b->less_recent;
  }
  if (b->less_recent != nullptr) {
    b->less_recent->more_recent = b->more_recent;
  } else {
    pool->lru = b->more_recent;
  }
  b->more_recent = nullptr;
  b->less_recent = nullptr;
}

// New buffers go here, so that empty buffers are used before any cached page
// is evicted.
void pc_link_at_lru(PagePool* pool, PageBuffer* b) {
  b->less_recent = nullptr;
  b->more_recent = pool->lru;
  if (pool->lru != nullptr) {
    pool->lru->less_recent = b;
  } else {
    pool->mru = b;
  }
  pool->lru = b;
}

// Marks the buffer as the most recently used one.
void pc_touch(PagePool* pool, PageBuffer* b) { pc_hit_detail::touch(pool, b); }

void pc_empty(PagePool* pool, PageBuffer* b) {
  if (b->file_serial != 0) bix_drop_page(pool->index, b);
  b->marked = 0;
  b->dirty = 0;
  b->descriptor = -1;
  b->block = -1;
  b->file_serial = 0;
}

// Gives the empty buffer `b` block `block` of `file`, clean.
void pc_hold(PagePool* pool, PageBuffer* b, const CacheFile* file, int32_t block) {
  b->descriptor = file->descriptor;
  b->block = block;
  b->file_serial = file->serial;
  b->content_size = file->page_size;
  b->dirty = 0;
  b->marked = 0;
  bix_add_page(pool->index, b);
}

// ---- Buffers and their pages -------------------------------------------------

// The buffer holding `block` of `file`; null if the page is not cached. The
// most recently used buffer is asked first: a page is often wanted again
// right after it was last used (read, then fixed for a change).
PageBuffer* pc_lookup(PagePool* pool, const CacheFile* file, int32_t block) {
  PageBuffer* b = pool->mru;
  if (b == nullptr || b->file_serial != file->serial || b->block != block) {
    b = bix_find_page(pool->index, file->serial, block);
  }
  return b != nullptr && b->descriptor == file->descriptor ? b : nullptr;
}

// 1 when the page held by `b` belongs to a file that is still open under the
// descriptor the buffer records.
int16_t owner_is_live(const PageBuffer* b) {
  if (b->file_serial == 0) return 0;
  for (RegistryNode* n = pc_files; n != nullptr; n = n->next) {
    const CacheFile* f = file_of(n);
    if (f->serial == b->file_serial) return f->descriptor == b->descriptor ? 1 : 0;
  }
  return 0;
}

// Writes a dirty buffer's page to its file: 1 written, -1 write failed, 0 when
// no open file owns the page any more (there is nowhere to write it).
int16_t write_back(const PageBuffer* b) {
  if (owner_is_live(b) == 0) return 0;
  return pc_write_block(b->descriptor, b->block, b->content_size, b->data) == 1 ? 1 : -1;
}

// The least recently used unfixed buffer, emptied and left in its place. A
// dirty candidate is written back first; when that fails it keeps its page
// (still dirty) and the walk goes on toward the MRU end. Null with
// PC_NO_FREE_BUFFER when no buffer can be had; otherwise pc_error tells
// whether some write-back failed on the way.
PageBuffer* evict_lru(PagePool* pool) {
  pc_error = PC_OK;
  for (PageBuffer* b = pool->lru; b != nullptr; b = b->more_recent) {
    if (b->fix_count != 0) continue;
    if (b->dirty != 0 && write_back(b) < 0) {
      pc_error = PC_IO_ERROR;
      continue;
    }
    pc_empty(pool, b);
    return b;
  }
  pc_error = PC_NO_FREE_BUFFER;
  return nullptr;
}

int32_t grow(PagePool* pool, int32_t count);

// A buffer for a page not cached: evict_lru's, or below the budget a new
// empty one at the LRU end.
PageBuffer* pc_take_victim(PagePool* pool) {
  pc_error = PC_OK;
  // Below its budget the pool makes a buffer rather than give up a page: the
  // buffers come one at a time as pages are needed, so a pool never holds
  // more of them than the pages its files have had, and making one costs the
  // same whatever the budget.
  PageBuffer* const lru = pool->lru;
  const bool lru_free = lru != nullptr && lru->fix_count == 0 && lru->file_serial == 0;
  if (!lru_free && pool->buffer_count < pool->budget_buffers && grow(pool, 1) == 1) {
    return pool->lru;
  }
  return evict_lru(pool);
}

// live_pool_of for a file that is not the one last found live. A pool equal
// to pc_live_pool is live without the walk.
PagePool* live_pool_by_registry(CacheFile* file) {
  if (registry_contains(pc_files, file) == 0) {
    pc_error = PC_BAD_FILE;
    return nullptr;
  }
  PagePool* pool = file->pool;
  if (pool == nullptr || (pool != pc_live_pool && registry_contains(pc_pools, pool) == 0)) {
    pc_error = PC_BAD_POOL;
    return nullptr;
  }
  pc_live_file = file;
  pc_live_pool = pool;
  pc_error = PC_OK;
  return pool;
}

// The live pool of a live cache file, with pc_error PC_OK; null with
// PC_BAD_FILE or PC_BAD_POOL (checked in that order).
inline PagePool* live_pool_of(CacheFile* file) {
  if (file != pc_live_file || file == &pc_no_file) return live_pool_by_registry(file);
  pc_error = PC_OK;
  return pc_live_pool;
}

// 1 when block `block` of a file of `page_size`-byte pages has a byte offset
// that block I/O can reach (non-negative and within 32 bits).
int16_t block_addressable(int32_t block, int16_t page_size) {
  if (block < 0 || page_size < 0) return 0;
  return static_cast<int64_t>(block) * page_size <= INT32_MAX ? 1 : 0;
}

// The buffer whose data area is at `data`, found through the pool's index by
// the address itself (an address is never turned back into a header by
// arithmetic, so a stray one is never dereferenced). It must hold a page of
// `file` and be fixed; otherwise null with PC_BAD_FILE.
PageBuffer* fixed_buffer_at(PagePool* pool, const CacheFile* file, const uint8_t* data) {
  // Mostly the page released is the one used last.
  PageBuffer* b = pool->mru;
  if (b == nullptr || b->data != data) b = bix_buffer_at(pool->index, data);
  if (b != nullptr && b->file_serial == file->serial && b->fix_count > 0) return b;
  pc_error = PC_BAD_FILE;
  return nullptr;
}

}  // namespace

// ---- Pages ---------------------------------------------------------------------

namespace {

// The buffer holding block `block` of `file`, read in when it is not cached,
// made the most recently used one; its fix count is the caller's. Null with
// pc_error set when it cannot be had.
PageBuffer* bring_in(CacheFile* file, int32_t block) {
  PagePool* pool = live_pool_of(file);
  if (pool == nullptr) return nullptr;
  if (block_addressable(block, file->page_size) == 0) {
    pc_error = PC_IO_ERROR;
    return nullptr;
  }
  PageBuffer* b = pc_lookup(pool, file, block);
  if (b == nullptr) {
    b = pc_take_victim(pool);
    if (b == nullptr) {
      pc_error = PC_NO_FREE_BUFFER;
      return nullptr;
    }
    // On failure the victim stays empty and unfixed in its place.
    if (pc_read_block(file->descriptor, block, file->page_size, b->data) != 1) {
      pc_error = PC_IO_ERROR;
      return nullptr;
    }
    // The bytes past the file's page size hold nothing of this page; clear
    // them so that no earlier page's bytes show through.
    if (file->page_size < pool->page_size) {
      std::memset(b->data + file->page_size, 0,
                  static_cast<size_t>(pool->page_size - file->page_size));
    }
    pc_hold(pool, b, file, block);
  }
  pc_touch(pool, b);
  pc_error = PC_OK;
  return b;
}

}  // namespace

uint8_t* pc_fix_full(CacheFile* file, int32_t block) {
  PageBuffer* b = bring_in(file, block);
  if (b == nullptr) return nullptr;
  ++b->fix_count;
  return b->data;
}

// A fix at once followed by its release: the buffer ends as the most recently
// used one with its fix count as it was, which is all that pair leaves.
const uint8_t* pc_peek_full(CacheFile* file, int32_t block) {
  PageBuffer* b = bring_in(file, block);
  return b != nullptr ? b->data : nullptr;
}

uint8_t* pc_fix_new_page(CacheFile* file, int32_t block) {
  PagePool* pool = live_pool_of(file);
  if (pool == nullptr) return nullptr;
  // A page that could never be written would stay dirty in its buffer for ever.
  if (block_addressable(block, file->page_size) == 0) {
    pc_error = PC_IO_ERROR;
    return nullptr;
  }
  // A block should not be cached yet, but if it is (say, an earlier append
  // whose write failed), its buffer is reused: a second copy of the page could
  // later be written back over the new one.
  PageBuffer* b = pc_lookup(pool, file, block);
  if (b != nullptr) {
    if (b->fix_count != 0) {
      pc_error = PC_PAGE_FIXED;
      return nullptr;
    }
    pc_empty(pool, b);
  } else {
    b = pc_take_victim(pool);
    if (b == nullptr) {
      pc_error = PC_NO_FREE_BUFFER;
      return nullptr;
    }
  }
  ++b->fix_count;
  pc_hold(pool, b, file, block);
  std::memset(b->data, 0, static_cast<size_t>(pool->page_size));
  pc_touch(pool, b);
  pc_error = PC_OK;
  return b->data;
}

int16_t pc_release_full(CacheFile* file, uint8_t* data, PcChange change) {
  PagePool* pool = live_pool_of(file);
  if (pool == nullptr) return -1;
  PageBuffer* b = fixed_buffer_at(pool, file, data);
  if (b == nullptr) return -1;
  --b->fix_count;
  if (change == PC_CHANGED) {
    b->dirty = 1;
  } else if (change == PC_WRITE_NOW) {
    if (pc_write_block(file->descriptor, b->block, file->page_size, b->data) != 1) {
      // The change is still only in memory: keep it marked so that a flush
      // or an eviction writes it later.
      b->dirty = 1;
      pc_error = PC_IO_ERROR;
      return -1;
    }
    b->dirty = 0;
  }
  pc_touch(pool, b);
  pc_error = PC_OK;
  return 1;
}

// ---- Files ---------------------------------------------------------------------

namespace {

// Pages a batch of the write-back holds at most.
constexpr int32_t kBatchPages = 64;

// Writes the run of `count` pages of `file` (consecutive blocks from
// `first`, each passed by the journal already) copied into `bytes`: one write
// for all. Marks them clean, or keeps them dirty and answers -1.
int16_t write_run(CacheFile* file, const PcDirtyPage* run, int32_t count, uint8_t* bytes) {
  if (count == 0) return 1;
  const int32_t size = file->page_size;
  const int32_t offset = run[0].block * size;
  const int32_t length = count * size;
  if (plat_write_at(file->descriptor, offset, bytes, length) != length) return -1;
  for (int32_t i = 0; i < count; ++i) run[i].buffer->dirty = 0;
  return 1;
}

void sort_by_block(PcDirtyPage* pages, int32_t count) {
  // Heap sort: no recursion, no allocation, n log n.
  auto sift = [pages](int32_t root, int32_t end) {
    for (;;) {
      int32_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && pages[child + 1].block > pages[child].block) ++child;
      if (pages[root].block >= pages[child].block) return;
      const PcDirtyPage t = pages[root];
      pages[root] = pages[child];
      pages[child] = t;
      root = child;
    }
  };
  for (int32_t i = count / 2 - 1; i >= 0; --i) sift(i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    const PcDirtyPage t = pages[0];
    pages[0] = pages[end];
    pages[end] = t;
    sift(0, end);
  }
}

// The write-back of every dirty page of `file` in file order: each page is
// passed by the journal in that order, and each run of consecutive blocks (up
// to kBatchPages) goes out in one write. 1, -1 when a page could not be
// written (it stays dirty), or 0 when the working memory could not be had
// (nothing written; the caller writes page by page).
int16_t flush_in_file_order(PagePool* pool, CacheFile* file) {
  // Found by a pass through the slabs, in address order: with many buffers
  // a walk of the LRU list would miss the processor's cache at each one.
  const int32_t dirty = pc_slab_dirty_pages(pool, file->serial, nullptr, 0);
  if (dirty == 0) return 1;
  PcDirtyPage* pages =
      static_cast<PcDirtyPage*>(plat_alloc(sizeof(PcDirtyPage) * static_cast<size_t>(dirty)));
  uint8_t* bytes = static_cast<uint8_t*>(
      plat_alloc(static_cast<size_t>(kBatchPages) * static_cast<size_t>(file->page_size)));
  if (pages == nullptr || bytes == nullptr) {
    plat_free(pages);
    plat_free(bytes);
    return 0;
  }
  const int32_t n = pc_slab_dirty_pages(pool, file->serial, pages, dirty);
  sort_by_block(pages, n);
  const int32_t size = file->page_size;
  int16_t result = 1;
  int32_t run_start = 0, run_count = 0;
  for (int32_t i = 0; i < n; ++i) {
    PageBuffer* b = pages[i].buffer;
    int32_t offset = 0;
    const bool addressable = static_cast<int64_t>(b->block) * size <= INT32_MAX && b->block >= 0;
    if (addressable) offset = b->block * size;
    // The journal sees every page before its write, in file order.
    if (!addressable || jnl_before_write(file->descriptor, offset, size, b->data) != 1) {
      if (write_run(file, pages + run_start, run_count, bytes) != 1) result = -1;
      run_count = 0;
      result = -1;
      continue;
    }
    const bool follows = run_count > 0 && pages[run_start + run_count - 1].block + 1 == b->block;
    if (run_count > 0 && (!follows || run_count == kBatchPages)) {
      if (write_run(file, pages + run_start, run_count, bytes) != 1) result = -1;
      run_count = 0;
    }
    if (run_count == 0) run_start = i;
    std::memcpy(bytes + static_cast<size_t>(run_count) * static_cast<size_t>(size), b->data,
                static_cast<size_t>(size));
    ++run_count;
  }
  if (write_run(file, pages + run_start, run_count, bytes) != 1) result = -1;
  plat_free(pages);
  plat_free(bytes);
  return result;
}

}  // namespace

int16_t pc_flush_file(CacheFile* file) {
  pc_error = PC_OK;
  PagePool* pool = live_pool_of(file);
  if (pool == nullptr) return -1;
  const int16_t batched = flush_in_file_order(pool, file);
  if (batched == 1) return 1;
  if (batched == -1) {
    pc_error = PC_IO_ERROR;
    return -1;
  }
  int16_t result = 1;
  for (PageBuffer* b = pool->lru; b != nullptr; b = b->more_recent) {
    if (b->file_serial != file->serial || b->dirty == 0) continue;
    if (pc_write_block(file->descriptor, b->block, file->page_size, b->data) == 1) {
      b->dirty = 0;
    } else {
      pc_error = PC_IO_ERROR;
      result = -1;
    }
  }
  return result;
}

int16_t pc_read_only_opens = 0;

CacheFile* pc_open_file(const char* path, PagePool* pool) {
  // The pool's page size is read below, so the pool must be live.
  if (registry_contains(pc_pools, pool) == 0) {
    pc_error = PC_BAD_POOL;
    return nullptr;
  }
  void* mem = plat_alloc(sizeof(CacheFile));
  if (mem == nullptr) {
    pc_error = PC_NO_MEMORY;
    return nullptr;
  }
  CacheFile* file = new (mem) CacheFile{};
  const int16_t fd = path != nullptr ? plat_open_dos(path, pc_read_only_opens == 0 ? 1 : 0)
                                      : static_cast<int16_t>(-1);
  if (fd < 0) {
    plat_free(mem);
    pc_error = PC_IO_ERROR;
    return nullptr;
  }
  file->descriptor = fd;
  file->pool = pool;
  // The file's first 16-bit word is its page size.
  uint8_t word[2];
  if (pc_read_block(fd, 0, 2, word) != 1) {
    plat_close(fd);
    plat_free(mem);
    pc_error = PC_IO_ERROR;
    return nullptr;
  }
  const int16_t page_size = le_get_i16(word);
  if (page_size > pool->page_size) {
    plat_close(fd);
    plat_free(mem);
    pc_error = PC_PAGE_TOO_BIG;
    return nullptr;
  }
  file->page_size = page_size;
  file->serial = next_serial();
  registry_add(pc_files, &file->link);
  pc_error = PC_OK;
  return file;
}

int16_t pc_close_file(CacheFile* file) {
  if (registry_contains(pc_files, file) == 0) {
    pc_error = PC_BAD_FILE;
    return -1;
  }
  int16_t result = pc_flush_file(file);
  int16_t code = pc_error;
  // The flush fails with PC_BAD_POOL when the pool is gone; its buffers went
  // with it. Otherwise every buffer still holding a page of this file is
  // detached from it: after a successful flush the unfixed ones are clean and
  // simply emptied; a fixed one keeps its fix count (its holder's unfix is
  // refused from now on); a page left dirty by a failed flush is dropped, as
  // it can no longer be written.
  PagePool* pool = file->pool;
  if (pool != nullptr && registry_contains(pc_pools, pool) != 0) {
    for (PageBuffer* b = pool->lru; b != nullptr; b = b->more_recent) {
      if (b->file_serial != file->serial) continue;
      if (b->fix_count != 0 && result == 1) {
        result = -1;
        code = PC_PAGE_FIXED;
      }
      pc_empty(pool, b);
    }
  }
  plat_close(file->descriptor);
  if (pc_live_file == file) forget_live();
  registry_remove(pc_files, &file->link);
  plat_free(file);
  pc_error = code;
  return result;
}

// ---- Pools ---------------------------------------------------------------------

PagePool* pc_create_pool(int16_t page_size, int16_t count) {
  pc_error = PC_OK;
  // No buffer can be made for a page size below one byte.
  if (page_size < 1) {
    pc_error = PC_NO_MEMORY;
    return nullptr;
  }
  void* mem = plat_alloc(sizeof(PagePool));
  if (mem == nullptr) {
    pc_error = PC_NO_MEMORY;
    return nullptr;
  }
  PagePool* pool = new (mem) PagePool{};
  registry_add(pc_pools, &pool->link);
  pool->lru = nullptr;
  pool->mru = nullptr;
  pool->page_size = page_size;
  pool->buffer_count = 0;
  pool->budget_buffers = 0;
  bix_init(pool->index);
  const int16_t added = pc_add_buffers(pool, count);
  if (added < count) {
    // Fresh buffers are unfixed and clean, so every one of them is removed.
    pc_remove_buffers(pool, added);
    pc_slab_free_all(pool);
    forget_live_pool(pool);
    registry_remove(pc_pools, &pool->link);
    plat_free(pool);
    pc_error = PC_NO_MEMORY;
    return nullptr;
  }
  pc_error = PC_OK;
  return pool;
}

int16_t pc_destroy_pool(PagePool* pool) {
  if (registry_contains(pc_pools, pool) == 0) {
    pc_error = PC_BAD_POOL;
    return -1;
  }
  pc_error = PC_OK;
  PageBuffer* b = pool->lru;
  while (b != nullptr) {
    PageBuffer* next = b->more_recent;
    if (b->dirty != 0 && write_back(b) < 0) pc_error = PC_IO_ERROR;
    b = next;
  }
  pc_slab_free_all(pool);
  pool->lru = nullptr;
  pool->mru = nullptr;
  pool->buffer_count = 0;
  bix_release(pool->index);
  // Files of this pool stay registered; their later operations fail with
  // PC_BAD_POOL.
  for (RegistryNode* n = pc_files; n != nullptr; n = n->next) {
    CacheFile* f = file_of(n);
    if (f->pool == pool) f->pool = nullptr;
  }
  forget_live_pool(pool);
  registry_remove(pc_pools, &pool->link);
  plat_free(pool);
  return pc_error == PC_OK ? 1 : -1;
}

namespace {

// Adds up to `count` empty buffers at the LRU end; the number added (fewer
// only when an allocation failed).
int32_t grow(PagePool* pool, int32_t count) {
  const size_t data_size = static_cast<size_t>(pool->page_size);
  // The index is sized for the whole budget at the first growth, not for the
  // buffers made so far: a pool that grows one buffer at a time would
  // otherwise re-enter every buffer at each doubling, on the page path.
  if (count > 0) {
    const int32_t wanted = pool->buffer_count + count;
    bix_reserve(pool->index, wanted > pool->budget_buffers ? wanted : pool->budget_buffers,
                pool->lru);
  }
  int32_t added = 0;
  while (added < count) {
    // Header and data area side by side in a slab; the data area follows
    // the header directly (sizeof(PageBuffer) keeps it pointer-aligned).
    // The page index serves no more buffers than its room (bix_room).
    if (pool->buffer_count >= bix_room(pool->index)) break;
    void* mem = pc_slab_take(pool, count - added);
    if (mem == nullptr) break;
    PageBuffer* b = new (mem) PageBuffer{};
    b->fix_count = 0;
    b->content_size = 0;
    b->data = pc_hit_detail::data_of(b);  // the bytes right after the header
    pc_empty(pool, b);
    std::memset(b->data, 0, data_size);
    pc_link_at_lru(pool, b);
    bix_add_buffer(pool->index, b);
    ++pool->buffer_count;
    ++added;
  }
  return added;
}

}  // namespace

int16_t pc_add_buffers(PagePool* pool, int16_t count) {
  if (registry_contains(pc_pools, pool) == 0) {
    pc_error = PC_BAD_POOL;
    return 0;
  }
  pc_error = PC_OK;
  const int32_t added = grow(pool, count);
  if (added < count) pc_error = PC_NO_MEMORY;
  return static_cast<int16_t>(added);
}

void pc_set_budget(PagePool* pool, int32_t bytes) {
  if (registry_contains(pc_pools, pool) == 0) return;
  if (bytes < 0) bytes = 0;
  if (bytes > PC_MAX_BUDGET) bytes = PC_MAX_BUDGET;
  pool->budget_buffers =
      bytes / static_cast<int32_t>(sizeof(PageBuffer) + static_cast<size_t>(pool->page_size));
}

int16_t pc_remove_buffers(PagePool* pool, int16_t count) {
  if (registry_contains(pc_pools, pool) == 0) {
    pc_error = PC_BAD_POOL;
    return 0;
  }
  int16_t removed = 0;
  while (removed < count) {
    // Never pc_take_victim: below the budget it would make the buffer it
    // then removes.
    PageBuffer* b = evict_lru(pool);
    if (b == nullptr) break;
    pc_unlink(pool, b);
    bix_drop_buffer(pool->index, b);
    --pool->buffer_count;
    pc_slab_give_back(pool, b);
    ++removed;
  }
  pc_error = PC_OK;
  return removed;
}

// ---- Checked pages -------------------------------------------------------------

namespace {

// The fixed buffer of `data` in `file`'s pool, or null; pc_error unchanged.
PageBuffer* marked_buffer(CacheFile* file, const uint8_t* data) {
  const int16_t saved = pc_error;
  PagePool* pool = live_pool_of(file);
  PageBuffer* b = pool != nullptr ? fixed_buffer_at(pool, file, data) : nullptr;
  pc_error = saved;
  return b;
}

}  // namespace

int16_t pc_page_marked_full(CacheFile* file, const uint8_t* data) {
  const PageBuffer* b = marked_buffer(file, data);
  return b != nullptr && b->marked != 0 ? 1 : 0;
}

void pc_set_mark(CacheFile* file, const uint8_t* data) {
  PageBuffer* b = marked_buffer(file, data);
  if (b != nullptr) b->marked = 1;
}

void pc_clear_mark(CacheFile* file, const uint8_t* data) {
  PageBuffer* b = marked_buffer(file, data);
  if (b != nullptr) b->marked = 0;
}
