// The converter frame and the target catalog: start-up and exit, the Vorna
// configuration file, the four Vorna databases with their named indexes and
// record layouts, and the helpers that turn foreign values into Vorna field
// contents.
#ifndef VORNA_CATALOG_CATALOG_H_
#define VORNA_CATALOG_CATALOG_H_

#include <cstddef>
#include <cstdint>

#include "engine/db/engine.h"

// ---- Program identity and exit ---------------------------------------------------

enum CatProgram : int16_t { CAT_KALMCONV = 1, CAT_DURMCONV = 2, CAT_TELVCONV = 3 };

// Set by each program's entry before anything else.
extern CatProgram cat_program;
extern int cat_argc;
extern char** cat_argv;

// The options a run was given before its catalog name.
struct CatOptions {
  bool dry_run = false;         // --dry-run: convert into a temporary copy of the databases
  bool skip_cataloged = false;  // --skip-cataloged (kalmconv): skip a disk Vorna has
};
extern CatOptions cat_options;

// Sets the program identity and reads the options, which come before the
// catalog name in any order; "--" ends them, so a name that starts with '-'
// comes after it. "--help" or "-h" prints the usage on standard output,
// "--version" the version; either ends the process with 0 before anything
// is opened. An unknown option, or an option after the catalog name, is a
// usage error: the run ends with CAT_EXIT_USAGE (durmconv prints its syntax
// lines first). kalmconv and telvconv say on standard error which names
// after the first they ignore; durmconv's one-name rule (code 6) and its
// dot test (code 7) are left to it and count the name only. Also ignores
// SIGXFSZ, so that a write past a file size limit fails with EFBIG instead
// of killing the run.
void cat_start(CatProgram program, int argc, char** argv);

// The catalog name of the run: the first argument after the options (the
// first argument when cat_start was not called), or null when none was
// given. cat_catalog_names() is how many names were given.
const char* cat_catalog_argument();
int cat_catalog_names();

// The last component of a path: the text after its last '/' or '\'.
const char* cat_last_component(const char* path);

// When a run ends with `code` because the catalog file its argument names
// does not exist (kalmconv 11, telvconv 22, durmconv 7 for a name with an
// extension) and the argument itself names an existing file with the
// program's extension, writes "give the name without .EXT: NAME" into `out`
// and returns true.
bool cat_catalog_hint(int16_t code, char* out, size_t size);

// Records a one-line diagnostic (printf format) that cat_exit writes to
// standard error when the run ends with a code other than 0. The last call
// wins. Standard output is never touched.
void cat_diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Exit codes of a run whose writes failed or that was stopped; none of them is
// in the table of the original programs.
enum : int16_t {
  CAT_EXIT_WRITE_FAILED = 40,  // a record could not be stored, or closing failed
  CAT_EXIT_INTERRUPTED = 41,   // SIGINT, SIGTERM or SIGHUP stopped the run
  CAT_EXIT_IN_USE = 42,        // another program has a database open
  CAT_EXIT_WRONG_KIND = 45,    // the foreign catalog is not of the program's kind
};

// The code of a usage error (an unknown option, an option after the name, or
// for durmconv not exactly one name).
constexpr int16_t CAT_EXIT_USAGE = 6;

// Writes "PROGRAM: warning: TEXT" on standard error at once (printf format):
// a place of the foreign catalog that the conversion treats as the format's
// rules say but that a sound catalog does not have.
void cat_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The diagnostic for a disk that is already in Vorna where the run must
// end with 12 (kalmconv: a disk before the last; durmconv: a summary naming
// a disk twice): the disk without its padding blanks, and how to go on.
void cat_diagnose_cataloged(const char* volume);
// durmconv's 33: `count` duplicates, the first `named` of them in
// `volumes` (names as printed), and how to remove them. Written on standard
// error although 33 has its own lines on standard output.
void cat_advise_duplicates(const char* const* volumes, int named, int count);

// When this user may not read and write the database's data file at
// `data_host`, or not make files in its directory (where the journals go),
// writes which one and how to allow it into `out` and returns true.
bool cat_permission_fix(const char* data_host, char* out, size_t size);
// The fix for a run ending with `code` whose diagnostic tells the cause
// only (vorna.cfg missing or unreadable), or null.
const char* cat_exit_fix(int16_t code);

// The program's name as the user calls it ("kalmconv").
const char* cat_program_name();

// Closes every database (each of the four by name, then db_close_all),
// prints "Exit %d\n" (durmconv: not for 0 and 33), writes the diagnostic if
// any, and ends the process with `code`. When closing fails, the run ends with
// CAT_EXIT_WRITE_FAILED instead, naming the database.
[[noreturn]] void cat_exit(int16_t code);

// Ends a run whose writes failed (or that was stopped) with `code`: every
// change of the run is undone instead of being kept (db_abort_all), then as
// cat_exit; the diagnostic says whether the undo succeeded. Stop signals are
// ignored from here on.
[[noreturn]] void cat_fail_run(int16_t code);

// From now on SIGINT, SIGTERM and SIGHUP stop the run at the next record
// boundary (cat_check_stop); called when the first database is opened.
void cat_watch_stop_signals();
// At a record boundary: when a stop signal arrived, the run is undone and
// ends with CAT_EXIT_INTERRUPTED.
void cat_check_stop();

// The reason of the engine's last failure in words ("disk full", "I/O error",
// "key too long", ...), from db_error and the lower layers' codes, into `out`.
void cat_engine_reason(char* out, int32_t size);

// ---- Configuration file ("vorna.cfg") ------------------------------------------------

constexpr int32_t CAT_BLOCK1_SIZE = 1452;
constexpr int32_t CAT_BLOCK2_SIZE = 1706;
constexpr int32_t CAT_MAX_PATH = 45;

struct CatalogConfig {
  uint8_t block1[CAT_BLOCK1_SIZE];
  uint8_t block2[CAT_BLOCK2_SIZE];
};

extern CatalogConfig cat_config;

// Reads both blocks of "vorna.cfg" in the working directory, or ends the run
// with 1 (missing), 2 (cannot open), 3 (block 1 short), 4 (block 2 short).
void cat_read_config();

// The one reading of a vorna.cfg, for every program: both blocks of the file
// at the host path `path` (its components matched as plat_resolve_host
// matches them, so VORNA.CFG is found as vorna.cfg is) into *out, without
// ending the run. 0 when read, else the code cat_read_config ends with.
int16_t cat_load_config(const char* path, CatalogConfig* out);
// What a code of cat_load_config means, in words ("does not exist", ...).
const char* cat_config_problem(int16_t code);

enum CatConfigField : int16_t {
  CAT_CFG_FILES_DB_NAME,    // block 1 @0, width 9
  CAT_CFG_FILES_DB_DIR,     // block 1 @9, width 31
  CAT_CFG_CATALOG_DB_NAME,  // block 1 @40, width 9
  CAT_CFG_CATALOG_DIR,      // block 1 @49, to the end of block 1
  CAT_CFG_DISK_DB_NAME,     // block 2 @181, width 9
  CAT_CFG_MEMBER_DB_NAME,   // block 2 @190, width 9
};
// The text of one field of `config` into `out` (room for the field's width
// + 1 bytes; CAT_BLOCK1_SIZE is always enough), as the accessors below take
// it. Returns out.
char* cat_config_field(const CatalogConfig& config, CatConfigField field, char* out);

// Field accessors: the zero-terminated text at the field's offset, taken up to
// its width when no zero byte ends it earlier (catalog_dir: up to the end of
// block 1). Each returns a terminated copy that lives until the next call of
// the same accessor.
const char* cat_files_db_name();
const char* cat_files_db_dir();
const char* cat_catalog_db_name();
const char* cat_catalog_dir();
const char* cat_disk_db_name();
const char* cat_member_db_name();

// ---- Target catalog -----------------------------------------------------------------

// Open handles, set by the opening routines (null until then).
extern Database* cat_description_db;
extern Database* cat_catalog_db;
extern Database* cat_disk_db;
extern Database* cat_member_db;
extern IndexView* cat_vrnfiles;   // description database, key: file name
extern IndexView* cat_volndx;     // disk database, key: volume name
extern IndexView* cat_disknondx;  // disk database, key: disk number

// The four Vorna databases, in the order of the tools' schema.
enum CatDatabase : int16_t {
  CAT_DESCRIPTION_DB = 0,
  CAT_CATALOG_DB = 1,
  CAT_DISK_DB = 2,
  CAT_MEMBER_DB = 3,
};

// A named index the converters need, with the code a run ends with when the
// database lacks it, and the dictionary position (from 1) of the one field
// the converters look records up by through it (0: never searched).
struct CatIndexNeed {
  const char* name;
  int16_t code;
  int16_t search_field;
};

// What the converters need of one Vorna database: its label in diagnostics,
// the code a run ends with when it cannot be opened or has another field
// count, the field count of every record written to it, the named indexes
// in the order they are obtained, and which programs open it.
struct CatDatabaseNeeds {
  const char* label;
  int16_t open_code;
  int16_t field_count;
  const CatIndexNeed* indexes;
  int16_t index_count;
  const char* programs;
};

const CatDatabaseNeeds& cat_database_needs(CatDatabase which);

// Opens the description database with "vrnfiles" (codes 7, 9).
void cat_open_description();
// Opens the catalog and disk databases and, for kalmconv and durmconv, the
// archive-member database, with every named index (codes 13..64).
void cat_open_catalog();

// The already-cataloged test: 1 when a disk with this volume name (exactly as
// it is stored in field 1 of its DiskRecord) exists; "volndx" then stands on
// it. 0 otherwise.
int16_t cat_disk_is_cataloged(const char* volume);

// The highest disk number stored so far (0 for an empty disk database); ends
// the run with 54 and a diagnostic when it cannot be determined. The numbers
// are stored as decimal text and "disknondx" orders them as text, so the
// highest is taken over every entry of that index, not only its last one.
// When `has_disks` is given it becomes 1 if the disk database holds a disk.
uint32_t cat_last_disk_number(int16_t* has_disks = nullptr);

// Advances the running disk number and returns the new value; ends the run
// with 54 and a diagnostic instead of wrapping around to a number in use.
uint32_t cat_next_disk_number(uint32_t* running);

// "the disk database DOS (host)" for diagnostics, once the disk database is
// being opened.
const char* cat_disk_database_name();

// Field 7 of the DiskRecord under "volndx" (after a successful
// cat_disk_is_cataloged); ends the run with 54 when it cannot be read.
uint32_t cat_current_disk_number();

// 1 when the description database has no DescriptionRecord for `name` yet.
int16_t cat_needs_description(const char* name);

// "the catalog database DOS (host)" for diagnostics: how an open database of
// the run is named; "a Vorna database" for any other handle.
const char* cat_database_shown(const Database* db);

// Record writers: build the FieldVector and db_insert it; a failed store ends
// the run with CAT_EXIT_WRITE_FAILED (cat_fail_run).
// Builds the 13-byte VolumeInfo: 'A', the disk value, the file count, the
// full year, the day and the month.
void cat_volume_info(uint8_t info[13], uint32_t disk_value, uint32_t file_count, int16_t year,
                     int16_t day, int16_t month);
// `category` below 0 is stored as "99999".
void cat_write_disk(const char* volume, int16_t category, uint32_t byte_count,
                    const uint8_t volume_info[13], const char* source_tag, uint32_t disk_number);
void cat_write_file(const char* name, const char* location, const uint8_t attrs[7]);
void cat_write_member(const char* name, const uint8_t attrs[7], uint32_t disk_number,
                      const char* archive_name, int16_t archive_type);
void cat_write_description(const char* description, const char* name, const uint8_t attrs[7]);
// The engine gathers appended records and writes them later; this writes
// them out now. Called before every line a converter prints and before the
// databases are closed, so that a store whose bytes cannot be written ends
// the run (CAT_EXIT_WRITE_FAILED, "cannot store a record in ...") at the same
// point of the output as a store whose write failed at once.
void cat_flush_records();

// ---- Catalog helpers -------------------------------------------------------------------

enum : int16_t {
  FILE_TYPE_NONE = 0,
  FILE_TYPE_ZIP = 1,
  FILE_TYPE_PAK = 2,
  FILE_TYPE_COM = 3,
  FILE_TYPE_LZH = 4,
  FILE_TYPE_EXE = 5,
  FILE_TYPE_ARC = 6,
  FILE_TYPE_SDN = 7,
  FILE_TYPE_GIF = 8,
  FILE_TYPE_ARJ = 9,
  FILE_TYPE_TXT = 10,
  FILE_TYPE_DOC = 11,
  FILE_TYPE_ZOO = 12,
  FILE_TYPE_BAT = 13,
  FILE_TYPE_SYS = 14,
};

// The file-type code of `name`'s extension (exactly three characters after
// the first dot, matched case-sensitively); when not 0 the name is ended at
// its first dot.
int16_t cat_file_type(char* name);
// The upper-case extension text of a type code ("ZIP"), or null for 0 and
// unknown codes.
const char* cat_file_type_name(int16_t code);
// 1 for the archive types whose members are recorded (ZIP, LZH, ARC, ARJ).
int16_t cat_is_member_archive(int16_t code);

// Zero-run encoding of an n-byte block into `out` (2n + 1 bytes); returns out.
uint8_t* cat_zero_run_encode(const uint8_t* block, int16_t n, uint8_t* out);
// Decodes a zero-run encoded text (terminated) into at most n bytes of
// `block`; returns the number of bytes restored.
int16_t cat_zero_run_decode(const uint8_t* text, uint8_t* block, int16_t n);

// Date conversions into the 24-bit word W of a 7-byte FileAttributes block;
// every other bit and byte is left unchanged.
void cat_date_from_dos_stamp(uint32_t stamp, uint8_t attrs[7]);
void cat_date_from_dos_date(uint16_t date, uint8_t attrs[7]);
void cat_date_from_decimal(int32_t number, uint8_t attrs[7]);
// Stores the type code in bits 5..8 of W and the size in bytes 3..6.
void cat_set_type_and_size(uint8_t attrs[7], int16_t type, uint32_t size);
// Reads day, month, year (full) back from W.
void cat_attr_date(const uint8_t attrs[7], int16_t* day, int16_t* month, int16_t* year);

// Copies the bytes of an n-byte field up to its first zero byte (all n when
// it has none) as text into `out`, which holds n + 1 bytes; returns out.
char* cat_copy_text(const uint8_t* field, int32_t n, char* out);

// Writes `text` cut or blank-filled to exactly `width` characters at `out`,
// blanks after it when `left` ("%-W.Ws"), before it otherwise ("%W.Ws"); no
// terminator. Returns out + width.
char* cat_put_fitted(char* out, const char* text, int16_t width, bool left);
// A file's location field into `out` (`size` > 11 bytes): the volume name
// fitted to 11 characters as cat_put_fitted does, then `directory`, cut to
// size - 1 characters in all and terminated. Returns out.
char* cat_location(char* out, size_t size, const char* volume, bool left, const char* directory);
// The decimal text of `value` ("%d") into `out` (at least 12 bytes).
char* cat_decimal(int32_t value, char* out);

// Text routines, in place; each returns the text.
char* cat_fit_blanks(char* text, int16_t width);
char* cat_trim_right(char* text);
char* cat_trim_left(char* text);
char* cat_squeeze_name(char* text);
char* cat_cut_at_dot(char* text);
// Upper-cases a..z in place.
char* cat_upper(char* text);
// Lower-cases A..Z in place.
char* cat_lower(char* text);

// ---- Readers ------------------------------------------------------------------------
void cat_convert_kalmetrix();
void cat_convert_durmond();
void cat_convert_telvanto();

#endif  // VORNA_CATALOG_CATALOG_H_
