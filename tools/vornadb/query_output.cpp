/*
 * Packs rows of values into a sorter one at a time and later reads them back to write JSON, CSV or
 * a table. All rows are added before the first write, which closes the sorter for reading. Each
 * writer gathers its text in a string that is emptied to the output a chunk at a time, so the
 * whole output is never held at once. The table form makes two passes, because the column widths
 * must be known before its first line is printed.
 */
#include "tools/vornadb/query_output.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows held in memory before they go to a temporary file.
constexpr size_t kOutputSortMemory = 1024 * 1024;
// Text gathered before it is written out.
constexpr size_t kOutputChunk = 256 * 1024;

// Called after every row, it writes only once a full chunk has gathered, so the buffer holds at
// most about a chunk and one row. The call with `last` set writes the remainder.
void flush_chunk(FILE* out, std::string* text, bool last) {
  if (last || text->size() >= kOutputChunk) {
    std::fwrite(text->data(), 1, text->size(), out);
    text->clear();
  }
}

}  // namespace

std::string table_cell(const Value& v, TextEncoding encoding) {
  if (v.kind == Value::kNull) return "-";
  if (v.kind == Value::kNumber) return std::to_string(v.number);
  return plain_text(v.text, encoding);
}

// The empty key list gives the sorter no column to order by. The name and column pointers are
// kept, not their characters, so the strings must outlive this object.
QueryRows::QueryRows(const char* name, std::vector<const char*> columns)
    : name_(name), columns_(std::move(columns)), rows_({}, kOutputSortMemory) {}

bool QueryRows::add(const std::vector<Value>& row) {
  packed_.clear();
  for (const Value& v : row) {
    if (v.kind == Value::kText) {
      packed_.add_text(v.text.data(), v.text.size());
    } else if (v.kind == Value::kNumber) {
      packed_.add_number(v.number);
    } else {
      packed_.add_null();
    }
  }
  // A failure sticks: later calls also return false and write() refuses, so an incomplete set of
  // rows is not printed even if a caller ignores this result.
  if (!rows_.add(packed_.data(), packed_.size())) failed_ = true;
  return !failed_;
}

bool QueryRows::write(FILE* out, const std::string& format, TextEncoding encoding,
                      const TableView* view) {
  if (failed_) return false;
  // The sorter is finished once only, so the same rows can be written again in another format.
  if (!finished_) {
    if (!rows_.finish()) return false;
    finished_ = true;
  }
  if (format == "json") return write_json(out, encoding);
  if (format == "csv") return write_csv(out, encoding);
  return write_table(out, encoding, view);
}

bool QueryRows::write_json(FILE* out, TextEncoding encoding) {
  std::string text = std::string("{\n  \"") + name_ + "\": [";
  size_t n = 0;
  const bool read = rows_.each([&](const char* packed, size_t size) {
    const std::vector<Value> row = unpack_values(packed, size);
    // The comma goes before each row but the first, so none trails the last. The count also tells
    // the closing text whether the list stayed empty, which gives [] on one line.
    text += n++ == 0 ? "\n    {" : ",\n    {";
    for (size_t c = 0; c < columns_.size() && c < row.size(); ++c) {
      const Value& v = row[c];
      text += std::string(c == 0 ? "\"" : ", \"") + columns_[c] + "\": ";
      text += v.kind == Value::kNull   ? "null"
              : v.kind == Value::kText ? json_string(v.text, encoding)
                                       : std::to_string(v.number);
    }
    text += "}";
    flush_chunk(out, &text, false);
    return true;
  });
  text += n == 0 ? "]\n}\n" : "\n  ]\n}\n";
  flush_chunk(out, &text, true);
  return read;
}

bool QueryRows::write_csv(FILE* out, TextEncoding encoding) {
  std::string text;
  for (size_t c = 0; c < columns_.size(); ++c) {
    text += std::string(c == 0 ? "" : ",") + columns_[c];
  }
  text += "\n";
  // The array's size is also the limit passed to unpack_cells; the two must change together.
  Cell cells[32];
  const bool read = rows_.each([&](const char* packed, size_t size) {
    const size_t n = unpack_cells(packed, size, cells, 32);
    // A null adds nothing between its commas: 7, null, 5 becomes 7,,5.
    for (size_t c = 0; c < n; ++c) {
      if (c != 0) text.push_back(',');
      if (cells[c].kind == Value::kText) {
        append_csv_field(&text, cells[c].text, cells[c].size, encoding);
      } else if (cells[c].kind == Value::kNumber) {
        text += std::to_string(cells[c].number);
      }
    }
    text.push_back('\n');
    flush_chunk(out, &text, false);
    return true;
  });
  flush_chunk(out, &text, true);
  return read;
}

bool QueryRows::write_table(FILE* out, TextEncoding encoding, const TableView* view) {
  if (rows_.size() == 0) return true;
  TableView plain;
  if (view == nullptr) {
    plain.columns = columns_;
    view = &plain;
  }
  const size_t count = view->columns.size();
  // False for a row shown by its heading alone.
  std::vector<Value> previous;
  bool has_previous = false;
  auto cells_of = [&](const char* packed, size_t size, std::vector<std::string>* cells,
                      std::string* heading, std::vector<bool>* numeric) {
    std::vector<Value> row = unpack_values(packed, size);
    cells->clear();
    heading->clear();
    if (view->show) {
      view->show(row, has_previous ? &previous : nullptr, cells, heading);
      // Moved only after the view has seen both rows, since `show` compares them.
      previous = std::move(row);
      has_previous = true;
    } else {
      for (const Value& v : row) {
        cells->push_back(table_cell(v, encoding));
        if (numeric != nullptr && v.kind == Value::kNumber) (*numeric)[cells->size() - 1] = true;
      }
    }
    if (cells->empty()) return false;
    // Padded with empty cells so that measuring and printing can index every column.
    cells->resize(count);
    return true;
  };
  std::vector<size_t> width;
  for (const char* c : view->columns) width.push_back(std::strlen(c));
  std::vector<bool> numeric = view->numeric;
  numeric.resize(count, false);
  std::vector<std::string> cells;
  std::string heading;
  bool read = rows_.each([&](const char* packed, size_t size) {
    // Without a `show`, one number anywhere in a column makes it right-aligned, which is settled
    // here before anything is printed.
    if (!cells_of(packed, size, &cells, &heading, view->show ? nullptr : &numeric)) return true;
    for (size_t c = 0; c < count; ++c) width[c] = std::max(width[c], utf8_length(cells[c]));
    return true;
  });
  if (!read) return false;
  std::string text;
  // The second pass must start without a previous row, as the first did, or the view could give
  // other headings and cells than those measured.
  has_previous = false;
  auto line = [&](const std::vector<std::string>& texts) {
    std::string l;
    for (size_t c = 0; c < count; ++c) {
      const std::string& cell = texts[c];
      // The min keeps the unsigned subtraction from wrapping. A width of 5 and a cell of 2
      // characters give 3 blanks.
      const std::string fill(width[c] - std::min(width[c], utf8_length(cell)), ' ');
      l += "  " + (numeric[c] ? fill + cell : cell + fill);
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    text += l + "\n";
  };
  bool headed = false;
  read = rows_.each([&](const char* packed, size_t size) {
    const bool shown = cells_of(packed, size, &cells, &heading, nullptr);
    if (!heading.empty()) {
      text += (headed ? "\n" : "") + heading + "\n";
      line(std::vector<std::string>(view->columns.begin(), view->columns.end()));
      headed = true;
    } else if (!headed) {
      // Without a heading on the first row, the table's name and row count stand in for it, once.
      text += std::string(name_) + " (" + std::to_string(rows_.size()) + ")\n";
      line(std::vector<std::string>(view->columns.begin(), view->columns.end()));
      headed = true;
    }
    if (shown) line(cells);
    flush_chunk(out, &text, false);
    return true;
  });
  flush_chunk(out, &text, true);
  return read;
}
