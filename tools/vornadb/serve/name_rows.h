// Rows found by name for the search and file pages: the name search of
// vornadb find (name_search.h) over the files, the archive members and the
// descriptions, decoded as vornadb export decodes them (catalog_read.h gives
// the columns).
#ifndef VORNA_TOOLS_VORNADB_SERVE_NAME_ROWS_H_
#define VORNA_TOOLS_VORNADB_SERVE_NAME_ROWS_H_

#include <functional>
#include <string>
#include <vector>

#include "tools/vornadb/serve/catalog_read.h"

// The rows of one kind of record that a search found.
struct FoundRows {
  std::vector<Row> rows;  // at most `limit`, after `offset` skipped
  bool more = false;      // further rows match past these
};

struct NameFinds {
  FoundRows files, members, descriptions;
  bool stopped = false;  // the deadline ended the search early
};

// Keeps a row only when this is true of its full name (the known name).
using NameFilter = std::function<bool(const std::string& full_name)>;

// Searches the three databases for `patterns` (DOS wildcards, as vornadb
// find takes them), in the order of their name indexes, skipping the first
// `offset` matches of each and keeping the next `limit`. `keep`, when set,
// filters the matches before they are counted. False with `error` set when
// a database cannot be read.
bool find_by_name(CatalogSession& session, const std::vector<std::string>& patterns,
                  size_t offset, size_t limit, const NameFilter& keep, Deadline* deadline,
                  NameFinds* out, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_SERVE_NAME_ROWS_H_
