// Opening a whole Vorna catalog and reading its records, for the commands
// that answer questions about it (find, stats; export does the same).
#ifndef VORNA_TOOLS_VORNADB_CATALOG_ACCESS_H_
#define VORNA_TOOLS_VORNADB_CATALOG_ACCESS_H_

#include <functional>
#include <string>
#include <vector>

#include "engine/db/engine.h"

struct VornaCatalog {
  Database* disk = nullptr;
  Database* catalog = nullptr;
  Database* member = nullptr;
  Database* description = nullptr;
  // The host files of the data files of the catalog, archive-member and
  // description databases, for reads in file order (data_scan.h); empty
  // when one cannot be named.
  std::string catalog_data;
  std::string member_data;
  std::string description_data;
};

// Reads DIR/vorna.cfg, makes DIR the working directory (where the converters
// run, so relative database paths mean what they mean to them), sets the
// engine up for the largest index page of the four databases and opens
// them. False with `error` set, and nothing left open, when vorna.cfg cannot
// be read, a database cannot be opened or its index file cannot be used.
bool open_vorna_catalog(const std::string& dir, VornaCatalog* out, std::string* error);

// A named index of `db` that must exist; null with `error` set otherwise.
IndexView* require_index(Database* db, const char* db_label, const char* name, std::string* error);

// True when `db` has exactly `count` fields; otherwise false with `error`.
bool require_field_count(Database* db, const char* db_label, int16_t count, std::string* error);

// One record read into storage the caller keeps between reads.
struct RecordBuffer {
  std::vector<char> bytes;
  std::vector<char*> fields;  // field count + 1 entries, the last null
};

// Reads the record under the view's cursor into `record`. False with
// `error` set (naming the database by `db_label`) when it cannot be read.
bool read_current_record(Database* db, IndexView* view, const char* db_label, RecordBuffer* record,
                         std::string* error);

// Positions `view` at the first key of its index that is not below the key
// built from `values` (a partial key: fewer values than key fields; none at
// all for the first key of the index) and hands the fields of that record
// and of every following record of the index to `take`, until `take` returns
// false or the index ends. A key longer than any stored key reads nothing.
// False with `error` set when the database cannot be read.
bool read_index_from(Database* db, IndexView* view, const char* db_label, KeyValues values,
                     const std::function<bool(char**)>& take, std::string* error);

// The whole index of `view`, in its order.
bool read_whole_index(Database* db, IndexView* view, const char* db_label,
                      const std::function<bool(char**)>& take, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_CATALOG_ACCESS_H_
