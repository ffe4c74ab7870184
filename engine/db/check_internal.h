// Internals of the database checker shared by its source files (check.cpp,
// check_data.cpp, check_entries.cpp): the checker's state, the table of the
// data file's records and free blocks, the window through which the data file
// is read, and the batch of index entries waiting for their records.
//
// How the work is laid out, so that the files are read in large transfers
// and not with one small read per entry:
//   - the data file is walked front to back through a window of
//     kWindowBytes; each record's and free block's address goes into the
//     stretch table;
//   - the index file's entries are read in leaf-chain order with one fix per
//     leaf (bt_scan_next). An entry of a keyed index needs the record it
//     points at; instead of one read per entry, entries are collected in a
//     batch (key bytes copied), and when the batch is full its entries are
//     grouped by the span of kSpanBytes of the data file their records start
//     in, and each span that holds any is read once, in file order (so each
//     byte of the data file is read at most once per batch). Entries of one
//     record keep their walk order inside a group, so the first of them is
//     the one that counts and a second one is reported as such;
//   - the results are then reported entry by entry in walk order, together
//     with the catalog and free-space entries of the batch, so the report is
//     line for line what a walk that checked every entry on the spot gives.
// Memory: the stretch table (4 bytes per record or free block, 4 per
// 256 bytes of the data file), one bit per stretch and keyed index, a batch
// of at most kBatchEntries entries and kBatchKeyBytes key bytes, and the
// window.
#ifndef VORNA_ENGINE_DB_CHECK_INTERNAL_H_
#define VORNA_ENGINE_DB_CHECK_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "engine/btree/btree.h"
#include "engine/db/db_internal.h"

namespace db_check_internal {

// A stretch of the data file holding a free block, with the free-space
// entries seen for it.
struct FreeBlock {
  int32_t address;
  int32_t size;
  uint8_t by_size;
  uint8_t by_address;
};

// Free blocks in file order, on the engine heap.
struct FreeBlocks {
  FreeBlock* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  bool push(const FreeBlock& b);
  // Index of the block at `address`, or -1.
  int32_t find(int32_t address) const;
  ~FreeBlocks();
};

// Records and free blocks in file order, 4 bytes each: the address times 2,
// plus 1 for a free block, in chunks of kStretchChunk so that growing never
// copies. Behind the last stretch the table holds the end of the tiled part,
// so a stretch's size is the distance to the next one. A block index gives
// for every 2^kBlockBits bytes of the file the first stretch starting in or
// after them, so the stretch at an address is found in a few steps.
constexpr int32_t kStretchChunkBits = 16;
constexpr int32_t kStretchChunk = 1 << kStretchChunkBits;
constexpr int32_t kBlockBits = 8;
struct StretchTable {
  uint32_t** chunks = nullptr;
  int32_t chunk_slots = 0;
  int32_t count = 0;       // stretches, without the end mark
  int32_t tiled_end = 0;   // where the last stretch ends
  int32_t* block_first = nullptr;
  int32_t blocks = 0;
  bool push(int32_t address, int32_t size, bool free_block);
  // Ends the table: the end mark and the block index. False when out of
  // memory.
  bool finish();
  uint32_t word(int32_t i) const {
    return chunks[i >> kStretchChunkBits][i & (kStretchChunk - 1)];
  }
  int32_t address(int32_t i) const { return static_cast<int32_t>(word(i) >> 1); }
  bool is_record(int32_t i) const { return (word(i) & 1) == 0; }
  // Requires i < count (the end mark follows the last stretch).
  int32_t size(int32_t i) const { return address(i + 1) - address(i) - 2; }
  // The stretch holding a record at exactly `address`, or -1. Requires
  // finish.
  int32_t record_at(int32_t address) const;
  ~StretchTable();
};

// Bytes of the data file a read through the window may ask for at most: a
// span of record starts plus the longest record behind its last start.
constexpr int32_t kSpanBits = 16;
constexpr int32_t kSpanBytes = 1 << kSpanBits;
constexpr int32_t kWindowBytes = 2 * kSpanBytes;
static_assert(kWindowBytes >= kSpanBytes + 2 + DB_MAX_RECORD, "a span's records fit the window");

// The data file seen through one buffer of kWindowBytes.
struct DataWindow {
  int16_t fd = -1;
  int32_t end = 0;  // the file's size
  uint8_t* bytes = nullptr;
  int32_t start = 0;
  int32_t length = 0;
  // The bytes [at, at + n) (n at most kWindowBytes), or null when they cannot
  // be read (a failed or short read). When they are not in the window, one
  // read from `at` fills it with at least n and at most `ahead` bytes.
  const uint8_t* get(int32_t at, int32_t n, int32_t ahead = kWindowBytes);
  ~DataWindow();
};

// An index entry waiting in the batch, in walk order.
enum : uint8_t {
  kKeyedEntry,      // an entry of keyed index `view`: its record is looked at
  kUndefinedIndex,  // an entry of an index number the catalog does not define
  kCatalogEntry,
  kFreeEntry,
  kBadLength,       // a key length outside 1..page size
  kStrayEntry,      // a first key byte no kind of entry has
};
enum : uint8_t { kMatch, kNoRecord, kUnreadable, kMismatch, kSecondEntry };
struct PendingEntry {
  int32_t value;        // the entry's address or value
  int32_t key_at;       // its key bytes in the batch's key area
  int16_t length;       // the key's length
  uint8_t kind : 4;
  uint8_t outcome : 4;  // kKeyedEntry, once resolved
  uint8_t view;         // kKeyedEntry: index into Checker::views;
                        // kUndefinedIndex, kStrayEntry: the first key byte
};
constexpr int32_t kBatchEntries = 1 << 16;
constexpr int32_t kBatchKeyBytes = 2 * 1024 * 1024;

struct Checker {
  Database* db = nullptr;
  DbCheckSink sink = nullptr;
  void* context = nullptr;
  int32_t problems = 0;
  StretchTable stretches;
  FreeBlocks free_blocks;
  DataWindow data;
  char* record_buffer = nullptr;  // DB_MAX_RECORD + 1 bytes
  char** fields = nullptr;        // N + 1 entries
  uint8_t* key = nullptr;         // one page + 1
  int32_t key_size = 0;
  uint8_t* expected = nullptr;    // one page
  IndexView** views = nullptr;    // keyed views, one per index number
  int16_t* fields_needed = nullptr;  // per keyed view: fields its key is built from
  int32_t view_count = 0;
  uint8_t* seen = nullptr;        // view_count x stretches.count bits
  bool numbers[128] = {};         // index numbers of the catalog entries seen
  // The batch.
  PendingEntry* pending = nullptr;
  int32_t pending_count = 0;
  uint8_t* key_area = nullptr;
  int32_t key_area_used = 0;
  int32_t* order = nullptr;       // kBatchEntries: pending entries grouped by span
  int32_t* span_start = nullptr;  // spans + 1 group starts
  uint16_t* span_longest = nullptr;  // per span: the longest record starting in it
  int32_t spans = 0;

  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ~Checker();
};

// Walks records and free blocks from the end of the header to the end of the
// data file, filling c.stretches (finished), c.free_blocks and
// c.span_longest. False when the check cannot go on (out of memory).
bool check_tiling(Checker& c);

// Walks every entry of the index file once, in leaf-chain order, through
// the batch. False when the walk stopped before the end of the index.
// Requires c.views, c.seen and the batch to be allocated.
bool check_entries(Checker& c, BTreeHandle* h);

// Checks of single entries whose key is in c.key (check.cpp).
void check_catalog_entry(Checker& c, int16_t length, int32_t value);
void check_free_entry(Checker& c, int16_t length, int32_t value);

}  // namespace db_check_internal

#endif  // VORNA_ENGINE_DB_CHECK_INTERNAL_H_
