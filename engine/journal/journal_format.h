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
// A stretch that does not check out (cut short, wrong checksum, outside the
// original length) ends the list: it was written while the process died and
// its overwrite never happened.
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

// Reads the header of the journal open as `fd`: 1 valid (with *end the
// offset of the first stretch), 0 missing or damaged, -1 read failure.
int16_t jnl_read_header(int16_t fd, JnlHeader* h, int32_t* end);

// Encodes the head of a stretch record for `bytes`.
void jnl_encode_record_head(uint8_t head[JNL_RECORD_HEAD], uint64_t run_number, int16_t file,
                            int32_t offset, int32_t n, const uint8_t* bytes);

// Encodes a run journal's head, or an entry for `path` into `out` (2 + p + 4
// bytes); the entry's length, or -1 when the path is too long.
void jnl_encode_run_head(uint8_t head[JNL_RUN_HEAD], uint64_t run_number);
int32_t jnl_encode_run_entry(uint64_t run_number, const char* path, uint8_t* out, int32_t size);

// 1 when the run journal `run_path` exists and carries `run_number`, 0 when
// it does not (missing, damaged, another run), -1 when it cannot be read.
int16_t jnl_run_is_live(const char* run_path, uint64_t run_number);

// The run number of the run journal `run_path`: 1 with *run_number set, 0
// when it is missing or its head is damaged, -1 when it cannot be read.
int16_t jnl_run_number(const char* run_path, uint64_t* run_number);

// Calls `each(path, context)` for every database journal the run journal
// lists, in order; stops at an entry that does not check out. 1, or -1
// when it cannot be read.
int16_t jnl_run_entries(const char* run_path, uint64_t run_number,
                        void (*each)(const char* path, void* context), void* context);

// Rolls back the database journal `journal_path`: every saved stretch
// written back, both files cut to their original lengths and synced, then the
// journal removed and its directory synced. A damaged header means nothing
// was written under it: the journal is only removed. 1 done, -1 failure
// (the journal then stays for another attempt).
int16_t jnl_rollback_file(const char* journal_path);

#endif  // VORNA_ENGINE_JOURNAL_JOURNAL_FORMAT_H_
