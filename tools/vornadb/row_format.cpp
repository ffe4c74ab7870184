/*
 * Turns tables of already decoded values into text on a FILE, in one of three forms. write_tables
 * picks the form by name and hands over to the writer for it; the JSON path goes down from
 * write_json through write_json_rows to json_row, while CSV and the aligned table are each written
 * by one function. Each writer maps a cell by its kind: null to a fixed mark, text through the
 * form's own escaping in the given encoding, and a number to decimal digits. Nothing is kept
 * between calls.
 */
#include "tools/vornadb/row_format.h"

#include <algorithm>
#include <cstring>

#include "tools/vornadb/layouts.h"
#include "tools/vornadb/text.h"

// Cells are looked up by column position, so the row must have at least as many values as the
// table has columns. Column names go out unescaped.
std::string json_row(const Table& table, size_t row, TextEncoding encoding) {
  std::string out = "{";
  for (size_t c = 0; c < table.columns.size(); ++c) {
    const Value& v = table.rows[row][c];
    std::string shown = v.kind == Value::kNull   ? "null"
                        : v.kind == Value::kText ? json_string(v.text, encoding)
                                                 : std::to_string(v.number);
    out += std::string(c == 0 ? "" : ", ") + "\"" + table.columns[c] + "\": " + shown;
  }
  return out + "}";
}

void write_json_rows(FILE* out, const Table& table, const char* indent, TextEncoding encoding) {
  std::fprintf(out, "[");
  for (size_t r = 0; r < table.rows.size(); ++r) {
    std::fprintf(out, "%s\n%s  %s", r == 0 ? "" : ",", indent, json_row(table, r, encoding).c_str());
  }
  // An empty table comes out as "[]" on one line. No newline follows the bracket, so that
  // write_json can put its comma there.
  std::fprintf(out, "%s%s]", table.rows.empty() ? "" : "\n", table.rows.empty() ? "" : indent);
}

void write_json(FILE* out, const std::vector<Table>& tables, TextEncoding encoding) {
  std::fprintf(out, "{\n");
  for (size_t t = 0; t < tables.size(); ++t) {
    std::fprintf(out, "  \"%s\": ", tables[t].name);
    write_json_rows(out, tables[t], "  ", encoding);
    std::fprintf(out, "%s\n", t + 1 == tables.size() ? "" : ",");
  }
  std::fprintf(out, "}\n");
}

void write_table(FILE* out, const Table& table, TextEncoding encoding) {
  // Every cell is converted before anything is printed, as the widths are known only after the
  // last row.
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> width;
  std::vector<bool> numeric(table.columns.size(), false);
  for (const char* c : table.columns) width.push_back(std::strlen(c));
  for (const std::vector<Value>& row : table.rows) {
    std::vector<std::string> line;
    for (size_t c = 0; c < row.size(); ++c) {
      const Value& v = row[c];
      line.push_back(v.kind == Value::kNull   ? "-"
                     : v.kind == Value::kText ? plain_text(v.text, encoding)
                                              : std::to_string(v.number));
      width[c] = std::max(width[c], line.back().size());
      // One number is enough to align the whole column to the right, its header and "-" cells too.
      if (v.kind == Value::kNumber) numeric[c] = true;
    }
    cells.push_back(std::move(line));
  }
  auto print_line = [&](const std::vector<std::string>& texts) {
    std::string line;
    for (size_t c = 0; c < texts.size(); ++c) {
      std::string cell = texts[c];
      // With width 5, "42" gets three blanks of fill; in a numeric column they go before it, after
      // the two that separate columns.
      std::string fill(width[c] - std::min(width[c], cell.size()), ' ');
      line += "  " + (numeric[c] ? fill + cell : cell + fill);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  };
  // A total left at 0 never exceeds the row count, so the plain count is shown; 20 rows with a
  // total of 345 give "(20 of 345)".
  if (table.total > table.rows.size()) {
    std::fprintf(out, "%s (%zu of %zu)\n", table.name, table.rows.size(), table.total);
  } else {
    std::fprintf(out, "%s (%zu)\n", table.name, table.rows.size());
  }
  print_line(std::vector<std::string>(table.columns.begin(), table.columns.end()));
  for (const std::vector<std::string>& line : cells) print_line(line);
}

void write_csv(FILE* out, const Table& table, TextEncoding encoding) {
  for (size_t c = 0; c < table.columns.size(); ++c) {
    std::fprintf(out, "%s%s", c == 0 ? "" : ",", table.columns[c]);
  }
  std::fprintf(out, "\n");
  for (const std::vector<Value>& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      const Value& v = row[c];
      std::string shown = v.kind == Value::kNull   ? ""
                          : v.kind == Value::kText ? csv_field(v.text, encoding)
                                                   : std::to_string(v.number);
      std::fprintf(out, "%s%s", c == 0 ? "" : ",", shown.c_str());
    }
    std::fprintf(out, "\n");
  }
}

void write_tables(FILE* out, const std::string& format, const std::vector<Table>& tables,
                  TextEncoding encoding) {
  // Any name other than "json" and "table" ends up as CSV, so an unknown one must be caught
  // beforehand with is_row_format.
  if (format == "json") {
    write_json(out, tables, encoding);
  } else if (format == "table") {
    for (size_t i = 0; i < tables.size(); ++i) {
      if (i != 0) std::fprintf(out, "\n");
      write_table(out, tables[i], encoding);
    }
  } else if (tables.size() == 1) {
    write_csv(out, tables[0], encoding);
  } else {
    for (const Table& t : tables) {
      std::fprintf(out, "# %s\n", t.name);
      write_csv(out, t, encoding);
      std::fprintf(out, "\n");
    }
  }
}

bool is_row_format(const std::string& format) {
  return format == "csv" || format == "json" || format == "table";
}
