// The page cache: fixed-size pages of index files held in a pool of memory
// buffers, with strict least-recently-used replacement among unfixed buffers.
//
// Calling order: create a pool; open each file; for every page used one fix
// (pc_fix, or pc_fix_new_page for a block past the end of the file) followed
// by exactly one pc_release with the address the fix returned and the same
// cache file; flush or close each file; destroy the pool.
//
// Every pool, file and page operation sets pc_error (PC_OK on success); the
// registry and block I/O operations leave it alone. Handle checks come first:
// the cache file, then its pool.
#ifndef VORNA_ENGINE_PAGECACHE_PAGECACHE_H_
#define VORNA_ENGINE_PAGECACHE_PAGECACHE_H_

#include <cstdint>

#include "engine/pagecache/buffer_index.h"
#include "engine/pagecache/registry.h"
#include "engine/pagecache/slab.h"

enum : int16_t {
  PC_OK = 0,
  PC_BAD_POOL = 1,
  PC_NO_MEMORY = 2,
  PC_NO_FREE_BUFFER = 3,
  PC_IO_ERROR = 4,
  PC_PAGE_FIXED = 6,
  PC_PAGE_TOO_BIG = 7,
  PC_BAD_FILE = 8,
};

extern int16_t pc_error;

// One buffer: this header followed directly by the data area, side by side
// in one of the pool's slabs (slab.h). An empty buffer has descriptor -1, block -1 and dirty 0.
struct PageBuffer {
  PageBuffer* more_recent;  // toward the MRU end; null at the MRU end
  PageBuffer* less_recent;  // toward the LRU end; null at the LRU end
  int16_t fix_count;
  int16_t descriptor;
  int16_t content_size;  // bytes written back on eviction
  int16_t dirty;
  // The page's name; the page index keeps it in its table as well
  // (buffer_index.h), so that a lookup reads no header but the one it finds.
  int32_t block;
  uint32_t file_serial;  // serial of the CacheFile that owns the page; 0 none
  PageBuffer* data_next;  // next buffer on the same by-data hash chain
  int16_t marked;         // the user's mark (see "Marked pages" below)
  uint8_t* data;  // the data area, right after this header (pc_hit_detail::data_of)
};

struct PagePool {
  RegistryNode link;
  PageBuffer* lru;  // least-recently-used end
  PageBuffer* mru;  // most-recently-used end
  int16_t page_size;
  int32_t buffer_count;    // buffers on the list
  int32_t budget_buffers;  // buffers the pool tops itself up to; 0 none
  BufferIndex index;       // the buffers by page and by data address
  PcSlabs slabs;           // the memory of the buffers
};

struct CacheFile {
  RegistryNode link;
  int16_t descriptor;
  PagePool* pool;
  int16_t page_size;     // from the file's first 16-bit word
  uint32_t serial;       // unique per opened file; never reused in a process
};

// The live pools and cache files (process-wide).
extern HandleRegistry pc_pools;
extern HandleRegistry pc_files;

// ---- The page path's hit, inline -------------------------------------------------
// A page operation on a cached page of the file and pool last found live needs
// no walk of a registry, no read and no choice of a victim: the inline hit
// path below does it in place, and everything else (a handle not the live one,
// a page not cached, a write at once, a refused address) goes to the full
// path in pagecache.cpp, which decides exactly as before.
//
// The file last found live and its pool: pc_live_file a registered
// CacheFile whose pool is pc_live_pool, a registered pool; or, when there is
// none, pc_no_file and pc_no_pool. Both are forgotten together where either
// record is unregistered (pc_close_file, pc_destroy_pool, a pc_create_pool
// that fails). Only the page cache sets them.
extern const CacheFile* pc_live_file;
extern PagePool* pc_live_pool;
// Never registered, holding no buffer: a handle equal to pc_no_file finds no
// page on the hit path and goes to the full path, which refuses it, and a
// null handle never equals pc_live_file; so the hit path needs no test for
// "no live file".
extern const CacheFile pc_no_file;
extern PagePool pc_no_pool;

#include "engine/pagecache/buffer_lookup.h"

namespace pc_hit_detail {

// The data area of `b`: it follows the header directly in the buffer's one
// allocation (PageBuffer::data holds the same address), so the hit path
// reaches it without a load, and it is never null.
inline uint8_t* data_of(PageBuffer* b) {
  return reinterpret_cast<uint8_t*>(b) + sizeof(PageBuffer);
}
inline const uint8_t* data_of(const PageBuffer* b) {
  return reinterpret_cast<const uint8_t*>(b) + sizeof(PageBuffer);
}

// Marks `b`, a buffer on the pool's list, as the most recently used one.
inline void touch(PagePool* pool, PageBuffer* b) {
  PageBuffer* const mru = pool->mru;
  if (mru == b) return;
  // `b` is not the MRU end, so it has a more recent neighbour.
  PageBuffer* const more = b->more_recent;
  PageBuffer* const less = b->less_recent;
  more->less_recent = less;
  if (less != nullptr) {
    less->more_recent = more;
  } else {
    pool->lru = more;
  }
  b->more_recent = nullptr;
  b->less_recent = mru;
  mru->more_recent = b;
  pool->mru = b;
}

// The buffer holding `block` of `file` when the file is pc_live_file and the
// page is cached, made the most recently used one, with pc_error PC_OK;
// otherwise null and nothing changed.
//
// A buffer that holds a page of a live file took the file's descriptor with
// its serial (pc_hold), and neither changes while the file is open, so the
// serial alone names the file. It was admitted by a check that its block is
// addressable under the same file's page size, so a hit needs no such check.
inline PageBuffer* cached(CacheFile* file, int32_t block) {
  if (file != pc_live_file) return nullptr;
  PagePool* const pool = pc_live_pool;
  PageBuffer* const b = bix_find_page(pool->index, file->serial, block);
  if (b == nullptr) return nullptr;
  touch(pool, b);
  pc_error = PC_OK;
  return b;
}

// The fixed buffer of `file` whose data area is at `data` when the file is
// pc_live_file (its pool through `pool`); otherwise null and nothing changed.
// Mostly the page released is the one used last, so the MRU end is asked
// first. `data` is compared, never dereferenced.
inline PageBuffer* fixed(const CacheFile* file, const uint8_t* data, PagePool** pool) {
  if (file != pc_live_file) return nullptr;
  PagePool* const p = pc_live_pool;
  PageBuffer* b = p->mru;
  if (b == nullptr || data_of(b) != data) b = bix_buffer_at(p->index, data);
  if (b == nullptr || b->file_serial != file->serial || b->fix_count <= 0) return nullptr;
  *pool = p;
  return b;
}

}  // namespace pc_hit_detail

// ---- Block I/O ---------------------------------------------------------------
// Block n lies at byte offset n * size (a 32-bit product). 1 if exactly `size`
// bytes were transferred at that offset, else -1 (no transfer when the seek
// lands elsewhere, or when the block or size is negative or the product does
// not fit a non-negative 32-bit offset). A write past the end extends the file.
int16_t pc_read_block(int16_t fd, int32_t block, int16_t size, uint8_t* dst);
int16_t pc_write_block(int16_t fd, int32_t block, int16_t size, const uint8_t* src);

// ---- Pools -------------------------------------------------------------------
PagePool* pc_create_pool(int16_t page_size, int16_t count);
int16_t pc_destroy_pool(PagePool* pool);
int16_t pc_add_buffers(PagePool* pool, int16_t count);
int16_t pc_remove_buffers(PagePool* pool, int16_t count);

// ---- Budget --------------------------------------------------------------------
// A pool may be given a budget in bytes: when a page that is not cached needs
// a buffer and no empty one is left, a pool below its budget makes one more
// buffer (header and data area) instead of evicting a page, until it holds as
// many as the budget does. The buffers come one at a time as pages are
// needed, so a pool holds no more buffers than the pages its files have had
// (memory follows the size of the files, up to the budget), and the cost of a
// buffer is the same whatever the budget. Buffers given by pc_add_buffers
// count toward it; making one that runs out of memory evicts instead
// (pc_error stays PC_OK). A pool without a budget (the default) holds exactly
// the buffers it was given. The first buffers made size the pool's hash
// buckets for the whole budget at once (16 to 32 bytes per buffer the budget
// holds: 3 to 6% of it at 512-byte pages), so that lookups stay short and no
// re-chaining happens while the pool grows. Buffers come from slabs
// (slab.h); removed ones stay there for the pool's later pages. Which buffer
// holds which page never changes what reaches the files.

// The budget of readers when VORNA_CACHE_BYTES does not set one.
constexpr int32_t PC_DEFAULT_BUDGET = 4 * 1024 * 1024;
// The budget of a process that changes databases, when VORNA_CACHE_BYTES
// does not set one. Measured on realistic catalogs of 2,000,000 files, whose
// index files being changed hold 160 MiB and more: 48 MiB of buffers halve a
// conversion's time against 4 MiB, and with everything else a converter stays
// below 64 MiB of peak memory. Smaller catalogs take only the buffers their
// index files' pages need.
constexpr int32_t PC_WRITER_BUDGET = 48 * 1024 * 1024;
// The largest budget taken; a larger setting is cut to it.
constexpr int32_t PC_MAX_BUDGET = 1024 * 1024 * 1024;

// The budget from the environment: VORNA_CACHE_BYTES is a decimal count of
// bytes, optionally followed by K or M (KiB, MiB); 0 turns the top-up off.
// Without the variable, or when it is not such a number, PC_DEFAULT_BUDGET.
int32_t pc_budget_from_environment();
// The same with PC_WRITER_BUDGET in place of PC_DEFAULT_BUDGET.
int32_t pc_writer_budget_from_environment();

// Sets the pool's budget (negative is taken as 0, above PC_MAX_BUDGET as
// PC_MAX_BUDGET). Allocates nothing. A pool that is not live is left alone.
void pc_set_budget(PagePool* pool, int32_t bytes);

// ---- Files -------------------------------------------------------------------
// `path` is a DOS name, resolved by the platform layer. While
// pc_read_only_opens is non-zero the file is opened for reading only (a
// reader that never writes, on a file it may only read).
extern int16_t pc_read_only_opens;
CacheFile* pc_open_file(const char* path, PagePool* pool);
int16_t pc_close_file(CacheFile* file);
int16_t pc_flush_file(CacheFile* file);

// ---- Pages -------------------------------------------------------------------
// Three calls reach a page of a file: pc_fix holds it fixed until pc_release
// lets it go, changed or not; pc_peek reads it without holding it. The fix
// and the peek tell whether the page carries the mark (see "Marked pages").
// pc_fix_new_page fixes a block past the end of the file as a page of zeros.
//
// A block whose offset block I/O cannot reach is refused with PC_IO_ERROR.
// pc_fix_new_page on a block that is already cached reuses that buffer (and
// fails with PC_PAGE_FIXED while it is fixed). pc_release refuses, with
// PC_BAD_FILE, an address that is not a fixed page of `file`; a failed
// immediate write leaves the page dirty, so a later write-back retries it.
//
// Each inline call takes the page path's hit (above) and goes to its *_full
// function in pagecache.cpp for everything else; callers use the names
// without _full.

// A fixed page: its data (null when the fix failed), the buffer when the
// hit path fixed it (null when the full path did), and whether it carries
// the mark (what pc_page_marked would answer right after the fix;
// a page the full path fixes is told unmarked, which only leaves the caller
// its own check).
struct PcPage {
  uint8_t* data;
  PageBuffer* buffer;
  bool marked;
};

// How pc_release leaves the page: as it was, changed (written back later),
// or changed and written to the file at once.
enum PcChange : int16_t {
  PC_UNCHANGED = 0,
  PC_CHANGED = 1,
  PC_WRITE_NOW = 2,
};

uint8_t* pc_fix_full(CacheFile* file, int32_t block);
const uint8_t* pc_peek_full(CacheFile* file, int32_t block);
int16_t pc_release_full(CacheFile* file, uint8_t* data, PcChange change);

inline PcPage pc_fix(CacheFile* file, int32_t block) {
  PageBuffer* const b = pc_hit_detail::cached(file, block);
  if (b == nullptr) return PcPage{pc_fix_full(file, block), nullptr, false};
  ++b->fix_count;
  return PcPage{pc_hit_detail::data_of(b), b, b->marked != 0};
}
uint8_t* pc_fix_new_page(CacheFile* file, int32_t block);

// Releases `data`, a page of `file` that pc_fix or pc_fix_new_page fixed, as
// `change` says: 1, or -1 with pc_error set. `held` may be the buffer pc_fix
// gave (or null): it stands for the one the search would find while it is
// still a fixed buffer of the live file at `data` (as it is while the caller
// holds the page), so the release needs no search for it; otherwise the
// search decides. Requires: `held` is null or a buffer still in its pool, as
// the buffer of a page the caller holds fixed always is (only unfixed
// buffers are ever freed).
inline int16_t pc_release(CacheFile* file, uint8_t* data, PcChange change,
                          PageBuffer* held = nullptr) {
  if (change != PC_WRITE_NOW && file == pc_live_file) {
    PageBuffer* b = held;
    if (b == nullptr || pc_hit_detail::data_of(b) != data || b->file_serial != file->serial ||
        b->fix_count <= 0) {
      PagePool* unused;
      b = pc_hit_detail::fixed(file, data, &unused);
    }
    if (b != nullptr) {
      --b->fix_count;
      if (change == PC_CHANGED) b->dirty = 1;
      pc_hit_detail::touch(pc_live_pool, b);
      pc_error = PC_OK;
      return 1;
    }
  }
  return pc_release_full(file, data, change);
}

// The page as pc_fix followed at once by pc_release unchanged leaves it: read
// in when it is not cached, the most recently used buffer, nothing fixed; the
// same failures as pc_fix. For a caller that only reads a page: the address
// stays valid until its next call of the page cache, and the caller reads
// what it needs before that call. When `marked` is not null it is told
// whether the page carries the mark (a page the full path reads is
// told unmarked).
inline const uint8_t* pc_peek(CacheFile* file, int32_t block, bool* marked = nullptr) {
  const PageBuffer* const b = pc_hit_detail::cached(file, block);
  if (b == nullptr) {
    if (marked != nullptr) *marked = false;
    return pc_peek_full(file, block);
  }
  if (marked != nullptr) *marked = b->marked != 0;
  return pc_hit_detail::data_of(b);
}

// ---- Marked pages --------------------------------------------------------------
// A buffer carries a mark its user may set on a fixed page, to note that it
// has verified the page's bytes and need not verify them again. The page
// cache clears the mark whenever the buffer takes another page or reads this
// one from the file again; it never sets it, and leaves it across the user's
// own changes. What the mark means, and who sets and clears it, is the
// user's rule: for the index layer, engine/btree/node_sound.h.
// 1 when `data`, a fixed page of `file`, carries the mark; else 0.
int16_t pc_page_marked_full(CacheFile* file, const uint8_t* data);
inline int16_t pc_page_marked(CacheFile* file, const uint8_t* data) {
  PagePool* pool;
  const PageBuffer* const b = pc_hit_detail::fixed(file, data, &pool);
  if (b == nullptr) return pc_page_marked_full(file, data);
  return b->marked != 0 ? 1 : 0;
}
// Sets or clears the mark of a fixed page (nothing for an address that is not
// one). pc_error is left alone by all three.
void pc_set_mark(CacheFile* file, const uint8_t* data);
void pc_clear_mark(CacheFile* file, const uint8_t* data);

#endif  // VORNA_ENGINE_PAGECACHE_PAGECACHE_H_
