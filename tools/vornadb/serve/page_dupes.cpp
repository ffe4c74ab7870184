// Duplicate files (/dupes, /api/dupes): names found more than once, on
// several disks or in several directories, largest extra bytes first, from
// the query of vornadb dupes. by=size groups by name and size, members=1
// counts files inside archives too, min=N leaves out files under N bytes;
// paged by groups.
#include "tools/vornadb/query_dupes.h"

#include "tools/vornadb/cli.h"
#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"
#include "tools/vornadb/serve/row_html.h"

namespace {

// The copies of one group shown at most, and the groups of one answer, so
// that a name found on every disk still gives an answer of bounded size
// (the group's count of copies says how many it has).
constexpr size_t kGroupCopies = 50;
// Together with kGroupCopies this bounds an answer at 200 * 50 = 10000 copies.
constexpr size_t kMaxGroups = 200;

// One copy as a JSON object. Its keys are the same for every copy, and what does not apply is
// null: an archive member has an archive but no directory, a plain file the reverse, and a copy
// without a disk or attributes has null for the number and volume or for the size.
std::string json_copy(const DupeCopy& c) {
  return "{\"group\": " + std::to_string(c.group) + ", \"name\": " + json_cell(text_value(c.name)) +
         ", \"copies\": " + std::to_string(c.copies) +
         ", \"extra_bytes\": " + std::to_string(c.extra_bytes) + ", \"kind\": \"" +
         (c.member ? "member" : "file") +
         "\", \"disk\": " + (c.has_disk ? std::to_string(c.disk) : "null") +
         ", \"volume\": " + (c.has_disk ? json_cell(text_value(c.volume)) : "null") +
         ", \"directory\": " + (c.member ? "null" : json_cell(text_value(c.directory))) +
         ", \"archive\": " + (c.member ? json_cell(text_value(c.archive)) : "null") +
         ", \"date\": " + json_cell(date_cell(c.has_attributes, c.date)) +
         ", \"size\": " + (c.has_attributes ? std::to_string(c.size) : "null") + "}";
}

// One copy as a table row of eight cells. Only the first row of a group shows the name, the count
// of copies and the extra bytes; the rows after it leave those three cells empty, so that the
// group reads as one block.
std::string html_copy(const DupeCopy& c, bool first) {
  std::string s = "<tr" + std::string(first ? " class=\"group\"" : "") + "><td>";
  if (first) {
    s += "<a href=\"" + file_link(c.name) + "\">" + catalog_html(c.name) + "</a></td><td class=\"n\">" +
         grouped(c.copies) + "</td><td class=\"n\">" + grouped(c.extra_bytes);
  } else {
    // Both branches end inside the third cell, which the line after them closes; a change to one
    // must keep the other in step.
    s += "</td><td></td><td>";
  }
  s += "</td><td class=\"n\">";
  // A member's link passes no directory, since its place is given by the archive that holds it.
  s += c.has_disk ? "<a href=\"" + disk_link(c.disk, c.member ? "" : c.directory) + "\">" +
                        std::to_string(c.disk) + "</a>"
                  : "-";
  s += "</td><td>" + (c.has_disk ? catalog_html(c.volume) : "-") + "</td><td>" +
       (c.member ? "in " + catalog_html(c.archive) : catalog_html(c.directory)) + "</td><td>" +
       html_cell(date_cell(c.has_attributes, c.date)) + "</td><td class=\"n\">" +
       (c.has_attributes ? grouped(c.size) : "-") + "</td></tr>\n";
  return s;
}

}  // namespace

ServeResponse page_dupes(CatalogSession& session, const ServeRequest& request, bool json) {
  Paging paging;
  std::string error;
  // The JSON form uses kPageRows too, unlike the disks and search pages, because the limit here
  // counts groups and each may bring up to kGroupCopies rows.
  if (!read_paging(request, kPageRows, &paging, &error)) {
    return error_answer(400, "Bad request", error, json);
  }
  if (paging.limit > kMaxGroups) {
    return error_answer(400, "Bad request",
                        "limit must be a number from 1 to " + std::to_string(kMaxGroups), json);
  }
  DupesQuery query;
  const std::string by = request.param("by", "name");
  const std::string members = request.param("members", "0");
  // Remains 0 when `min` is absent or empty. cli_number is called only for a value that was given,
  // with the range 0 to 0x7FFFFFFF, so the later cast to uint64_t never meets a negative number.
  long min = 0;
  if ((by != "name" && by != "size") || (members != "0" && members != "1") ||
      (!request.param("min").empty() && !cli_number(request.param("min"), 0, 0x7FFFFFFF, &min))) {
    return error_answer(400, "Bad request",
                        "by must be name or size, members 0 or 1, min a number of bytes", json);
  }
  query.by_size = by == "size";
  query.members = members == "1";
  query.min_size = static_cast<uint64_t>(min);
  std::vector<DupeCopy> copies;
  uint64_t group_shown = 0;  // copies kept of the current group
  // `more` means the page filled up and a further group exists; `stopped` means the time ran out.
  // Each ends the query from inside the callback.
  bool more = false, stopped = false;
  Deadline deadline(kScanBudget);
  DiskList disks;
  DupesCounts counts;
  // Groups are handed out whole, one after another: the page keeps the
  // groups offset+1 .. offset+limit.
  const bool ok =
      disks.load(session.catalog().disk, &error) &&
      query_dupes(
          session.catalog(), disks, query,
          [&](const DupeCopy& c) {
            // Tested before the offset, because the groups skipped for a late page cost time as
            // well.
            if (deadline.passed()) {
              stopped = true;
              return false;
            }
            // With offset 50 and limit 50, groups 1 to 50 are passed over, 51 to 100 are kept, and
            // the first copy of group 101 sets `more` and ends the query.
            if (c.group <= paging.offset) return true;
            if (c.group > paging.offset + paging.limit) {
              more = true;
              return false;
            }
            // Counts within the current group and restarts at 1 when the group changes. Past the
            // cap nothing is pushed, but the last kept copy still belongs to this group, so the
            // count goes on rising and the rest of the group stays out.
            group_shown = !copies.empty() && copies.back().group == c.group ? group_shown + 1 : 1;
            if (group_shown <= kGroupCopies) copies.push_back(c);
            return true;
          },
          &counts, &error);
  if (!ok) return error_answer(500, "The catalog cannot be read", error, json);
  ServeResponse r;
  if (json) {
    r.content_type = "application/json";
    r.body = "{\"offset\": " + std::to_string(paging.offset) +
             ", \"limit\": " + std::to_string(paging.limit) +
             ", \"more\": " + (more ? "true" : "false") +
             ", \"stopped\": " + (stopped ? "true" : "false") + ", \"copies\": [";
    for (size_t i = 0; i < copies.size(); ++i) {
      r.body += (i > 0 ? ",\n  " : "\n  ") + json_copy(copies[i]);
    }
    r.body += "]}\n";
    return r;
  }
  // Each of the two links turns one choice round, the grouping or the archive members, and keeps
  // the other as it is.
  std::string body =
      "<p>Files of one name" + std::string(query.by_size ? " and size" : "") +
      " found more than once, the most bytes taken by the copies beyond one first" +
      (query.members ? ", files in archives included" : "") + ". <a href=\"" +
      query_link("/dupes", {{"by", query.by_size ? "" : "size"},
                            {"members", query.members ? "1" : ""}}) +
      "\">" + (query.by_size ? "By name alone" : "By name and size") + "</a>, <a href=\"" +
      query_link("/dupes", {{"by", query.by_size ? "size" : ""},
                            {"members", query.members ? "" : "1"}}) +
      "\">" + (query.members ? "without" : "with") + " files in archives</a>.</p>\n";
  if (stopped) {
    body += "<p class=\"note\">The search ran out of time; these are the groups found until "
            "then.</p>\n";
  }
  // Said only for the first page; an empty page at a later offset does not mean that there are no
  // duplicates.
  if (copies.empty() && paging.offset == 0) body += "<p>No file is found twice.</p>\n";
  if (!copies.empty()) {
    body += "<div class=\"wrap\"><table id=\"dupes\">\n<thead><tr><th>Name</th>"
            "<th class=\"n\">Copies</th><th class=\"n\">Extra bytes</th><th class=\"n\">Disk</th>"
            "<th>Volume</th><th>Where</th><th>Date</th><th class=\"n\">Size</th></tr></thead>\n"
            "<tbody>\n";
    for (size_t i = 0; i < copies.size(); ++i) {
      const DupeCopy& c = copies[i];
      // The copies of a group lie next to each other, so a change of group number from the row
      // before marks a group's first row.
      body += html_copy(c, i == 0 || copies[i - 1].group != c.group);
      const bool last = i + 1 == copies.size() || copies[i + 1].group != c.group;
      // The note follows the last row kept of a group: 73 copies give 50 rows and then "and 23
      // more copies".
      if (last && c.copies > kGroupCopies) {
        body += "<tr><td></td><td colspan=\"7\">and " + grouped(c.copies - kGroupCopies) +
                " more copies</td></tr>\n";
      }
    }
    body += "</tbody></table></div>\n";
  }
  std::map<std::string, std::string> params{{"by", query.by_size ? "size" : ""},
                                            {"members", query.members ? "1" : ""},
                                            {"min", min > 0 ? std::to_string(min) : ""}};
  if (paging.limit != kPageRows) params["limit"] = std::to_string(paging.limit);
  // The number of groups is not known, as the query ends once the page is full, so the pager gets
  // 0 as the total and relies on `more`.
  if (more || paging.offset > 0) body += pager_html("/dupes", params, paging, 0, more);
  r.body = html_page("Duplicate files", "", body);
  return r;
}
