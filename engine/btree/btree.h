// The index layer: B+-tree index files reached through the page cache.
//
// An index file holds one tree of (key, record address) entries ordered by the
// handle's comparator on the keys, then by the record address as a signed
// 32-bit number. Every operation reports failure through its result and the
// three process-wide variables bt_operation (which public operation ran last),
// bt_error (what went wrong) and bt_error_class (where).
//
// Calling order: bt_setup once; any number of bt_open, operations on the
// handles, bt_flush and bt_close; bt_shutdown once at the end.
#ifndef VORNA_ENGINE_BTREE_BTREE_H_
#define VORNA_ENGINE_BTREE_BTREE_H_

#include <cstdint>

#include "engine/pagecache/pagecache.h"
#include "engine/pagecache/registry.h"
#include "platform/fileid.h"

// ---- Operation codes (bt_operation) ------------------------------------------
enum : int16_t {
  BT_OP_SETUP = 1,
  BT_OP_SHUTDOWN = 2,
  BT_OP_CLOSE = 3,
  BT_OP_FLUSH = 5,
  BT_OP_OPEN = 6,
  BT_OP_LAST = 8,
  BT_OP_NEXT = 9,
  BT_OP_PREVIOUS = 10,
  BT_OP_ADDRESS = 11,
  BT_OP_READ_KEY = 12,
  BT_OP_KEY_LENGTH = 13,
  BT_OP_INSERT = 14,
  BT_OP_DELETE = 15,
  BT_OP_REPLACE = 16,
  BT_OP_FIND = 17,
  BT_OP_FIND_ENTRY = 18,
  BT_OP_BUFFER_COUNT = 21,
  BT_OP_PAGE_SIZE = 22,
  BT_OP_ADD_BUFFERS = 23,
  BT_OP_REMOVE_BUFFERS = 24,
};

// ---- Error codes (bt_error) ----------------------------------------------------
enum : int16_t {
  BT_E_NONE = 0,
  BT_E_OPEN = 2,
  BT_E_NOT_SET_UP = 3,
  BT_E_POOL = 4,
  BT_E_NO_MEMORY = 5,
  BT_E_FIX = 6,
  BT_E_NEW_PAGE = 7,
  BT_E_WRITE = 8,
  BT_E_UNFIX = 9,
  BT_E_FLUSH = 10,
  BT_E_CLOSE = 11,
  BT_E_BAD_HEADER = 12,
  BT_E_PAGE_SIZE = 13,
  BT_E_BAD_FILE = 14,
  BT_E_BAD_HANDLE = 15,
  BT_E_BAD_INDEX = 16,
  BT_E_DUPLICATE = 17,
  BT_E_EXISTS = 18,
  BT_E_EMPTY = 19,
  BT_E_DAMAGED = 20,
  BT_E_NOT_FOUND = 21,
  // Not in the classic table: a key that does not fit alone into an empty
  // internal node of a file whose page size is smaller than the layer's.
  BT_E_KEY_TOO_LONG = 22,
  // Not in the classic table: the file is marked damaged after a change that
  // failed part-way; changes, flush and close are refused (class 10).
  BT_E_FILE_DAMAGED = 23,
};

// ---- Cursor states and results ---------------------------------------------
enum : int16_t {
  BT_POSITIONED = 1,
  BT_BEFORE_FIRST = -2,
  BT_PAST_LAST = -3,
  BT_FOUND = 2,
  BT_NOT_FOUND = 3,
};

// Leftmost-child field of a leaf.
constexpr int32_t LEAF_MARK = -1;  // 0xFFFFFFFF

extern int16_t bt_operation;
extern int16_t bt_error;
extern int16_t bt_error_class;

// Returns exactly -1, 0 or 1. The first key is the one searched for, inserted
// or tested; the second a stored key.
typedef int16_t (*KeyComparator)(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb);

// One per open index file, shared by every handle on it. The header fields
// live here while the file is open and reach page 0 on flush and close.
//
// One order per file: `order` is the comparator of the first handle opened on
// the file, and every operation through every handle on the file, searches
// and structural changes alike, orders keys by it. A handle opened later with
// another comparator must agree with that order on the keys it works with;
// the layer never mixes two orders inside one tree, because a shift, merge or
// key sharing decided by one order would break the other's.
//
// `damaged` is set, for good while the file stays open, when a change failed
// part-way through (a page could not be read or written after an earlier
// page of the same operation had been changed). Further changes are refused
// with BT_E_FILE_DAMAGED, and flush and close no longer write the header page.
struct TreeDescriptor {
  RegistryNode link;  // list of open index files
  int16_t page_size;
  int32_t root;
  int32_t page_count;
  int32_t first_leaf;
  int32_t last_leaf;
  int32_t free_head;
  int16_t height;
  int16_t open_count;
  CacheFile* file;
  char* name;  // exactly as passed to the first bt_open
  KeyComparator order;  // the file's one order (see above)
  int16_t damaged;      // 1 after a change failed part-way
  uint32_t changes;     // pages changed so far; tells a clean failure from a torn one
  PlatFileId identity;  // host identity of the file, for the already-open test
};

struct BTreeHandle {
  RegistryNode link;  // list of open handles
  TreeDescriptor* tree;
  KeyComparator compare;  // as passed to bt_open; the file's order governs
  int16_t cursor_state;  // BT_POSITIONED, BT_BEFORE_FIRST or BT_PAST_LAST
  int32_t cursor_page;   // a leaf; -1 when not positioned
  int16_t cursor_index;  // -1 when not positioned
};

// ---- Comparators ---------------------------------------------------------------
// Letters a-z fold to A-Z; every other byte compares unsigned as it is; the
// shorter of two keys equal over its length sorts first.
int16_t bt_default_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb);
// Tells the layer that `order` is the default order with one range of raw
// keys: two keys that both begin with a byte of at least `raw_from` compare
// byte by byte, unsigned and unfolded (the shorter of two keys equal over its
// length first); every other pair compares as bt_default_compare. The layer
// then computes that order itself wherever a file is in `order` (the same
// results, without a call per comparison). One such order at a time; a
// later registration replaces it, a null order removes it. `raw_from` must be
// at least 0x80 (no letter can begin a raw key): 1, or 0 and nothing
// registered.
int16_t bt_register_raw_range_order(KeyComparator order, uint8_t raw_from);

// ---- Layer management ----------------------------------------------------------
int16_t bt_setup(int16_t buffer_count, int16_t page_size);
int16_t bt_shutdown();
BTreeHandle* bt_open(const char* name, KeyComparator compare);  // null compare: default
int16_t bt_flush(BTreeHandle* h);
int16_t bt_close(BTreeHandle* h);
int16_t bt_buffer_count();
int16_t bt_page_size();
int16_t bt_add_buffers(int16_t count);
int16_t bt_remove_buffers(int16_t count);
// Gives the layer's pool the budget of the environment (VORNA_CACHE_BYTES,
// else PC_DEFAULT_BUDGET; see pc_budget_from_environment): the next
// bt_add_buffers tops the pool up to as many buffers as the budget holds.
// Which buffer holds which page never changes what reaches the files.
// Nothing when the layer is not set up.
void bt_set_budget_from_environment();
// The same with the budget of a program that changes index files
// (pc_writer_budget_from_environment), given when the first database is
// opened for writing.
void bt_set_writer_budget_from_environment();

// Create a new index file holding an empty tree of `page_size` bytes per page
// (header page only). `name` is a DOS name; the file must not exist yet.
// Requires the layer to be set up and page_size to be at most the layer's.
// On success the file and its directory entry are synced (platform/
// durable.h). Returns 1, or -1 (bt_error: BT_E_OPEN when the file exists or
// cannot be made, BT_E_NOT_SET_UP, BT_E_PAGE_SIZE, BT_E_FLUSH when the sync
// fails, or a page code).
int16_t bt_create_file(const char* name, int16_t page_size);

// ---- Search and cursors --------------------------------------------------------
int16_t bt_find(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t* address);
int16_t bt_find_entry(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t* address);
int16_t bt_next(BTreeHandle* h, int32_t* address);
int16_t bt_previous(BTreeHandle* h, int32_t* address);
int16_t bt_last(BTreeHandle* h, int32_t* address);
int16_t bt_current_address(BTreeHandle* h, int32_t* address);
int16_t bt_read_key(BTreeHandle* h, uint8_t* buffer, int16_t size);
int16_t bt_key_length(BTreeHandle* h, int16_t* length);

// ---- Changes -------------------------------------------------------------------
int16_t bt_insert(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address,
                  int16_t duplicates);
int16_t bt_delete(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address);
int16_t bt_replace(BTreeHandle* h, const uint8_t* old_key, int16_t old_len, int32_t old_address,
                   const uint8_t* new_key, int16_t new_len, int32_t new_address,
                   int16_t duplicates);

// ---- Tree checker --------------------------------------------------------------
// Receives one human-readable line per broken invariant.
typedef void (*BtCheckSink)(void* context, const char* message);

// Walks the whole index file of `h` through the page cache (using the handle's
// comparator for key order) and reports every broken invariant: header and
// check word, page accounting (every page 1..page count is exactly one of a
// reachable node or a free-list page), uniform leaf depth equal to the height,
// level chains both ways with first/last leaf right, counts, key offsets and
// key-area layout, shared keys only between adjacent equal keys, ascending
// entries, separator bounds, no duplicate entries. Never crashes on a damaged
// file and changes nothing in it. Returns the number of problems found (0 for
// a sound tree), or -1 when the check could not run: a bad handle (bt_error
// 15 or 14, class 10), or no memory for the walk (bt_error BT_E_NO_MEMORY,
// class 0). The on-disk header is checked for its check word and page size
// only; the other header fields are checked as the descriptor holds them (the
// caller flushes first when the page on disk must match).
int32_t bt_check_tree(BTreeHandle* h, BtCheckSink sink, void* context);

#endif  // VORNA_ENGINE_BTREE_BTREE_H_
