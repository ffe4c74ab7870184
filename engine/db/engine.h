// The database engine's public interface.
//
// A database is a data file (NAME.DB: header with the field dictionary, then
// variable-length records of zero-terminated texts and free blocks) and an
// index file (NAME.IDX: one B+-tree holding the catalog of named indexes, the
// keys of every named index and the data file's free-space entries).
//
// Calling order: db_setup once (optional: the first db_open sets the engine
// up with 5 buffers of 512 bytes); db_open per database; db_index per named
// index; then db_find, db_last, db_next, db_read, db_record_length and
// db_insert; finally db_close_all (or db_close per database). db_setup
// registers db_close_all to run at process exit.
//
// Results are 16-bit: 1 success, -1 failure, and for positioning and reading
// the view states -2 (before the first record) and -3 (past the last) and the
// find results 2 (found) and 3 (not found, positioned on the next greater
// key). Every operation sets db_error. The engine owns every Database,
// IndexView, name and listing array it hands out; callers own their field
// vectors, key values, buffers and texts.
#ifndef VORNA_ENGINE_DB_ENGINE_H_
#define VORNA_ENGINE_DB_ENGINE_H_

#include <cstdint>

enum : int16_t {
  DB_OK = 0,
  DB_BAD_DATABASE = 1,
  DB_BAD_INDEX = 2,
  DB_ALREADY_OPEN = 3,
  DB_NO_CURRENT_RECORD = 4,
  DB_NO_MEMORY = 5,
  DB_NOT_KEYED = 6,
  DB_IO_ERROR = 7,
  DB_NO_SUCH_INDEX = 8,
  DB_INDEX_LAYER_ERROR = 9,
  DB_CANNOT_OPEN_DATA = 10,
  DB_KEY_TOO_LONG = 11,
  DB_INDEX_FILE_ERROR = 12,
  DB_BAD_PATH = 16,
  DB_ALREADY_SET_UP = 22,
  // Not in the classic table: creation refused (file exists, bad definition).
  DB_CREATE_ERROR = 23,
  // Not in the classic table: a record argument the engine cannot use (a null
  // field vector, field or read buffer, a read buffer size below 1, or fields
  // adding up to 32768 bytes or more, which no length word can hold).
  DB_BAD_RECORD = 24,
  // Not in the classic table: another program has the database open (a
  // writer, or readers when a writer asks), or holds another database of an
  // interrupted run that must be undone with this one; nothing was read or
  // written.
  DB_LOCKED = 25,
  // Not in the classic table: an interrupted run left a journal beside the
  // database that could not be rolled back; the database is not opened.
  DB_JOURNAL_ERROR = 26,
  // Not in the classic table: a journal beside the database names files
  // that are not the database's own (or a run over databases not declared
  // for it, db_declare_run_databases), is a symbolic link or not a regular
  // file, or is not a journal this engine can read. Nothing was written, cut
  // or removed; the journal stays (db_journal_problem_path names it).
  DB_JOURNAL_REFUSED = 27,
  // Not in the classic table: the journal of an interrupted run over the
  // database was damaged and is kept beside it as NAME.JBD; the database may
  // hold part of that run, and is not opened for writing until that file is
  // dealt with.
  DB_JOURNAL_DAMAGED = 28,
  // Not in the classic table: an interrupted run left its journal beside the
  // database, and undoing it needs write access this process does not have;
  // nothing was read.
  DB_JOURNAL_READ_ONLY = 29,
  // Not in the classic table: a repair that was cut short left its list
  // (REPAIR$R.LST, engine/journal/replace.h) beside the database, which may
  // hold part of that repair's new files; nothing was read. The next
  // vornadb repair of the catalog puts the old files back.
  DB_REPAIR_UNFINISHED = 30,
};

extern int16_t db_error;

struct Database;
struct IndexView;

// A record: one pointer per dictionary field, in dictionary order. One the
// engine fills has field count + 1 entries and ends with null.
typedef char** FieldVector;
// Search values: one text per key field of the index, in key order; a null
// entry ends the key early.
typedef const char* const* KeyValues;
// Byte offset of a record's length word in its data file; 0 means no record.
typedef int32_t RecordAddress;

// ---- Set-up and shutdown ---------------------------------------------------------
int16_t db_setup(int16_t buffer_count, int16_t page_size);
int16_t db_close_all();
// Grows the page pool of the index layer; the number of buffers added.
int16_t bt_add_buffers(int16_t count);

// ---- Runs: locks, journal, all or nothing -------------------------------------------
// Every database opened exclusively (the default) belongs to the run, which
// lasts until no database is open any more. Before the run changes a byte
// that existed before it, the original bytes are saved in a journal beside
// the database (NAME.JNL, with NAME.JNR for the run); closing the last
// database commits the run (every file synced, then the journals removed).
// A run whose close fails, or that is aborted, is rolled back instead; so is
// a run that died, by the next db_open of any of its databases (a note on
// standard error says so). See engine/journal/journal.h.
enum : int16_t { DB_OPEN_EXCLUSIVE = 0, DB_OPEN_SHARED = 1 };
// How the following db_open calls lock their database: exclusive (writers;
// refused with DB_LOCKED while any other program has it open) or shared
// (readers; refused with DB_LOCKED only while a writer has it). A shared
// database opens both its files for reading only, so it can be read where
// the user may only read (an archived or read-only copy); where the file
// system keeps no locks it is read unlocked when no journal lies beside it.
// A shared open that meets an interrupted run rolls it back first when it
// may write there, and is refused with DB_JOURNAL_READ_ONLY when it may not.
void db_set_open_mode(int16_t mode);

// db_open in shared mode (whatever the mode is set to), for a reader: the
// database's lock and the recovery of an interrupted run as for every
// other open. Null with db_error set: DB_LOCKED while a conversion holds the
// database ("in use by another program"), DB_JOURNAL_REFUSED,
// DB_JOURNAL_READ_ONLY or DB_JOURNAL_ERROR for a journal beside it, or the
// other open failures of db_open. A damaged journal kept beside it
// (DB_JOURNAL_DAMAGED for writers) lets a reader open it, with a warning on
// standard error and db_kept_journal 1.
Database* db_open_read_only(char* path);

// Declares the databases one run may span (DOS paths as db_open takes
// them, at most 16): the databases a catalog's configuration names. The
// recovery of an interrupted run at db_open accepts a run journal's entries
// only where each names the journal of one of them (by its name: a moved or
// copied catalog is rolled back where it now is) and never opens a path a
// journal stores. A database opened that is not among them, and every
// database while none is declared (count 0, the default), is recovered
// alone: a run journal beside it that lists another database is refused
// with DB_JOURNAL_REFUSED. Declaring replaces what was declared before. 1,
// or -1 when a path cannot be used (no database opens by it; the others are
// declared) or there are more than 16.
int16_t db_declare_run_databases(const char* const* dos_paths, int16_t count);

// The journal file a db_open refused with DB_JOURNAL_REFUSED,
// DB_JOURNAL_DAMAGED, DB_JOURNAL_READ_ONLY or DB_JOURNAL_ERROR is about (a
// host path), and why, as a clause ("it names /x as its data file, which
// is not the database beside it"); "" when none.
const char* db_journal_problem_path();
const char* db_journal_problem_reason();

// 1 when a damaged journal of an interrupted run lies beside the open
// database (NAME.JBD), 0 when not, -1 for a bad handle.
int16_t db_kept_journal(Database* db);

enum : int16_t { DB_RUN_KEPT = 0, DB_RUN_UNDONE = 1, DB_RUN_UNDO_FAILED = -1 };
// Undoes the run: nothing more is written, every database is closed and
// every change of the run rolled back. The outcome (db_run_outcome).
int16_t db_abort_all();
// How the last run ended: DB_RUN_KEPT (committed, or nothing changed),
// DB_RUN_UNDONE (rolled back: the databases are as before it), or
// DB_RUN_UNDO_FAILED (the journals stay; the next open rolls back).
int16_t db_run_outcome();

// ---- Databases -------------------------------------------------------------------
// `path` is a DOS path; every '/' in it becomes '\' in the caller's string.
Database* db_open(char* path);
int16_t db_close(Database* db);
IndexView* db_index(Database* db, const char* name);
char** db_index_names(Database* db);
char** db_key_field_names(Database* db, IndexView* view);

// ---- Records and keys --------------------------------------------------------------
int16_t db_find(Database* db, IndexView* view, KeyValues values);
int16_t db_last(Database* db, IndexView* view);
int16_t db_read(Database* db, IndexView* view, FieldVector fields, char* buffer, int16_t size);
int16_t db_record_length(Database* db, IndexView* view, int16_t* length);
int16_t db_insert(Database* db, IndexView* view, char* const* fields);

// Stores a record (reusing the largest free block or appending); 0 on failure.
// Touches no index but the free-space entries. Used by db_insert.
RecordAddress db_write_record(Database* db, char* const* fields);
// Records stored at the end of a data file are gathered in memory and go to
// the file in large writes: before any other access to that data file, when
// 64 KiB have gathered, at db_close, and here. Writes every open database's
// gathered records, those waiting longest first. 1; or -1 with db_error
// DB_IO_ERROR and *failed (when not null) the database whose write failed,
// which from then on refuses every store and fails its close. A caller that
// reports failures (the converters) calls it before each line it prints, so
// that a failing write shows where it would have without the gathering.
int16_t db_flush_records(Database** failed);

// Turns the record at `address`, whose length word is `size`, into a free
// block, merging it with free neighbours. 1, or -1.
int16_t db_release_record(Database* db, RecordAddress address, int16_t size);
// Removes the record at `address` for good: its key from every keyed index of
// the database (built from the record as stored), then db_release_record.
// Carries on past a failing index (the last failure's code stays); 1, or -1.
int16_t db_delete_record(Database* db, RecordAddress address);

// ---- Extensions for tools and tests (not used by the converters) ---------------------
// Moves the view to the next record of its index (keyed view) or of the data
// file (physical view: file order, free blocks skipped); from the initial state
// -2 to the first record. 1, -3 past the last, or -1.
int16_t db_next(Database* db, IndexView* view);
// Field count N and the N + 1 dictionary name pointers (last null).
int16_t db_field_count(Database* db);
char** db_field_names(Database* db);
// Address of the view's current record (0 when it stands on none).
RecordAddress db_current_address(Database* db, IndexView* view);
// Index number of a view (0 for physical order), or -1 for a bad handle.
int16_t db_index_number(Database* db, IndexView* view);

// Receives `count` (at least 1) record addresses of db_index_addresses, in
// index order; false stops the walk.
typedef bool (*DbAddressSink)(void* context, const RecordAddress* addresses, int32_t count);

// Hands to `sink` the record address of every entry of the keyed view
// `view` of `db`, in index order, some at a time: on a sound index the
// addresses db_find with no values, then db_current_address and db_next per
// entry until db_next gives -3, read one after the other. Each leaf of the
// index is read once; the view's position stays as it was.
//
// Requires: `sink` calls nothing of the engine; nothing changes the database
// while the walk lasts.
//
// Returns 1 when every address has been handed out (none for an index
// without entries), 0 when `sink` stopped the walk, or -1 with db_error:
// DB_BAD_DATABASE, DB_BAD_INDEX, DB_NOT_KEYED for the physical view,
// DB_NO_MEMORY, or DB_INDEX_LAYER_ERROR when the index cannot be read or is
// damaged: a page that cannot be read, a leaf that is not sound, a leaf
// chain that leads back or out of the file (bt_error tells which of these),
// or an entry of the view whose value is 0 (no record). After a failure `sink` may have had
// part of the addresses: a caller that must have the walk's answer throws
// those away and steps through the view with db_find and db_next instead.
int16_t db_index_addresses(Database* db, IndexView* view, DbAddressSink sink, void* context);

// The one order of a database's index file, given to every handle on it
// (catalog, views, free space, checker), so that no structural step of the
// tree ever orders keys another way than the file holds them: two free-space
// keys (both beginning with 0xFE or 0xFF) compare byte by byte, every other
// pair with letters a-z folded to A-Z (the index layer's default order). The
// first byte keeps the runs apart: 0xFE and 0xFF sort after every catalog and
// index key under both. Returns -1, 0 or 1. Tools that build index files
// (repair) order their entries by it. db_setup registers it with the index
// layer as the default order with the free-space keys as raw range
// (bt_register_raw_range_order), which the layer then computes inline.
int16_t db_key_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb);

// ---- Creation (tools and tests) ------------------------------------------------------
struct DbIndexDefinition {
  const char* name;               // index name as stored in the catalog
  int16_t number;                 // 1..127 (0: a physical-order catalog entry)
  const char* const* key_fields;  // dictionary field names, null-terminated
};

// Creates a new database at the DOS `path` (".DB" and ".IDX" replace any
// extension): the data file with its field dictionary and an index file of
// `page_size` bytes per page whose catalog holds `indexes`. Neither file may
// exist yet. `page_size` must lie between 26 and the engine's page size (0:
// the engine's); an engine not yet set up is set up as by db_open (5 buffers
// of 512 bytes). A definition is refused before any file is made when it has
// no fields, an empty or repeated field name, an index without a name or
// with a repeated name, a number outside 0..127 or one another index uses
// (numbers 97..122 count as 65..90, which the key comparator folds them to),
// a keyed index without key fields, a key field the dictionary lacks, or a
// catalog entry longer than the index layer stores. Both files and their
// directory entries are synced before it returns 1. Returns 1, or -1 with
// db_error set (DB_BAD_PATH, DB_CREATE_ERROR for an existing file or a bad
// definition, DB_IO_ERROR, DB_NO_MEMORY, DB_INDEX_LAYER_ERROR).
int16_t db_create(const char* path, const char* const* field_names,
                  const DbIndexDefinition* indexes, int16_t index_count, int16_t page_size);

// ---- Checker ---------------------------------------------------------------------
typedef void (*DbCheckSink)(void* context, const char* message);

// Checks an open database: the index file's tree (bt_check_tree); records and
// free blocks tile the data file from the header to the end; each free block
// has exactly its two free-space entries and no other entry begins with
// 0xFE/0xFF; every catalog entry names existing fields; every keyed index has
// exactly one entry per record, built from that record's fields, and none that
// points elsewhere. Reports one line per problem; changes nothing. Returns the
// number of problems (0: sound), or -1 for a bad handle (DB_BAD_DATABASE) or
// when the check cannot get its working memory (DB_NO_MEMORY).
int32_t db_check(Database* db, DbCheckSink sink, void* context);

#endif  // VORNA_ENGINE_DB_ENGINE_H_
