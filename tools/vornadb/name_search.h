// Searching a Vorna database for records by name pattern (DOS wildcards,
// see wildcard.h) through its name index.
//
// A name is matched as the user knows it: the converters store a name whose
// extension is a known file type without that extension and keep the type
// in the attributes, so PHOTO with type ZIP is known as PHOTO.ZIP, and a
// name whose extension was kept (TOOLS.BAS, type none) as it is stored.
//
// The name index orders its keys by the name with a to z folded to A to Z,
// so the entries whose names begin with one text form one run. A pattern
// with a literal prefix is answered by positioning the index at that text
// (a find with the prefix as the only, partial, key value lands on the
// first key that begins with it) and reading entries until the first whose
// name does not begin with it. Only the part of the prefix before its first
// dot is used: a stored name lost its extension to the type, so only that
// part is sure to begin it. A pattern that begins with a wildcard reads the
// whole index, or the data file in file order (see search_names). When the database's name index is missing or is not keyed on
// the name field first, another of its indexes is read whole instead.
#ifndef VORNA_TOOLS_VORNADB_NAME_SEARCH_H_
#define VORNA_TOOLS_VORNADB_NAME_SEARCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/db/engine.h"

struct NameSource {
  Database* db = nullptr;
  const char* label = "";           // for messages: "catalog", "archive-member", ...
  IndexView* name_index = nullptr;  // keyed on the name field first, or null
  IndexView* any_order = nullptr;   // another keyed index, when name_index is null
  int16_t name_field = 0;           // 0-based field numbers
  int16_t attributes_field = 0;
  // The host path of the data file, or empty: a search that reads the whole
  // index reads the data file in file order instead (ordered_scan.h).
  std::string data_path;
};

// Fills `out` for `db`: its index `index_name` when that exists and its first
// key field is the dictionary field `name_field`, else another keyed index.
// False with `error` set when `db` has no keyed index at all.
bool name_source(Database* db, const char* label, const char* index_name, int16_t name_field,
                 int16_t attributes_field, NameSource* out, std::string* error);

// The stored name followed by "." and the type name when the attributes
// carry a file type; the stored name alone otherwise (also when the
// attributes cannot be decoded).
std::string known_name(const char* stored, const char* attributes);

// The text the name index is positioned at for `pattern`: its literal
// prefix up to its first dot ("" for a pattern beginning with a wildcard).
std::string index_prefix(const std::string& pattern);

struct SearchCounts {
  int64_t entries = 0;  // index entries (or file-order records) read
  int64_t runs = 0;     // positionings of the index
};

// Called with the fields of each matching record; false stops the search.
using NameTake = std::function<bool(char** fields)>;

// Hands every record whose known name matches one of `patterns` to `take`,
// each record once, in the order of the name index (of the other index
// without one). A search that would read the whole index (a pattern that
// begins with a wildcard, or no name index) reads `source.data_path` in file
// order when it can and sorts the matches into that order, handing out the
// same records in the same order. False with `error` set when the database
// cannot be read.
bool search_names(const NameSource& source, const std::vector<std::string>& patterns,
                  const NameTake& take, SearchCounts* counts, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_NAME_SEARCH_H_
