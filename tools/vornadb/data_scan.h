// The records of a data file (NAME.DB) read in file order a large block at
// a time, for the queries that read a whole database and need no order:
// one read per block instead of one per record through an index.
//
// Layout (see datafile.h): a header (16-bit name-block length L, 16-bit
// field count N, the names), then from offset 4 + L records (16-bit length
// n > 0, then the n bytes of the N zero-terminated field texts) and free
// blocks (16-bit -s, then s unused bytes). Nothing read is trusted: a
// length that runs past the end of the file ends the scan with an error.
#ifndef VORNA_TOOLS_VORNADB_DATA_SCAN_H_
#define VORNA_TOOLS_VORNADB_DATA_SCAN_H_

#include <cstdint>
#include <functional>
#include <string>

// Hands the fields of every record of the data file `host_path` to `take`
// in file order, as db_read gives them (`field_count` texts, null for one
// the record does not hold, then a null entry), until `take` returns
// false. False with `error` set when the file cannot be read, its header
// does not announce `field_count` fields, or a length word is damaged.
bool scan_data_records(const std::string& host_path, int16_t field_count,
                       const std::function<bool(char** fields)>& take, std::string* error);

// A test a scan applies to each record before it splits the rest of the
// record's fields: `pass` sees the first `fields` texts as db_read gives them
// (null for one the record does not hold) and null for every later one. A
// query that rules out most records by one or two leading fields is spared
// splitting the others (a file's long location, for one).
struct RecordGate {
  int16_t fields;
  std::function<bool(char** fields)> pass;
};

// The same, `take` also given the offset of each record's length word (its
// address). With a `gate`, only the records it passes are handed to `take`,
// with all their fields.
bool scan_data_records_at(const std::string& host_path, int16_t field_count,
                          const std::function<bool(int64_t address, char** fields)>& take,
                          std::string* error, const RecordGate* gate = nullptr);

#endif  // VORNA_TOOLS_VORNADB_DATA_SCAN_H_
