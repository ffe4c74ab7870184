// The database checker's view of the data file: the table of its records and
// free blocks, the window it is read through, and the walk that checks that
// records and free blocks tile the file.
#include <cstring>

#include "engine/db/check_internal.h"
#include "engine/db/walk.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace db_check_internal {

// Builds the lookup tables that the index checks rely on, then answers from them. check_tiling
// sets the file size and the per-span maxima, walk_stretches appends each stretch in ascending
// address order, and finish seals the table even after a walk that stopped early. Both find and
// record_at depend on that order, and record_at also on finish. A false return from the building
// steps means an allocation failed; damage in the data file is reported and the work goes on.
bool FreeBlocks::push(const FreeBlock& b) {
  if (count == capacity) {
    int32_t grown = capacity == 0 ? 64 : capacity * 2;
    FreeBlock* bigger =
        static_cast<FreeBlock*>(plat_alloc(sizeof(FreeBlock) * static_cast<size_t>(grown)));
    if (bigger == nullptr) return false;
    if (count > 0) std::memcpy(bigger, items, sizeof(FreeBlock) * static_cast<size_t>(count));
    plat_free(items);
    items = bigger;
    capacity = grown;
  }
  items[count++] = b;
  return true;
}

// Binary search, valid because the walk pushes blocks in ascending address order.
int32_t FreeBlocks::find(int32_t address) const {
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (items[mid].address == address) return mid;
    if (items[mid].address < address) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

FreeBlocks::~FreeBlocks() { plat_free(items); }

bool StretchTable::push(int32_t address, int32_t size, bool free_block) {
  const int32_t chunk = count >> kStretchChunkBits;
  // The low 16 bits of count are zero just when a new chunk is due: stretch 65536 opens chunk 1.
  if ((count & (kStretchChunk - 1)) == 0) {
    if (chunk == chunk_slots) {
      const int32_t grown = chunk_slots == 0 ? 16 : chunk_slots * 2;
      uint32_t** bigger =
          static_cast<uint32_t**>(plat_alloc(sizeof(uint32_t*) * static_cast<size_t>(grown)));
      if (bigger == nullptr) return false;
      // Unused slots must be null, since the destructor passes each slot to plat_free.
      for (int32_t i = 0; i < grown; ++i) bigger[i] = i < chunk_slots ? chunks[i] : nullptr;
      plat_free(chunks);
      chunks = bigger;
      chunk_slots = grown;
    }
    chunks[chunk] = static_cast<uint32_t*>(plat_alloc(sizeof(uint32_t) * kStretchChunk));
    if (chunks[chunk] == nullptr) return false;
  }
  // A free block at 100 is stored as 201, a record there as 200. Unsigned arithmetic keeps the
  // doubled address within 32 bits.
  chunks[chunk][count & (kStretchChunk - 1)] =
      static_cast<uint32_t>(address) * 2u + (free_block ? 1u : 0u);
  ++count;
  // The 2 bytes are the length word: address 100 with size 10 ends at 112.
  tiled_end = address + 2 + size;
  return true;
}

bool StretchTable::finish() {
  // The end mark, in the place of one more stretch (a size of -2 leaves
  // tiled_end where it is).
  if (!push(tiled_end, -2, false)) return false;
  // The end mark stays readable at index count, which size() needs for the last stretch.
  --count;
  // No stretch starts at or behind the end of the tiled part.
  blocks = (tiled_end >> kBlockBits) + 1;
  block_first = static_cast<int32_t*>(plat_alloc(sizeof(int32_t) * static_cast<size_t>(blocks)));
  if (block_first == nullptr) return false;
  int32_t b = 0;
  // The end mark takes part too. With stretches at 100 and 300 and the end at 600, the three
  // blocks get 0, 1 and 2.
  for (int32_t i = 0; i <= count && b < blocks; ++i) {
    const int64_t at = address(i);
    while (b < blocks && (static_cast<int64_t>(b) << kBlockBits) <= at) block_first[b++] = i;
  }
  while (b < blocks) block_first[b++] = count;
  return true;
}

int32_t StretchTable::record_at(int32_t at) const {
  if (at < 0 || (at >> kBlockBits) >= blocks) return -1;
  int32_t i = block_first[at >> kBlockBits];
  while (i < count && address(i) < at) ++i;
  // An address inside a record, or that of a free block, gives -1.
  return i < count && address(i) == at && is_record(i) ? i : -1;
}

StretchTable::~StretchTable() {
  for (int32_t i = 0; i < chunk_slots; ++i) plat_free(chunks[i]);
  plat_free(chunks);
  plat_free(block_first);
}

// The returned pointer holds only until a later call refills the buffer.
const uint8_t* DataWindow::get(int32_t at, int32_t n, int32_t ahead) {
  if (at >= start && static_cast<int64_t>(at) + n <= static_cast<int64_t>(start) + length) {
    return bytes + (at - start);
  }
  if (ahead > kWindowBytes) ahead = kWindowBytes;
  if (ahead > end - at) ahead = end - at;
  const int32_t want = ahead;
  // An `at` behind the file's end makes `want` negative, so it is refused here as well.
  if (at < 0 || n > want) return nullptr;
  start = at;
  // Emptied before the read, so that after a failure no later call takes old bytes for those at
  // the new start.
  length = 0;
  const int32_t got = plat_read_at(fd, at, bytes, want);
  if (got < 0) return nullptr;
  length = got;
  return got >= n ? bytes : nullptr;
}

DataWindow::~DataWindow() { plat_free(bytes); }

namespace {

// The walk of check_tiling, up to the first stretch it cannot go past: the
// stretches as the one data-file walk (walk.h) classifies them, over the
// database's own descriptor.
bool walk_stretches(Checker& c, int32_t end) {
  Database* db = c.db;
  const int64_t header_end = 4 + static_cast<int64_t>(db->name_block_length);
  if (header_end > end) {
    c.report("data file: shorter than its header");
    return true;
  }
  // Set before the walk so that finish has the right end mark even if no stretch follows.
  c.stretches.tiled_end = static_cast<int32_t>(header_end);
  DbWalk walk;
  db_walk_attach(db->fd, end, static_cast<int32_t>(header_end), db->field_count, &walk);
  DbStretch s;
  int16_t r;
  while ((r = db_walk_next(&walk, &s)) == 1) {
    const int32_t at = s.address;
    // A torn stretch is not pushed, so tiled_end stays at its start and index entries pointing
    // there find no record.
    if (s.kind == DB_STRETCH_TORN) {
      if (s.torn == DB_TORN_STRAY_BYTE) {
        c.report("data file: %d stray bytes at %d where a length word should begin", s.size, at);
      } else if (s.torn == DB_TORN_ZERO_WORD) {
        c.report("data file: zero length word at %d; the rest of the file is not tiled", at);
      } else {
        // Widened before negating, because 32768 does not fit in 16 bits.
        const int32_t size = s.word < 0 ? -static_cast<int32_t>(s.word) : s.word;
        c.report("data file: %s at %d of %d bytes runs past the end of the file (%d)",
                 s.word > 0 ? "record" : "free block", at, size, end);
      }
      return true;
    }
    // Broken records are entered too, so their index entries can still be matched to them.
    if (!c.stretches.push(at, s.size, s.kind == DB_STRETCH_FREE)) return false;
    if (s.kind == DB_STRETCH_FREE) {
      if (!c.free_blocks.push(FreeBlock{at, s.size, 0, 0})) return false;
      continue;
    }
    // resolve_keyed uses this maximum to decide how far behind a span's highest address it must
    // read.
    uint16_t& longest = c.span_longest[at >> kSpanBits];
    if (s.size > longest) longest = static_cast<uint16_t>(s.size);
    if (s.kind == DB_STRETCH_BROKEN) {
      if (s.fields_found < db->field_count) {
        c.report("data file: record at %d holds %d of its %d fields", at, s.fields_found,
                 db->field_count);
      } else {
        c.report("data file: record at %d has %d bytes after its last field", at, s.trailing);
      }
    }
  }
  if (r < 0) c.report("data file: the stretch at %d cannot be read", s.address);
  return true;
}

}  // namespace

bool check_tiling(Checker& c) {
  const int32_t size = plat_seek_end(c.db->fd);
  if (size < 0) c.report("data file: its size cannot be found");
  // An unknown size counts as an empty file: the table stays empty and keyed entries resolve to no
  // record.
  const int32_t end = size < 0 ? 0 : size;
  c.data.end = end;
  c.spans = (end >> kSpanBits) + 1;
  c.span_longest =
      static_cast<uint16_t*>(plat_alloc(sizeof(uint16_t) * static_cast<size_t>(c.spans)));
  if (c.span_longest == nullptr) return false;
  std::memset(c.span_longest, 0, sizeof(uint16_t) * static_cast<size_t>(c.spans));
  if (size >= 0 && !walk_stretches(c, end)) return false;
  return c.stretches.finish();
}

}  // namespace db_check_internal
