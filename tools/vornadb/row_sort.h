// Rows of decoded values, packed into bytes and sorted in bounded memory for
// vornadb export.
//
// A packed row is its cells one after another, each a kind byte
// (Value::Kind), then for a text its length (u32) and bytes, for a number
// its value (u64), for null nothing; integers in the host's byte order (the
// bytes live only as long as the process). PackedRow builds one,
// unpack_cells reads one back.
//
// A RowSorter takes packed rows one at a time and gives them back in the
// order of its sort columns, stable (rows that compare equal keep the order
// they came in), however many there are: once the rows held in memory pass
// the sorter's budget they are sorted and appended to an anonymous temporary
// file as one run; at most kMergeWays runs are merged at once, so that a
// long input is first merged into longer runs. Rows that already come in
// order are neither sorted nor merged: the runs are then read back one after
// another. Each row is kept with its sort key, the sort columns' values in a
// form whose byte order is the sorter's order, so that rows are compared by
// one memcmp. The memory used is the budget plus one read buffer per merged
// run (at most kMergeWays of them), whatever the number of rows.
#ifndef VORNA_TOOLS_VORNADB_ROW_SORT_H_
#define VORNA_TOOLS_VORNADB_ROW_SORT_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/vornadb/value.h"

// An anonymous temporary file (read and write, gone when closed) in the
// directory TMPDIR names, /tmp when it is not set, so that a catalog on a
// read-only disk can be sorted. Null when none can be made.
std::FILE* open_temporary_file();

// One cell of a packed row; `text` points into the row.
struct Cell {
  Value::Kind kind = Value::kNull;
  const char* text = nullptr;
  uint32_t size = 0;
  uint64_t number = 0;
};

class PackedRow {
 public:
  void clear() { size_ = 0; }
  void add_null() { room(1)[0] = static_cast<char>(Value::kNull); }
  void add_text(const char* text, size_t size);
  // A text cell, or null for a null pointer.
  void add_text(const char* text);
  void add_number(uint64_t number);
  // Cells packed by another PackedRow (`size` bytes), appended as they are.
  void add_bytes(const char* cells, size_t size) {
    if (size != 0) std::memcpy(room(size), cells, size);
  }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  // Makes room for `n` more bytes and counts them; where they go.
  char* room(size_t n) {
    if (bytes_.size() < size_ + n) bytes_.resize(2 * (size_ + n));
    char* p = bytes_.data() + size_;
    size_ += n;
    return p;
  }

  std::vector<char> bytes_;
  size_t size_ = 0;
};

// Reads up to `max` cells of the packed row `row` (`size` bytes) into
// `cells`; the number read, which is less than `max` only at the row's end.
// Requires: the row was built by PackedRow.
size_t unpack_cells(const char* row, size_t size, Cell* cells, size_t max);
// The cells of a packed row as values.
std::vector<Value> unpack_values(const char* row, size_t size);

// Rows as the RowSorter hands them out: the packed bytes, valid until the
// next row is handed out.
using RowTake = std::function<bool(const char* row, size_t size)>;

class RowSorter {
 public:
  // Runs merged at once.
  static constexpr size_t kMergeWays = 64;

  // Sorted by the cells `columns` in turn (null after numbers after texts;
  // numbers by value, texts byte by byte, a prefix first), or kept in the
  // order the rows come in when `columns` is empty. `memory` is the budget
  // in bytes for the rows held in memory.
  RowSorter(std::vector<size_t> columns, size_t memory);
  ~RowSorter();
  RowSorter(const RowSorter&) = delete;
  RowSorter& operator=(const RowSorter&) = delete;

  // Takes a row (copied). False when a run could not be written (the sorter
  // is then unusable).
  bool add(const char* row, size_t size);
  // Ends the input: the rows still in memory become the last run, kept in
  // memory only when they are few, and runs are merged until at most
  // kMergeWays remain. False when a run could not be written or read.
  bool finish();
  // Hands the rows, in order, to `take` until it returns false or the rows
  // are used up; may be called again for another pass. False when a run
  // could not be read back. Requires: finish() was called.
  bool each(const RowTake& take);
  // The number of rows added.
  size_t size() const { return count_; }

 private:
  struct Run {
    int64_t start = 0;
    int64_t end = 0;
  };
  // A row held in memory: the first 8 bytes of its key (big-endian, zero
  // padded) and where its frame starts in `held_`.
  struct Held {
    uint64_t prefix;
    uint32_t at;
  };
  void append_key(const char* row, size_t size);
  bool held_less(const Held& a, const Held& b) const;
  // Writes the held rows as a run; unless `last`, may keep the last few.
  bool spill(bool last);
  bool write_file(const char* bytes, size_t n);
  // Merges `runs` and hands out their rows, or with `frames` their whole
  // frames.
  bool merge(const std::vector<Run>& runs, const RowTake& take, bool frames) const;
  bool merge_into_file(size_t first, size_t count);

  std::vector<size_t> columns_;
  size_t last_column_ = 0;  // highest of `columns_`, plus one
  size_t memory_;
  size_t count_ = 0;
  // Rows held, each framed as its key's size (u32), its size (u32), the key
  // and the row, in the order they came; `held_at_` says where.
  std::string held_;
  std::vector<Held> held_at_;
  bool held_in_order_ = true;  // the held rows came in order
  bool all_in_order_ = true;   // every row came in order
  std::string last_key_;       // key of the last row of the last run written
  std::FILE* file_ = nullptr;
  int64_t file_end_ = 0;
  std::vector<Run> runs_;
};

#endif  // VORNA_TOOLS_VORNADB_ROW_SORT_H_
