// The database checker's view of the data file: the table of its records and
// free blocks, the window it is read through, and the walk that checks that
// records and free blocks tile the file.
#include <cstring>

#include "engine/db/check_internal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace db_check_internal {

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

bool RecordTable::push(int32_t address, int32_t size) {
  const int32_t chunk = count >> kRecordChunkBits;
  if ((count & (kRecordChunk - 1)) == 0) {
    if (chunk == chunk_slots) {
      const int32_t grown = chunk_slots == 0 ? 16 : chunk_slots * 2;
      RecordChunk** bigger = static_cast<RecordChunk**>(
          plat_alloc(sizeof(RecordChunk*) * static_cast<size_t>(grown)));
      if (bigger == nullptr) return false;
      if (chunk_slots > 0) {
        std::memcpy(bigger, chunks, sizeof(RecordChunk*) * static_cast<size_t>(chunk_slots));
      }
      plat_free(chunks);
      chunks = bigger;
      chunk_slots = grown;
    }
    chunks[chunk] = static_cast<RecordChunk*>(plat_alloc(sizeof(RecordChunk)));
    if (chunks[chunk] == nullptr) return false;
  }
  chunks[chunk]->address[count & (kRecordChunk - 1)] = address;
  chunks[chunk]->size[count & (kRecordChunk - 1)] = static_cast<uint16_t>(size);
  ++count;
  return true;
}

int32_t RecordTable::lower_bound(int32_t at, int32_t lo, int32_t hi) const {
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (address(mid) < at) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

RecordTable::~RecordTable() {
  const int32_t used = (count + kRecordChunk - 1) >> kRecordChunkBits;
  for (int32_t i = 0; i < used; ++i) plat_free(chunks[i]);
  plat_free(chunks);
}

const uint8_t* DataWindow::get(int32_t at, int32_t n) {
  if (at >= start && static_cast<int64_t>(at) + n <= static_cast<int64_t>(start) + length) {
    return bytes + (at - start);
  }
  const int32_t ahead = end - at;
  const int32_t want = ahead < kWindowBytes ? ahead : kWindowBytes;
  if (at < 0 || n > want) return nullptr;
  start = at;
  length = 0;
  const int32_t got = plat_read_at(fd, at, bytes, want);
  if (got < 0) return nullptr;
  length = got;
  return got >= n ? bytes : nullptr;
}

DataWindow::~DataWindow() { plat_free(bytes); }

bool check_tiling(Checker& c) {
  Database* db = c.db;
  int32_t end = plat_seek_end(db->fd);
  if (end < 0) {
    c.report("data file: its size cannot be found");
    return true;
  }
  c.data.end = end;
  int64_t pos = 4 + static_cast<int64_t>(db->name_block_length);
  if (pos > end) {
    c.report("data file: shorter than its header");
    return true;
  }
  while (pos < end) {
    int32_t at = static_cast<int32_t>(pos);
    const uint8_t* word_bytes = end - pos < 2 ? nullptr : c.data.get(at, 2);
    if (word_bytes == nullptr) {
      c.report("data file: %d stray bytes at %d where a length word should begin",
               static_cast<int32_t>(end - pos), at);
      return true;
    }
    int16_t word = le_get_i16(word_bytes);
    int32_t size = word < 0 ? -static_cast<int32_t>(word) : word;
    if (word == 0) {
      c.report("data file: zero length word at %d; the rest of the file is not tiled", at);
      return true;
    }
    if (pos + 2 + size > end) {
      c.report("data file: %s at %d of %d bytes runs past the end of the file (%d)",
               word > 0 ? "record" : "free block", at, size, end);
      return true;
    }
    if (word > 0) {
      if (!c.records.push(at, size)) return false;
      const char* record = reinterpret_cast<const char*>(c.data.get(at + 2, size));
      if (record == nullptr) {
        c.report("data file: record at %d cannot be read", at);
      } else {
        int32_t p = 0;
        int16_t f = 0;
        while (f < db->field_count && p < size) {
          const void* z = std::memchr(record + p, '\0', static_cast<size_t>(size - p));
          if (z == nullptr) break;
          p = static_cast<int32_t>(static_cast<const char*>(z) - record) + 1;
          ++f;
        }
        if (f < db->field_count) {
          c.report("data file: record at %d holds %d of its %d fields", at, f, db->field_count);
        } else if (size - p > 2) {
          c.report("data file: record at %d has %d bytes after its last field", at, size - p);
        }
      }
    } else {
      if (!c.free_blocks.push(FreeBlock{at, size, 0, 0})) return false;
    }
    pos += 2 + size;
  }
  return true;
}

}  // namespace db_check_internal
