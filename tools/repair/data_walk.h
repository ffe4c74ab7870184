// The data-file walk of a repair: the header with its field dictionary, then
// every record and free block from the end of the header to the end of the
// file, with each damaged place classified and the change that mends it.
//
// Layout walked (integers little-endian): L (16-bit, name-block length), N
// (16-bit, field count), the N zero-terminated field names; from 4 + L to the
// end of the file records (length word n > 0, then n bytes holding the N
// zero-terminated field texts and at most 2 left-over bytes) and free blocks
// (length word -s, then s bytes).
//
// Nothing is guessed. A stretch whose length word keeps it inside the file
// has a sound extent: a record in it whose fields are broken (fewer than N
// texts, or more than 2 bytes after the last) becomes a free block of the
// same extent. A stretch whose extent is not sound (a zero length word, a
// length word running past the end of the file, a last byte too short for a
// length word) ends the walk: the file is cut back to its start, the last
// sound byte, and whatever followed is dropped.
#ifndef VORNA_TOOLS_REPAIR_DATA_WALK_H_
#define VORNA_TOOLS_REPAIR_DATA_WALK_H_

#include <cstdint>
#include <string>
#include <vector>

struct WalkStretch {
  int32_t address;  // of the length word
  int32_t size;     // bytes after the length word
  bool free;        // free block (after any mending)
};

// A change the walk asks for, with the line that reports it.
struct WalkMend {
  enum Kind { kMakeFree, kCut } kind;
  int32_t address;  // kMakeFree: the record's length word; kCut: new file size
  int32_t size;     // kMakeFree: its extent; kCut: bytes dropped
  std::string what;
};

struct DataWalk {
  std::vector<std::string> field_names;  // the dictionary, in order
  int32_t header_end = 0;                // 4 + L
  std::vector<WalkStretch> stretches;    // in file order, mended
  std::vector<WalkMend> mends;           // in file order
  int32_t records = 0;
  int32_t free_blocks = 0;
};

// Walks the data file held in `bytes`. False with `error` set when the header
// itself is damaged (short, a name block beyond the file, fewer names than
// announced, an empty or repeated name, no fields): without the dictionary no
// record can be read, and repair does not guess one.
bool walk_data_file(const std::vector<uint8_t>& bytes, DataWalk* out, std::string* error);

// Applies the mends of `walk` to `bytes` (length words rewritten, the tail
// cut), giving the mended data file.
void apply_mends(const DataWalk& walk, std::vector<uint8_t>* bytes);

#endif  // VORNA_TOOLS_REPAIR_DATA_WALK_H_
