// A read-only walk over a data file (NAME.DB) in file order, for dumps that
// show every stretch of the file, free blocks included, and that work even
// when the index file is damaged or missing.
//
// Layout: a header (16-bit name-block length L, 16-bit field count N, the N
// zero-terminated field names), then from offset 4 + L to the end of the
// file records (16-bit length n > 0, then n bytes: the N field texts, each
// zero-terminated) and free blocks (16-bit -s, then s unused bytes).
// Nothing read is trusted: every length is checked against the file size,
// and the walk stops at the first stretch that does not fit.
#ifndef VORNA_TOOLS_VORNADB_DATAFILE_H_
#define VORNA_TOOLS_VORNADB_DATAFILE_H_

#include <cstdint>
#include <string>
#include <vector>

struct DataStretch {
  int32_t address = 0;
  bool free = false;
  int32_t size = 0;                 // bytes after the length word
  std::vector<std::string> fields;  // records only; up to N texts
};

struct DataFile {
  std::vector<std::string> field_names;
  std::vector<DataStretch> stretches;
  std::string damage;  // empty when the whole file was walked cleanly
};

// Reads the host file `path`. False with `error` set when it cannot be read
// or its header is damaged; a damaged stretch further on only sets `damage`.
bool read_data_file(const std::string& path, DataFile* out, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_DATAFILE_H_
