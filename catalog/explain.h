// Diagnostics in the user's terms, shared by the converters and the tools:
// engine codes in words, and why a database named by a DOS path cannot be
// opened on this host together with what to do about it.
//
// Every function writes one line of text (no line break) into `out`, which
// holds `size` bytes and is always terminated; nothing is printed.
#ifndef VORNA_CATALOG_EXPLAIN_H_
#define VORNA_CATALOG_EXPLAIN_H_

#include <cstddef>
#include <cstdint>

// An engine code (db_error) in words: "the data file cannot be opened".
// Codes the table does not know read "engine error N".
const char* cat_engine_error_text(int16_t code);

// An index-layer code (bt_error) in words; "index layer error N" when unknown.
const char* cat_index_error_text(int16_t code);

// The engine code in words, with the index layer's detail for the codes
// that stand for a failure below (DB_INDEX_LAYER_ERROR, DB_INDEX_FILE_ERROR)
// when bt_error holds one: "the index file failed: a page of the index file
// cannot be read".
void cat_engine_error_words(int16_t code, char* out, size_t size);

// The DOS name of a database file: `dos_path` with the extension of its last
// component replaced by `ext` (".DB", ".IDX"), or `ext` appended, as the
// engine names its files.
void cat_database_file_name(const char* dos_path, const char* ext, char* out, size_t size);

// What stands in the way of the DOS database path `dos_path` (without
// extension, as vorna.cfg builds it) on this host, judged in the working
// directory: an unmapped drive, a name or directory too long for DOS, a
// relative name where the working directory is too deep for a DOS directory
// or outside every mapped drive. Writes the cause and the fix and returns
// true; false (and `out` empty) when the path can be used.
bool cat_path_problem(const char* dos_path, char* out, size_t size);

// Why db_open of `dos_path` failed with `code`, and the fix: the path
// problem when there is one, else for a data file that cannot be opened
// whether the file or its directory is missing, is a directory or may not
// be read and written; for a journal the engine refused to recover from
// (DB_JOURNAL_REFUSED, DB_JOURNAL_DAMAGED, DB_JOURNAL_READ_ONLY,
// DB_JOURNAL_ERROR) the journal file, why and what to do; else the code in
// words.
void cat_explain_open_failure(const char* dos_path, int16_t code, char* out, size_t size);

// Why the index file of the database at `dos_path` cannot be used after
// db_open fell back to physical order with `code`: the index file is
// missing, or the code in words with the index layer's detail.
void cat_explain_index_failure(const char* dos_path, int16_t code, char* out, size_t size);

#endif  // VORNA_CATALOG_EXPLAIN_H_
