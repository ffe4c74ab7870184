/*
 * Writes catalog rows as an HTML table or a JSON object, and builds the links to the file and disk
 * pages used throughout the server. The kind of row selects the headings, the columns read and the
 * JSON keys, so it must match the rows passed in. HTML shows a choice of columns by name, while
 * JSON gives the columns in the order they are stored.
 */
#include "tools/vornadb/serve/row_html.h"

#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"

namespace {

// The keys are matched to the cells by position alone, so the order here has to be that of the
// columns in the row, and the number of names that of count in json_rows.
const char* const kFileColumns[] = {"name", "full_name", "location", "directory",
                                    "disk", "date",      "type",     "size"};
const char* const kMemberColumns[] = {"name", "full_name", "archive", "archive_type",
                                      "disk", "date",      "type",    "size"};
const char* const kDescriptionColumns[] = {"name", "description", "date",
                                           "type", "size",        "flags"};

std::string name_cell(const Row& row, size_t column) {
  const std::string& name = cell_text(row, column);
  // A cell without text gets a dash and no link, since there is no name to look up.
  if (row[column].kind != Value::kText) return "-";
  return "<a href=\"" + file_link(name) + "\">" + catalog_html(name) + "</a>";
}

// The disk number, linked to its tree (at `directory` when given).
std::string disk_cell(const Row& row, size_t column, const std::string& directory) {
  if (!cell_is_number(row, column)) return "-";
  const uint64_t n = cell_number(row, column);
  return "<a href=\"" + disk_link(n, directory) + "\">" + std::to_string(n) + "</a>";
}

}  // namespace

// The name goes into the link as UTF-8, and serve_handle turns it back into catalog text when the
// link is followed.
std::string file_link(const std::string& full_name) {
  return query_link("/file", {{"name", link_text(full_name)}});
}

// An empty directory stands for the whole disk, as page_disk_tree treats an empty dir that way.
std::string disk_link(uint64_t number, const std::string& directory) {
  return query_link("/disk/" + std::to_string(number), {{"dir", link_text(directory)}});
}

std::string html_rows(const char* title, const FoundRows& rows, RowKind kind) {
  // No rows give no heading either, so a caller can join the tables of several kinds without
  // testing each one.
  if (rows.rows.empty()) return "";
  std::string out = "<h2>" + html_escape(title) + "</h2>\n<div class=\"wrap\"><table>\n<thead>";
  // Each heading must have as many columns as the row of the same kind below: five for files and
  // members, four for descriptions.
  switch (kind) {
    case RowKind::kFile:
      out += "<tr><th>Name</th><th>Location</th><th class=\"n\">Disk</th><th>Date</th>"
             "<th class=\"n\">Size</th></tr>";
      break;
    case RowKind::kMember:
      out += "<tr><th>Name</th><th>Archive</th><th class=\"n\">Disk</th><th>Date</th>"
             "<th class=\"n\">Size</th></tr>";
      break;
    case RowKind::kDescription:
      out += "<tr><th>Name</th><th>Description</th><th>Date</th><th class=\"n\">Size</th></tr>";
      break;
  }
  out += "</thead>\n<tbody>\n";
  for (const Row& r : rows.rows) {
    switch (kind) {
      case RowKind::kFile:
        // The disk is linked at the file's own directory, which is not a column of the table
        // itself.
        out += "<tr><td>" + name_cell(r, col::kFullName) + "</td><td>" +
               html_cell(r[col::kFileLocation]) + "</td><td class=\"n\">" +
               disk_cell(r, col::kFileDisk, cell_text(r, col::kFileDirectory)) + "</td><td class=\"date\">" +
               html_cell(r[col::kFileDate]) + "</td><td class=\"n\">" +
               html_cell(r[col::kFileSize]) + "</td></tr>\n";
        break;
      case RowKind::kMember:
        // Members link to the whole tree of their disk, as no directory is passed.
        out += "<tr><td>" + name_cell(r, col::kFullName) + "</td><td>" +
               html_cell(r[col::kMemberArchive]) + "</td><td class=\"n\">" +
               disk_cell(r, col::kMemberDisk, "") + "</td><td class=\"date\">" +
               html_cell(r[col::kMemberDate]) + "</td><td class=\"n\">" +
               html_cell(r[col::kMemberSize]) + "</td></tr>\n";
        break;
      case RowKind::kDescription:
        out += "<tr><td>" + name_cell(r, col::kDescName) + "</td><td class=\"desc\">" +
               html_cell(r[col::kDescText]) + "</td><td class=\"date\">" + html_cell(r[col::kDescDate]) +
               "</td><td class=\"n\">" + html_cell(r[col::kDescSize]) + "</td></tr>\n";
        break;
    }
  }
  out += "</tbody></table></div>\n";
  if (rows.more) out += "<p>More on the next page.</p>\n";
  return out;
}

// The result is an object without a final line break, so it can be placed inside a larger answer.
std::string json_rows(const FoundRows& rows, RowKind kind) {
  const char* const* names = kind == RowKind::kFile     ? kFileColumns
                             : kind == RowKind::kMember ? kMemberColumns
                                                        : kDescriptionColumns;
  const size_t count = kind == RowKind::kDescription ? 6 : 8;
  std::string out = "{\"more\": " + std::string(rows.more ? "true" : "false") + ", \"rows\": [";
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    out += i > 0 ? ",\n  {" : "\n  {";
    const Row& r = rows.rows[i];
    // Stops at the shorter of names and cells: a row with fewer cells loses its last keys instead
    // of being read past its end, and surplus cells are not written.
    for (size_t c = 0; c < count && c < r.size(); ++c) {
      out += std::string(c > 0 ? ", \"" : "\"") + names[c] + "\": " + json_cell(r[c]);
    }
    out += "}";
  }
  out += "]}";
  return out;
}
