// A read-only walk over a data file, stretch by stretch, for the tools that
// read data files without the engine's index (repair, and any program that
// lists a data file's records as they lie). It trusts nothing: every length
// is checked against the file before it is used, and a damaged place is
// classified, not guessed past.
//
// Data-file layout (integers little-endian): L (16-bit, name-block length),
// N (16-bit, field count), the N zero-terminated field names in the L bytes
// that follow; from 4 + L to the end of the file, stretches: a record (length
// word n > 0, then n bytes holding the N zero-terminated field texts and at
// most 2 left-over bytes) or a free block (length word -s, then s bytes).
//
// Classification of a stretch whose length word keeps it inside the file:
// a record whose bytes do not hold N texts, or hold more than 2 bytes after
// the last, is a broken record (same extent). A stretch whose extent is not
// sound (a zero length word, an extent past the end of the file, a single
// byte where a length word should begin) is a torn tail: the walk reports it
// and ends there.
//
// Memory: one read buffer of a fixed size and the dictionary, whatever the
// size of the file.
#ifndef VORNA_ENGINE_DB_WALK_H_
#define VORNA_ENGINE_DB_WALK_H_

#include <cstdint>
#include <string>
#include <vector>

struct PlatStream;

enum DbStretchKind : int16_t {
  DB_STRETCH_RECORD = 0,
  DB_STRETCH_FREE = 1,
  DB_STRETCH_BROKEN = 2,  // a record whose fields are broken (see above)
  DB_STRETCH_TORN = 3,    // the torn tail; always the last stretch
};

struct DbStretch {
  DbStretchKind kind = DB_STRETCH_RECORD;
  int32_t address = 0;  // of the length word
  int32_t size = 0;     // bytes after the length word; DB_STRETCH_TORN: bytes
                        // from `address` to the end of the file
  // The `size` bytes after the length word (not for DB_STRETCH_TORN), valid
  // until the next call. A record's field texts begin here.
  const uint8_t* body = nullptr;
  // Records only: each field's text and length (N of each), valid as long as
  // `body`.
  std::vector<const char*> texts;
  std::vector<int32_t> lengths;
  std::string fault;  // DB_STRETCH_BROKEN and DB_STRETCH_TORN: why, in words
};

struct DbWalk {
  std::vector<std::string> field_names;  // the dictionary, in order
  int32_t header_end = 0;                // 4 + L
  std::vector<uint8_t> header;           // its 4 + L bytes as the file holds them
  int32_t file_length = 0;
  // Internal state.
  PlatStream* stream = nullptr;
  int32_t position = 0;
  bool ended = false;
  std::vector<uint8_t> body;
};

// Opens the data file at the host path `host_path` for reading and reads its
// header. False with *error set when the file cannot be read or its header
// is damaged (shorter than 4 bytes, a name block beyond the file, no fields,
// fewer names than announced, an empty or repeated name (letter case of a-z
// ignored), a file of 2 GiB or more); the walk is then closed. Changes
// nothing.
bool db_walk_open(const char* host_path, DbWalk* walk, std::string* error);

// The next stretch: 1 with *s filled, 0 at the end of the file (or after the
// torn tail), -1 when the file cannot be read (*s->fault says why).
int16_t db_walk_next(DbWalk* walk, DbStretch* s);

// Closes the walk's file. Safe to call twice.
void db_walk_close(DbWalk* walk);

#endif  // VORNA_ENGINE_DB_WALK_H_
