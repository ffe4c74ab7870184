// Rows of decoded catalog values written as JSON, CSV or an aligned table,
// in the forms vornadb export writes them (see its --help), so that every
// command that prints catalog rows prints them alike.
//
// JSON: one object with an array per table, each row an object of its
// columns; null for a value that could not be decoded. CSV: a header row,
// then one line per row; a value that could not be decoded is empty; texts
// in UTF-8. table: for people, each table under "NAME (ROWS)" with its
// columns aligned (numbers to the right), undecodable values as "-". The
// bytes 0x80-0xFF of texts are read as `encoding` says (vornadb export's
// --encoding; code page 437 unless told otherwise); control characters and,
// in the table form, raw bytes outside printable ASCII show as \xNN.
#ifndef VORNA_TOOLS_VORNADB_ROW_FORMAT_H_
#define VORNA_TOOLS_VORNADB_ROW_FORMAT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornadb/text.h"
#include "tools/vornadb/value.h"

struct Table {
  const char* name;
  std::vector<const char*> columns;
  std::vector<std::vector<Value>> rows;
  size_t total = 0;  // rows before a limit; shown by the table form when larger
};

// One row of `table` as a JSON object ({"column": value, ...}).
std::string json_row(const Table& table, size_t row,
                     TextEncoding encoding = TextEncoding::kCp437);
// An array of the rows of `table`, each on a line of its own after `indent`.
void write_json_rows(FILE* out, const Table& table, const char* indent,
                     TextEncoding encoding = TextEncoding::kCp437);
void write_json(FILE* out, const std::vector<Table>& tables,
                TextEncoding encoding = TextEncoding::kCp437);
void write_csv(FILE* out, const Table& table, TextEncoding encoding = TextEncoding::kCp437);
void write_table(FILE* out, const Table& table, TextEncoding encoding = TextEncoding::kCp437);

// Writes `tables` in `format` ("json", "csv" or "table"): the table form
// puts an empty line between tables; CSV is one plain file for a single
// table, else each table introduced by "# NAME" and followed by an empty line.
void write_tables(FILE* out, const std::string& format, const std::vector<Table>& tables,
                  TextEncoding encoding = TextEncoding::kCp437);

// True for the three format names.
bool is_row_format(const std::string& format);

#endif  // VORNA_TOOLS_VORNADB_ROW_FORMAT_H_
