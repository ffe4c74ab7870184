// Output of the query commands (find --text, tree, dupes): one table of
// rows written as JSON, CSV or an aligned table, in the forms export
// writes them, without holding the rows in memory.
//
// The rows go through a RowSorter that keeps their order (bounded memory,
// the rest in a temporary file), so that the table form can first measure
// its columns and then print. JSON: {"NAME": [rows as objects]}, null for no
// value. CSV: a header row and one line per row, no value empty. table: for
// people, columns aligned (numbers to the right), no value as "-", bytes
// outside printable ASCII as export's table form shows them; nothing at all
// when there are no rows. Texts are written in the chosen TextEncoding.
#ifndef VORNA_TOOLS_VORNADB_QUERY_OUTPUT_H_
#define VORNA_TOOLS_VORNADB_QUERY_OUTPUT_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/vornadb/row_sort.h"
#include "tools/vornadb/text.h"
#include "tools/vornadb/value.h"

// How the table form shows a row: the cells of the table's own columns
// (`cells`, already texts for people) and, when not empty, a line printed
// before the row (`heading`, e.g. a disk's name) and the table's column
// names; `cells` left empty shows the row by its heading alone. Without a
// view (or `show`), every column is shown as its value.
struct TableView {
  std::vector<const char*> columns;
  std::vector<bool> numeric;  // right-aligned columns
  // `previous`: the row shown before this one, null for the first.
  std::function<void(const std::vector<Value>& row, const std::vector<Value>* previous,
                     std::vector<std::string>* cells, std::string* heading)>
      show;
};

class QueryRows {
 public:
  QueryRows(const char* name, std::vector<const char*> columns);

  // Keeps a row of one value per column. False when it cannot be kept (a
  // temporary file that cannot be written).
  bool add(const std::vector<Value>& row);
  size_t size() const { return rows_.size(); }

  // Writes the rows in `format` ("json", "csv", "table"); the table form
  // through `view` when it is not null. False when the rows cannot be read
  // back.
  bool write(FILE* out, const std::string& format, TextEncoding encoding, const TableView* view);

 private:
  bool write_json(FILE* out, TextEncoding encoding);
  bool write_csv(FILE* out, TextEncoding encoding);
  bool write_table(FILE* out, TextEncoding encoding, const TableView* view);

  const char* name_;
  std::vector<const char*> columns_;
  RowSorter rows_;
  PackedRow packed_;
  bool finished_ = false;
  bool failed_ = false;
};

// A value as the table form shows it: "-" for none, a number in decimal,
// a text by plain_text in `encoding`.
std::string table_cell(const Value& v, TextEncoding encoding);

#endif  // VORNA_TOOLS_VORNADB_QUERY_OUTPUT_H_
