// The on-disk form of the journal files and the rollback of one journal;
// shared by the journal's source files only.
//
// Database journal NAME.JNL (integers little-endian):
//   0   8  magic "VRNJNL\x1a\x01"
//   8   8  run number (low 32 bits, then high 32 bits)
//   16  4  original length of the data file
//   20  4  original length of the index file, -1 when there is none
//   24  2  r: length of the run journal's host path
//   26  2  d: length of the data file's host path
//   28  2  i: length of the index file's host path (0 when none)
//   30  r + d + i  the three paths, without terminators
//   ..  4  checksum of every header byte before it
// then saved stretches, one after the other:
//   0   1  file: 0 data file, 1 index file
//   1   3  zero
//   4   4  offset in that file
//   8   4  length n (1 or more)
//   12  4  checksum of the run number, bytes 0..11 and the n bytes
//   16  n  the original bytes
// A stretch that does not check out (cut short, wrong checksum) ends the
// list: it was written while the process died and its overwrite never
// happened. One that checks out but lies outside its file's original length
// makes the whole journal damaged.
//
// The paths a journal holds are names only: recovery never opens them. It
// derives every file from the database being opened (NAME.DB, NAME.IDX,
// NAME.JNL, NAME.JNR beside each other) and only checks that the stored
// names end in the same names (see engine/journal/recovery.h).
//
// Run journal NAME.JNR:
//   0   8  magic "VRNRUN\x1a\x01"
//   8   8  run number
// then one entry per database journal of the run:
//   0   2  p: length of the journal's host path
//   2   p  the path
//   ..  4  checksum of the run number, the length and the path
#ifndef VORNA_ENGINE_JOURNAL_JOURNAL_FORMAT_H_
#define VORNA_ENGINE_JOURNAL_JOURNAL_FORMAT_H_

#include <cstdint>

#include "platform/dosfs.h"

constexpr int32_t JNL_HEADER_FIXED = 30;
constexpr int32_t JNL_RECORD_HEAD = 16;
constexpr int32_t JNL_RUN_HEAD = 16;
// Largest stretch a record may hold (the largest chunk the journal saves).
constexpr int32_t JNL_MAX_STRETCH = 16 * 1024 * 1024;

struct JnlHeader {
  uint64_t run_number;
  int32_t length[2];  // data file, index file (-1: none)
  char run_path[PLAT_MAX_HOST_PATH];
  char file_path[2][PLAT_MAX_HOST_PATH];  // data file, index file ("" none)
};

// Checksum of `n` bytes, continuing from `sum` (start with jnl_checksum_start).
uint32_t jnl_checksum_start(uint64_t run_number);
uint32_t jnl_checksum(uint32_t sum, const uint8_t* bytes, int32_t n);

// Encodes `h` into `out` (`size` bytes). Its length, or -1 when it does not fit.
int32_t jnl_encode_header(const JnlHeader& h, uint8_t* out, int32_t size);

// What the header of a database journal turned out to be.
enum : int16_t {
  JNL_HEADER_READ_FAILED = -1,
  // Never completed: only zero bytes, or a beginning of a header that ends
  // before the header it starts (a crash while it was written); nothing was
  // ever written under it.
  JNL_HEADER_UNFINISHED = 0,
  JNL_HEADER_VALID = 1,
  // Complete but not a header: wrong magic, checksum, lengths or names.
  JNL_HEADER_DAMAGED = 2,
};

// Reads the header of the journal open as `fd` into *h: one of the above,
// with *end the offset of the first stretch when valid.
int16_t jnl_read_header(int16_t fd, JnlHeader* h, int32_t* end);

// Encodes the head of a stretch record for `bytes`.
void jnl_encode_record_head(uint8_t head[JNL_RECORD_HEAD], uint64_t run_number, int16_t file,
                            int32_t offset, int32_t n, const uint8_t* bytes);

// Walks the stretches of a journal with valid header `h` from `pos`: with
// `files` null it only checks them, otherwise it writes each one back into
// files[0] (data) or files[1] (index). A stretch cut short or failing its
// checksum ends the list (it was being written when the process died, and
// its overwrite never happened). A stretch that checks out but lies outside
// the original length of its file, or names a file the journal has no
// length for, makes the journal damaged. 1 sound (and written back), 0
// damaged, -1 read or write failure or no memory.
int16_t jnl_walk_stretches(int16_t journal, int32_t pos, const JnlHeader& h,
                           const int16_t* files);

// Encodes a run journal's head, or an entry for `path` into `out` (2 + p + 4
// bytes); the entry's length, or -1 when the path is too long.
void jnl_encode_run_head(uint8_t head[JNL_RUN_HEAD], uint64_t run_number);
int32_t jnl_encode_run_entry(uint64_t run_number, const char* path, uint8_t* out, int32_t size);

// Largest number of entries a run journal holds (a run changes at most that
// many databases).
constexpr int16_t JNL_MAX_RUN_ENTRIES = 16;

struct JnlRun {
  uint64_t run_number;
  int16_t count;
  char entry[JNL_MAX_RUN_ENTRIES][PLAT_MAX_HOST_PATH];
};

// What a run journal turned out to be.
enum : int16_t {
  JNL_RUN_READ_FAILED = -1,
  JNL_RUN_MISSING = 0,
  JNL_RUN_VALID = 1,      // the head checks out; *run holds the entries
  JNL_RUN_UNFINISHED = 2, // shorter than its head, or only zero bytes
  JNL_RUN_DAMAGED = 3,    // not a run journal, or more entries than a run makes
  JNL_RUN_REFUSED = 4,    // a symbolic link or not a regular file
};

// Reads the run journal at host path `run_path` (opened without following a
// symbolic link, for reading only) into *run: every entry up to the first
// that does not check out (cut short while it was appended).
int16_t jnl_read_run(const char* run_path, JnlRun* run);

// Reads the database journal at host path `journal_path` the same way.
// JNL_HEADER_* as jnl_read_header, or JNL_HEADER_MISSING when there is no
// such file, or JNL_HEADER_REFUSED for a link or a file that is not regular.
constexpr int16_t JNL_HEADER_MISSING = 3;
constexpr int16_t JNL_HEADER_REFUSED = 4;
int16_t jnl_read_journal_header(const char* journal_path, JnlHeader* h);

// True when the last component of `stored` (a path a journal holds) is the
// name `derived` (a path this program made) ends in, letters compared
// without case.
bool jnl_same_name(const char* stored, const char* derived);

#endif  // VORNA_ENGINE_JOURNAL_JOURNAL_FORMAT_H_
