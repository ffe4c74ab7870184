// Internals of the database level shared by its source files: the Database
// and IndexView records, the engine-wide state (registry, key buffer, listing
// arrays) and the helpers every operation uses. Nothing outside engine/db (and
// its tests) includes this header.
//
// Data file layout (all integers little-endian):
//   0      16  L, signed: length of the name block
//   2      16  N, signed: number of fields
//   4      L   the N field names, each followed by a zero byte
//   4 + L  ..  records and free blocks, one after the other, to the end of
//              the file
// Record at A: a positive 16-bit length word n, then n bytes holding the N
// field texts, each with its zero byte (and up to 2 left-over bytes when the
// record took a whole free block). Free block at A: the length word is minus
// its size s, then s bytes without meaning.
//
// Index file key space (one B+-tree, told apart by the first key byte):
//   0x00 name 0 field 0 ... field 0   catalog entry; value: index number
//   k (1..127) text 0 ... text 0      key of index k; value: record address
//   0xFE A (32 bits, big-endian)      free block by address; value: its size
//   0xFF s (16 bits, big-endian)      free block by size; value: its address
#ifndef VORNA_ENGINE_DB_DB_INTERNAL_H_
#define VORNA_ENGINE_DB_DB_INTERNAL_H_

#include <cstdint>

#include "engine/btree/btree.h"
#include "engine/db/engine.h"
#include "engine/pagecache/registry.h"
#include "platform/fileid.h"

// A canonical name has at most 77 characters; the buffers also hold the four
// characters of ".IDX" and the terminator.
constexpr int32_t DB_NAME_SIZE = 82;

// Key prefixes of the free-space entries and their key lengths.
constexpr uint8_t DB_FREE_BY_ADDRESS = 0xFE;
constexpr uint8_t DB_FREE_BY_SIZE = 0xFF;
constexpr int16_t DB_BY_ADDRESS_KEY = 5;
constexpr int16_t DB_BY_SIZE_KEY = 3;

// Largest n a record's length word can hold.
constexpr int32_t DB_MAX_RECORD = 32767;

struct IndexView;

struct Database {
  RegistryNode link;        // database registry
  char* data_name;          // canonical ".DB" name (engine copy)
  PlatFileId data_identity; // host identity of the data file
  int16_t fd;               // data file; -1 when not open
  int16_t field_count;      // N
  char** field_names;       // N + 1 pointers into name_block, last null
  char* name_block;         // L bytes as read, plus a terminator
  int16_t name_block_length;  // L
  char* index_name;         // canonical ".IDX" name; null without index file
  BTreeHandle* catalog;     // catalog entries
  BTreeHandle* free_space;  // free-space entries
  int16_t view_count;
  HandleRegistry views;     // IndexViews, newest first
  int16_t journal_slot;     // its place in the run (run.cpp); -1 none
  bool read_only;           // opened shared: both files for reading only
  // Set when a store found no free block in the index file, whose change
  // count (TreeDescriptor::changes) was then free_space_stamp. While the
  // count still has that value nothing has changed the file since, and a
  // store appends without looking again; db_insert moves the stamp on over
  // its own key inserts, which cannot add a free block (index keys begin
  // with 1..127, catalog entries with 0, free-space entries with 0xFE and
  // 0xFF). Any other change of the file, through any handle, makes the
  // next store look again (records.cpp, keys.cpp).
  bool no_free_blocks;
  uint32_t free_space_stamp;
  // Records appended past the end of the data file and not written yet
  // (gathered.cpp): gathered_length bytes for the file offset gathered_at,
  // which is where the file ends. The journal has passed each of them as it
  // was stored; they reach the file in one write before any other access to
  // the data file, when the buffer is full, at db_flush_records and at
  // close. gathered_order tells which database's bytes waited longest.
  // gathered_lost: a write of gathered bytes failed; every later store and
  // flush of this database fails too, and so does its close.
  uint8_t* gathered;
  int32_t gathered_at;
  int32_t gathered_length;
  uint64_t gathered_order;
  bool gathered_lost;
  // Bytes of the data file read ahead (read_window.cpp): window_length bytes
  // from window_at, as the file held them when they were read; next_record
  // is where the record after the one read last begins. Every write to the
  // data file inside the file empties the window.
  uint8_t* window;
  int32_t window_at;
  int32_t window_length;
  int32_t next_record;
};

// True when the index file of `db` is known to hold no free block (above).
inline bool db_known_no_free_blocks(const Database* db) {
  return db->no_free_blocks && db->free_space != nullptr &&
         db->free_space->tree->changes == db->free_space_stamp;
}

struct IndexView {
  RegistryNode link;    // the owning database's view list
  int16_t number;       // 0: physical order; else 1..127
  char* name;           // engine copy
  BTreeHandle* tree;    // null for physical order
  Database* db;
  int16_t key_field_count;
  int16_t* key_fields;  // dictionary positions, key order
  int16_t state;        // 1, -2 or -3
  RecordAddress physical_address;  // physical order only; 0 when none
  // The record address of the entry under the cursor, as the step that put
  // the cursor there (and found that the entry belongs to this view) read
  // it, with what tells that the cursor still stands there: the handle's
  // cursor and the change count of the file (db_remember_cursor).
  bool cursor_known;
  RecordAddress cursor_address;
  uint32_t cursor_changes;
  int32_t cursor_page;
  int16_t cursor_index;
};

// Records that the view's cursor stands on an entry of this view whose
// value is `address`.
inline void db_remember_cursor(IndexView* view, RecordAddress address) {
  const BTreeHandle* h = view->tree;
  view->cursor_known = true;
  view->cursor_address = address;
  view->cursor_changes = h->tree->changes;
  view->cursor_page = h->cursor_page;
  view->cursor_index = h->cursor_index;
}

// True while the cursor has not moved from the entry db_remember_cursor saw
// and no page of the file has changed since: the entry, its value and that
// it belongs to the view are then as they were.
inline bool db_cursor_unmoved(const IndexView* view) {
  const BTreeHandle* h = view->tree;
  return view->cursor_known && h->cursor_state == BT_POSITIONED &&
         h->cursor_page == view->cursor_page && h->cursor_index == view->cursor_index &&
         h->tree->changes == view->cursor_changes;
}

// ---- Engine-wide state --------------------------------------------------------
extern HandleRegistry db_databases;
extern uint8_t* db_key_buffer;   // one index page; null until the first db_open
extern int16_t db_key_size;      // its size
extern int16_t db_key_length;    // length of the key built last

// ---- Helpers --------------------------------------------------------------------
// Validation prologue: db_error = DB_OK, then the database (DB_BAD_DATABASE)
// and, when `view` is given, its membership in the database's view list
// (DB_BAD_INDEX). True when the operation may go on.
bool db_prologue(Database* db);
bool db_prologue(Database* db, IndexView* view);

// Case-insensitive (a-z only) equality of two texts.
bool db_name_equal(const char* a, const char* b);
// Byte-wise copy on the engine heap; null when out of memory.
char* db_strdup(const char* s);
// Position of `name` among the dictionary names (case-insensitive), or -1.
int16_t db_field_position(const Database* db, const char* name, int32_t length);

// Unsigned bytes, no case folding; the order inside the free-space key run.
int16_t db_byte_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb);

// db_key_order, the one order of a database's index file: engine.h.

// Builds both canonical names of `path` (see names.cpp). '/' counts as '\'.
// Each output buffer holds DB_NAME_SIZE bytes. 1, or -1 when the path cannot
// be turned into names.
int16_t db_canonical_names(const char* path, char* data_name, char* index_name);

// Allocates the key buffer with the index layer's page size if there is none:
// true, or false with DB_NO_MEMORY.
bool db_ensure_key_buffer();

// Key of `view` from search values or from a record's fields into the key
// buffer (db_key_length). False with DB_KEY_TOO_LONG when it does not fit.
bool db_key_from_values(const IndexView* view, KeyValues values);
bool db_key_from_record(const IndexView* view, char* const* fields);
// Key of `view` from a record into `out` (`size` bytes); its length, or -1
// when it does not fit. Sets no error.
int32_t db_build_record_key(const IndexView* view, char* const* fields, uint8_t* out,
                            int32_t size);

// Belongs-to test on the view's cursor: 1 the key under it starts with the
// view's index number, 0 it does not, -1 failure (DB_INDEX_LAYER_ERROR or
// DB_NO_CURRENT_RECORD).
int16_t db_belongs(IndexView* view);

// Stores a record without the prologue (see db_write_record).
RecordAddress db_store_record(Database* db, char* const* fields);

// Reads and checks the length word of the record at `address`: it must lie
// behind the header, be positive and the record must end inside the file.
// 1 with *n set, or -1 with DB_IO_ERROR.
int16_t db_record_header(Database* db, RecordAddress address, int16_t* n);

// The check before a record is freed (db_delete_record, db_release_record):
// the database has a free-space index and `address` holds a record, whose
// length word is set in *n. 1, or -1 with DB_INDEX_FILE_ERROR when there is
// no free-space index, or as db_record_header.
int16_t db_freeable_record(Database* db, RecordAddress address, int16_t* n);

// Reads the record at `address` (length word already checked as n) into
// `buffer` (at least n + 1 bytes) and splits it into `fields` (N + 1
// entries; missing fields and entry N null). 1, or -1 with DB_IO_ERROR.
int16_t db_load_record(Database* db, RecordAddress address, int16_t n, char* buffer,
                       char** fields);

// Free-space keys.
void db_by_address_key(uint8_t* key, RecordAddress address);
void db_by_size_key(uint8_t* key, int16_t size);

// The run (run.cpp). db_attach_journal locks the database and rolls back an
// interrupted run before its data file is read: DB_OK, DB_LOCKED,
// DB_JOURNAL_ERROR or DB_CANNOT_OPEN_DATA. db_register_journal hands both
// open descriptors to the journal. db_leave_run follows db_close: the
// database leaves the run (failed when *result is not 1), and when it was
// the last one open the run ends; a run undone at its end fails the close
// (*result -1, *code DB_IO_ERROR).
int16_t db_attach_journal(Database* db, const char* data_name, const char* index_name);
// True when the next db_open opens its database shared (read-only).
bool db_opening_shared();
// Gives the page pool the budget of a process that changes databases
// (pc_writer_budget_from_environment): the index files a run changes grow,
// and each page of them that stays cached saves a read and a write.
void db_use_writer_budget();
// A handle on the index file of `db`, opened for reading only when the
// database was opened read-only; null with bt_error set.
BTreeHandle* db_open_tree(Database* db);
void db_register_journal(Database* db);
void db_leave_run(int16_t slot, int16_t* result, int16_t* code);

// ---- Gathered appends (gathered.cpp) --------------------------------------------
// Bytes a gathering buffer holds at most.
constexpr int32_t DB_GATHER_BYTES = 64 * 1024;

// The data file's length including the gathered bytes, or -1 with
// DB_IO_ERROR.
int32_t db_data_end(Database* db);
// Writes the gathered bytes of `db`, if any, in one write that the journal
// passes first. 1; -1 with DB_IO_ERROR when the write fails or failed before.
// Every access to the data file other than an append calls it first.
int16_t db_write_gathered(Database* db);
// Stores the `size` bytes of a record for `address`, the end of the data
// file, which the journal has passed: gathered when a buffer can be had,
// else written at once. 1, or -1 with DB_IO_ERROR.
int16_t db_append_bytes(Database* db, RecordAddress address, const uint8_t* bytes, int32_t size);
// Frees the buffer (its bytes are dropped: used at close, after the write).
void db_drop_gathered(Database* db);

// ---- Reads of the data file (read_window.cpp) ----------------------------------
// Bytes a read-ahead window holds.
constexpr int32_t DB_WINDOW_BYTES = 64 * 1024;

// Reads `n` bytes at `address` of the data file into `out` (the gathered
// records written out first). A read at the start of a record
// (`record_start`) right where the record read last ends goes on in file
// order: the window is filled with the stretch from there, and the following
// records are read from it; any other read not inside the window reads just
// its bytes. 1, or -1 with DB_IO_ERROR (also when the file holds fewer bytes).
int16_t db_read_data(Database* db, int32_t address, void* out, int32_t n, bool record_start);
// Notes that the record read last ends at `end` (the next one's start).
inline void db_note_record_end(Database* db, int32_t end) { db->next_record = end; }
// Empties the window: called before every write inside the data file.
inline void db_forget_window(Database* db) { db->window_length = 0; }
// Frees the window.
void db_drop_window(Database* db);

// Writes a 16-bit length word at `address`: 1, or -1 with DB_IO_ERROR.
int16_t db_write_length_word(Database* db, RecordAddress address, int16_t word);

#endif  // VORNA_ENGINE_DB_DB_INTERNAL_H_
