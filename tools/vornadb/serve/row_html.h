// Tables of found rows (name_rows.h) as HTML and JSON, shared by the pages
// that list files, archive members and descriptions.
#ifndef VORNA_TOOLS_VORNADB_SERVE_ROW_HTML_H_
#define VORNA_TOOLS_VORNADB_SERVE_ROW_HTML_H_

#include <string>

#include "tools/vornadb/serve/name_rows.h"

enum class RowKind { kFile, kMember, kDescription };

// A section headed `title` with a table of the rows (nothing when there are
// none): names link to their file page, disks to the disk's tree (at the
// file's directory).
std::string html_rows(const char* title, const FoundRows& rows, RowKind kind);

// A JSON array of the rows, each an object of the columns export gives.
std::string json_rows(const FoundRows& rows, RowKind kind);

// The link to the file page of `full_name` (escaped for an attribute).
std::string file_link(const std::string& full_name);
// The link to disk `number`'s tree, at `directory` when not empty.
std::string disk_link(uint64_t number, const std::string& directory);

#endif  // VORNA_TOOLS_VORNADB_SERVE_ROW_HTML_H_
