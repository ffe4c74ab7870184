// One disk's tree (/disk/N, /api/disk/N): its directories, the files in
// each and the members of each archive under the archive, with totals, from
// the tree query of vornadb tree. `dir` shows one directory and what is
// below it; the rows are paged.
#include "tools/vornadb/query_tree.h"

#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"
#include "tools/vornadb/serve/row_html.h"

namespace {

// HTML of the tree rows of one page as nested lists: a directory holds the
// list of its files and subdirectories, an archive the list of its members.
class TreeHtml {
 public:
  // The tree's rows must be added in the order the query gives them: a file before its members, a
  // directory before what it holds. Call finish() once, after the last row, since it closes the
  // open lists.
  explicit TreeHtml(uint32_t disk) : disk_(disk) {}

  // Appends the HTML of one row. The item of a directory or file is left unclosed so that later
  // rows can be nested in it, and the next file or directory row closes what has ended. Disk rows
  // add nothing.
  void add(const TreeRow& r) {
    switch (r.kind) {
      case TreeRow::kDisk:
        return;
      case TreeRow::kDirectory:
        // A new directory ends every open one at its own depth or deeper. With depths 0, 1, 2
        // open, a row of depth 1 closes 2 and 1 and is nested in 0, leaving 0, 1 open.
        close_file();
        while (!open_.empty() && open_.back() >= r.depth) close_directory();
        out_ += "<li class=\"dir\"><a href=\"" + disk_link(disk_, r.directory) + "\">" +
                catalog_html(r.name) + "</a> <small>" + counted(r.files, "file") + ", " +
                human_bytes(r.bytes) + "</small><ul>\n";
        open_.push_back(r.depth);
        return;
      case TreeRow::kFile:
        close_file();
        continued(r);
        out_ += "<li class=\"file\">" + entry(r);
        file_open_ = true;
        return;
      case TreeRow::kMember:
        // A member without a directory has no place in the tree. It is collected apart and leaves
        // the open lists as they are, so it may come between other rows.
        if (r.directory.empty()) {
          orphans_ += "<li class=\"member\">" + entry(r) + " <small>in " +
                      catalog_html(r.archive) + "</small></li>\n";
          return;
        }
        // No file item is open when the page starts between an archive and its members. The
        // archive's name is then written without a link or attributes, to give the members a
        // parent.
        if (!file_open_) {
          continued(r);
          out_ += "<li class=\"file\">" + catalog_html(r.archive);
          file_open_ = true;
        }
        // The nested list is started by the first member only, so a file without members gets no
        // empty list.
        if (!members_open_) out_ += "<ul>\n";
        members_open_ = true;
        out_ += "<li class=\"member\">" + entry(r) + "</li>\n";
        return;
    }
  }

  // Closes whatever the last row left open, the file before its directories, so that the markup
  // balances even when the page ends in the middle of an archive.
  std::string finish() {
    close_file();
    while (!open_.empty()) close_directory();
    std::string html = "<div class=\"tree\"><ul>\n" + out_ + "</ul></div>\n";
    if (!orphans_.empty()) {
      html += "<h2>Members of archives not on this disk</h2>\n<div class=\"tree\"><ul>\n" +
              orphans_ + "</ul></div>\n";
    }
    return html;
  }

 private:
  // Name, link and attributes of a file or member, without the surrounding list item. Date and
  // size are left out altogether when the row has no attributes.
  static std::string entry(const TreeRow& r) {
    std::string s = "<a href=\"" + file_link(r.name) + "\">" + catalog_html(r.name) + "</a>";
    if (r.has_attributes) {
      s += " <small>" + html_cell(date_cell(true, r.date)) + ", " + grouped(r.size) + " bytes</small>";
    }
    return s;
  }

  // A page that begins inside a directory names it first.
  void continued(const TreeRow& r) {
    // Only the first rows of a page can need this heading. An open directory already names the
    // place, and once a directory has been closed or a heading written, started_ prevents another.
    if (!open_.empty() || started_) return;
    started_ = true;
    out_ += "<li class=\"dir\"><a href=\"" + disk_link(disk_, r.directory) + "\">" +
            catalog_html(r.directory.empty() ? std::string("\\") : r.directory) +
            "</a> <small>(continued)</small><ul>\n";
    open_.push_back(r.depth);
  }

  // Does nothing when no file is open, so callers need not check. The member list is inside the
  // file's item and has to be closed first.
  void close_file() {
    if (members_open_) out_ += "</ul>";
    if (file_open_) out_ += "</li>\n";
    members_open_ = file_open_ = false;
  }

  // Requires an open directory, as pop_back on an empty vector is undefined; both callers test
  // open_ first.
  void close_directory() {
    out_ += "</ul></li>\n";
    open_.pop_back();
    started_ = true;
  }

  uint32_t disk_;
  // out_ is the tree so far, with its lists possibly open; orphans_ holds complete items that
  // finish() puts under a heading of their own.
  std::string out_, orphans_;
  // Strictly ascending, since add() removes depths equal or greater before it pushes one.
  std::vector<int> open_;  // depths of the directories whose lists are open
  bool file_open_ = false, members_open_ = false, started_ = false;
};

// The switch has no default, so a compiler can warn when a kind is added to TreeRow without a name
// here.
const char* kind_name(TreeRow::Kind k) {
  switch (k) {
    case TreeRow::kDisk: return "disk";
    case TreeRow::kDirectory: return "directory";
    case TreeRow::kFile: return "file";
    case TreeRow::kMember: return "member";
  }
  return "";
}

// One row as a JSON object whose keys depend on its kind: files and members carry date, type and
// size, the others the totals of files and bytes. Only members name an archive.
std::string json_tree_row(const TreeRow& r) {
  std::string s = std::string("{\"kind\": \"") + kind_name(r.kind) +
                  "\", \"directory\": " + json_cell(text_value(r.directory)) +
                  ", \"depth\": " + std::to_string(r.depth) +
                  ", \"name\": " + json_cell(text_value(r.name));
  if (r.kind == TreeRow::kMember) s += ", \"archive\": " + json_cell(text_value(r.archive));
  if (r.kind == TreeRow::kFile || r.kind == TreeRow::kMember) {
    // Missing attributes give null rather than an empty string or 0, so a client can tell an
    // unknown size from an empty file.
    s += ", \"date\": " + json_cell(date_cell(r.has_attributes, r.date)) +
         ", \"type\": " + (r.has_attributes && !r.type.empty() ? json_cell(text_value(r.type))
                                                                : "null") +
         ", \"size\": " + (r.has_attributes ? std::to_string(r.size) : "null");
  } else {
    s += ", \"files\": " + std::to_string(r.files) + ", \"bytes\": " + std::to_string(r.bytes);
  }
  return s + "}";
}

}  // namespace

// Checks the request first, then scans the tree once, keeping only the rows of the page asked for,
// and writes them as JSON or HTML. Parameters arrive in the catalog's encoding, as serve_handle
// has converted them.
ServeResponse page_disk_tree(CatalogSession& session, const ServeRequest& request, uint32_t disk,
                             bool json) {
  Paging paging;
  std::string error;
  if (!read_paging(request, json ? kApiRows : kTreeRows, &paging, &error)) {
    return error_answer(400, "Bad request", error, json);
  }
  const Row* disk_row = session.disk(disk);
  if (disk_row == nullptr) return error_answer(404, "Not found", "There is no such disk.", json);
  const std::string dir = request.param("dir");
  if (dir.size() > kMaxQuery) return error_answer(400, "Bad request", "dir is too long", json);
  DiskList disks;
  TreeQuery query;
  // The query selects by volume name, not by disk number, which is why the callback compares
  // r.disk as well.
  query.volumes = {cell_text(*disk_row, col::kDiskVolume)};
  // The tree query compares the path as typed, in UTF-8 from code page 437.
  query.path = link_text(dir);
  TreeRow totals;
  bool has_totals = false;
  std::vector<TreeRow> rows;
  size_t seen = 0;
  bool more = false;
  Deadline deadline(kScanBudget);
  bool stopped = false;
  size_t matched = 0;
  // When the load fails the query is not run, and error holds the reason of the step that failed.
  const bool ok =
      disks.load(session.catalog().disk, &error) &&
      query_tree(
          session.catalog(), disks, query,
          [&](const TreeRow& r) {
            // Another disk of the same volume name has its own page.
            if (r.disk != disk) return true;
            if (deadline.passed()) {
              stopped = true;
              return false;
            }
            // The disk row supplies the totals and is not counted in seen, so offset and limit
            // apply to directories, files and members only.
            if (r.kind == TreeRow::kDisk) {
              totals = r;
              has_totals = true;
              return true;
            }
            // With offset 1000 and limit 1000, rows 1 to 1000 are skipped and 1001 to 2000 kept;
            // row 2001 only proves that there is a next page, and ends the scan.
            if (seen++ < paging.offset) return true;
            if (rows.size() >= paging.limit) {
              more = true;
              return false;
            }
            rows.push_back(r);
            return true;
          },
          &matched, &error);
  if (!ok) return error_answer(500, "The catalog cannot be read", error, json);
  const std::string volume = cell_text(*disk_row, col::kDiskVolume);
  ServeResponse r;
  if (json) {
    r.content_type = "application/json";
    r.body = "{\"disk\": " + std::to_string(disk) +
             ", \"volume\": " + json_cell((*disk_row)[col::kDiskVolume]) +
             ", \"files\": " + std::to_string(totals.files) +
             ", \"bytes\": " + std::to_string(totals.bytes) +
             ", \"offset\": " + std::to_string(paging.offset) +
             ", \"limit\": " + std::to_string(paging.limit) +
             ", \"more\": " + (more ? "true" : "false") +
             ", \"stopped\": " + (stopped ? "true" : "false") + ", \"rows\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
      r.body += (i > 0 ? ",\n  " : "\n  ") + json_tree_row(rows[i]);
    }
    r.body += "]}\n";
    return r;
  }
  // The totals stay at 0 here when no disk row came.
  std::string body = "<p>Disk " + std::to_string(disk) + ", " + html_cell((*disk_row)[col::kDiskDate]) +
                     ", " + html_cell((*disk_row)[col::kDiskSource]) + ": " +
                     counted(has_totals ? totals.files : 0, "file") + ", " +
                     human_bytes(has_totals ? totals.bytes : 0) + ".";
  // A path that comes to the root selects the whole disk, so it gets no note about a restriction.
  if (!dir.empty() && tree_path(link_text(dir)) != "\\") {
    body += " Only <b>" + catalog_html(dir) + "</b> and below; <a href=\"" +
            disk_link(disk, "") + "\">the whole disk</a>.";
  }
  body += "</p>\n";
  if (stopped) body += "<p class=\"note\">The tree ran out of time; this is part of it.</p>\n";
  // An empty page at a later offset only means that the list ended earlier, so nothing is said
  // about the disk then.
  if (rows.empty() && paging.offset == 0) {
    body += "<p>Nothing on this disk" + std::string(dir.empty() ? "" : " in that directory") +
            ".</p>\n";
  }
  TreeHtml tree(disk);
  for (const TreeRow& row : rows) tree.add(row);
  body += tree.finish();
  // The pager's links must repeat dir, or the next page would come from another list. The limit is
  // added only where it differs from the default that read_paging would fill in.
  std::map<std::string, std::string> params{{"dir", link_text(dir)}};
  if (paging.limit != kTreeRows) params["limit"] = std::to_string(paging.limit);
  // The total of 0 tells pager_html that the rows were not counted, so it shows links without a
  // range.
  if (more || paging.offset > 0) {
    body += pager_html("/disk/" + std::to_string(disk), params, paging, 0, more);
  }
  r.body = html_page(catalog_utf8(volume) + " (disk " + std::to_string(disk) + ")", "", body);
  return r;
}
