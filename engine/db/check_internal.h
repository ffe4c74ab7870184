// Internals of the database checker shared by its source files (check.cpp,
// check_data.cpp, check_entries.cpp): the checker's state, the table of the
// data file's records and free blocks, the window through which the data file
// is read, and the batch of index entries waiting for their records.
//
// How the work is laid out, so that every byte of either file is read about
// once and in large sequential transfers:
//   - the data file is walked front to back through a window of
//     kWindowBytes; each record's address and size go into the record table
//     (6 bytes per record);
//   - the index file's entries are read in leaf-chain order with one fix per
//     leaf (bt_scan_next). An entry of a keyed index needs the record it
//     points at; instead of one read per entry, entries are collected in a
//     batch (key bytes copied), and when the batch is full its entries are
//     grouped by the stretch of kSpanBytes of the data file their records lie
//     in and each stretch is read once, in file order. Entries of one record
//     keep their walk order inside a group, so the first of them is the one
//     that counts and a second one is reported as such;
//   - the results are then reported entry by entry in walk order, together
//     with the catalog and free-space entries of the batch, so the report is
//     line for line what a walk that checked every entry on the spot gives.
// Memory: the record table, one bit per record and keyed index, a batch of at
// most kBatchEntries entries and kBatchKeyBytes key bytes, and the window.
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

// Records in file order: address and size (the length word), in chunks of
// kRecordChunk so that growing never copies.
constexpr int32_t kRecordChunkBits = 16;
constexpr int32_t kRecordChunk = 1 << kRecordChunkBits;
struct RecordChunk {
  int32_t address[kRecordChunk];
  uint16_t size[kRecordChunk];
};
struct RecordTable {
  RecordChunk** chunks = nullptr;
  int32_t chunk_slots = 0;
  int32_t count = 0;
  bool push(int32_t address, int32_t size);
  int32_t address(int32_t i) const {
    return chunks[i >> kRecordChunkBits]->address[i & (kRecordChunk - 1)];
  }
  int32_t size(int32_t i) const {
    return chunks[i >> kRecordChunkBits]->size[i & (kRecordChunk - 1)];
  }
  // The first record at or after `address` (count when none).
  int32_t lower_bound(int32_t address, int32_t lo, int32_t hi) const;
  ~RecordTable();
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
  // be read (a failed or short read).
  const uint8_t* get(int32_t at, int32_t n);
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
  int32_t value;    // the entry's address or value
  int32_t key_at;   // its key bytes in the batch's key area
  int16_t length;   // the key's length
  uint8_t kind;
  uint8_t view;     // kKeyedEntry: index into Checker::views; kUndefinedIndex,
                    // kStrayEntry: the first key byte
  uint8_t outcome;  // kKeyedEntry, once resolved
};
constexpr int32_t kBatchEntries = 1 << 16;
constexpr int32_t kBatchKeyBytes = 2 * 1024 * 1024;

struct Checker {
  Database* db = nullptr;
  DbCheckSink sink = nullptr;
  void* context = nullptr;
  int32_t problems = 0;
  RecordTable records;
  FreeBlocks free_blocks;
  DataWindow data;
  char* record_buffer = nullptr;  // DB_MAX_RECORD + 1 bytes
  char** fields = nullptr;        // N + 1 entries
  uint8_t* key = nullptr;         // one page + 1
  int32_t key_size = 0;
  uint8_t* expected = nullptr;    // one page
  IndexView** views = nullptr;    // keyed views, one per index number
  int32_t view_count = 0;
  uint8_t* seen = nullptr;        // view_count x records.count bits
  bool numbers[128] = {};         // index numbers of the catalog entries seen
  // The batch.
  PendingEntry* pending = nullptr;
  int32_t pending_count = 0;
  uint8_t* key_area = nullptr;
  int32_t key_area_used = 0;
  int32_t* order = nullptr;      // kBatchEntries: pending entries grouped by span
  int32_t* record_of = nullptr;  // kBatchEntries: the record of each, or -1
  int32_t* span_start = nullptr; // spans + 1 group starts
  int32_t spans = 0;

  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ~Checker();
};

// Walks records and free blocks from the end of the header to the end of the
// data file, filling c.records and c.free_blocks. False when the check cannot
// go on (out of memory).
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
