// The rows of vornadb export's four tables, decoded from the records'
// fields and packed (see row_sort.h), one builder per table.
//
// Columns (the meaning of each is in export's --help and the man page):
//   disks         disk, volume, category, size, files, date, value, source,
//                 serial
//   files         name, full_name, location, directory, disk, date, type, size
//   members       name, full_name, archive, archive_type, disk, date, type,
//                 size
//   descriptions  name, description, date, type, size, flags
// A value that cannot be decoded, and every "none", is a null cell.
#ifndef VORNA_TOOLS_VORNADB_EXPORT_ROWS_H_
#define VORNA_TOOLS_VORNADB_EXPORT_ROWS_H_

#include <cstdint>
#include <map>
#include <string>

#include "tools/vornadb/layouts.h"
#include "tools/vornadb/row_sort.h"

class ExportRows {
 public:
  // `raw`: names and locations as stored, with their padding blanks.
  explicit ExportRows(bool raw);

  // Each builds the row of one record from its fields (`f`, as db_read gives
  // them; a missing field is a null pointer) into `row`. disk() also learns
  // the disk's volume name, so that file() can give a file its disk: call it
  // for every disk record before the first file().
  void disk(char** f, PackedRow* row);
  void file(char** f, PackedRow* row);
  void member(char** f, PackedRow* row);
  void description(char** f, PackedRow* row);

 private:
  // A FileAttributes field decoded; `ok` false when it cannot be.
  struct Decoded {
    bool ok = false;
    Attributes a;
  };
  static Decoded decode(const char* text);
  void add_name(const char* stored, PackedRow* row) const;
  void add_full_name(const char* stored, const Decoded& d, PackedRow* row);
  void add_attributes(const Decoded& d, PackedRow* row) const;
  void add_date(int year, int month, int day, PackedRow* row) const;
  // The number of the first disk whose trimmed volume name is the `n`
  // bytes at `volume`; false when no disk has it.
  bool disk_of(const char* volume, size_t n, uint32_t* number);

  bool raw_;
  std::map<std::string, uint32_t> disk_by_volume_;
  // The last volume looked up and what it gave: the files of one directory
  // follow one another.
  std::string last_volume_;
  bool last_found_ = false;
  uint32_t last_number_ = 0;
  bool looked_up_ = false;
  // For each file-type code: its column text ("ZIP", or the number) and the
  // extension of the full name (empty for none).
  std::string type_text_[16];
  std::string extension_[16];
  std::string scratch_;
};

#endif  // VORNA_TOOLS_VORNADB_EXPORT_ROWS_H_
