// The disks page (/) and /api/disks: every disk of the catalog, sortable by
// number, name (volume), files and bytes, paged.
#include <algorithm>

#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"
#include "tools/vornadb/wildcard.h"

namespace {

// Ties a value of the `sort` parameter to the column of a disk's row that it orders by.
struct SortKey {
  const char* name;
  size_t column;
};
// The table heads in page_disks and its error text spell these names out again, so a new key has
// to be added there as well.
const SortKey kSortKeys[] = {{"number", col::kDiskNumber},
                             {"name", col::kDiskVolume},
                             {"files", col::kDiskFiles},
                             {"bytes", col::kDiskSize}};

// Null cells last whatever the order; texts letter case folded, as the
// catalog's indexes order names.
bool cell_less(const Value& a, const Value& b) {
  // Settling different kinds here means that the lines below compare two numbers or two texts,
  // never one with the other.
  if (a.kind != b.kind) return a.kind > b.kind;  // kNumber, kText before kNull
  if (a.kind == Value::kNumber) return a.number < b.number;
  return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                      [](char x, char y) {
                                        // Without the casts, bytes from 0x80 up would be negative
                                        // where char is signed and would sort before the ASCII
                                        // letters.
                                        return static_cast<unsigned char>(wildcard_fold(x)) <
                                               static_cast<unsigned char>(wildcard_fold(y));
                                      });
}

// Builds one sortable table head. While the page is sorted by bytes ascending, the Bytes link asks
// for order=desc; once it is descending, the link carries the sort key alone, which means
// ascending again. The other heads start ascending.
std::string header_link(const char* label, const char* key, const std::string& sort,
                        bool descending, bool numeric) {
  const bool current = sort == key;
  // A second click on the column sorting it turns the order round.
  std::map<std::string, std::string> params{{"sort", key}};
  // Ascending is expressed by leaving `order` out, because page_disks takes asc when the parameter
  // is missing.
  if (current && !descending) params["order"] = "desc";
  std::string arrow = current ? (descending ? " &darr;" : " &uarr;") : "";
  return std::string("<th") + (numeric ? " class=\"n\"" : "") +
         (current ? std::string(" aria-sort=\"") + (descending ? "descending" : "ascending") + "\""
                  : "") +
         "><a href=\"" + query_link("/", params) + "\">" + label + "</a>" + arrow + "</th>";
}

}  // namespace

ServeResponse page_disks(CatalogSession& session, const ServeRequest& request, bool json) {
  Paging paging;
  std::string error;
  if (!read_paging(request, json ? kApiRows : kPageRows, &paging, &error)) {
    return error_answer(400, "Bad request", error, json);
  }
  // The fallback applies only when the parameter is absent. One present with an empty value
  // matches no key below and is answered with 400.
  const std::string sort = request.param("sort", "number");
  // Stays null when no key has the requested name, which is how an unknown sort is noticed below.
  const SortKey* key = nullptr;
  for (const SortKey& k : kSortKeys) {
    if (sort == k.name) key = &k;
  }
  const std::string order = request.param("order", "asc");
  if (key == nullptr || (order != "asc" && order != "desc")) {
    return error_answer(400, "Bad request",
                        "sort must be number, name, files or bytes, and order asc or desc", json);
  }
  const bool descending = order == "desc";
  // Positions into the session's disks, sorted; ties by disk-number order.
  const std::vector<Row>& disks = session.disks();
  // Sorting positions instead of rows leaves the session's own list in its order and moves no rows
  // about.
  std::vector<size_t> order_of(disks.size());
  for (size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
  std::stable_sort(order_of.begin(), order_of.end(), [&](size_t a, size_t b) {
    const Value& x = disks[a][key->column];
    const Value& y = disks[b][key->column];
    // The arguments are swapped only for cells of one kind. Cells of different kinds keep the
    // ascending rule, so 5, null, 9 comes out descending as 9, 5, null.
    if (descending && x.kind == y.kind) return cell_less(y, x);
    return cell_less(x, y);
  });
  // Clamping makes an offset past the end an empty page: with 30 disks, offset 100 gives first =
  // last = 30, while offset 20 with limit 50 gives rows 20 to 29.
  const size_t first = std::min(paging.offset, disks.size());
  const size_t last = std::min(disks.size(), first + paging.limit);

  ServeResponse r;
  if (json) {
    // Names go with cells by position, kNames[c] with d[c], so their order must stay that of the
    // first eight columns of a disk's row.
    static const char* const kNames[] = {"disk", "volume", "category", "size",
                                         "files", "date", "value", "source"};
    r.content_type = "application/json";
    r.body = "{\"total\": " + std::to_string(disks.size()) +
             ", \"offset\": " + std::to_string(paging.offset) +
             ", \"limit\": " + std::to_string(paging.limit) + ", \"disks\": [";
    for (size_t i = first; i < last; ++i) {
      const Row& d = disks[order_of[i]];
      r.body += i > first ? ",\n  {" : "\n  {";
      for (size_t c = 0; c < 8; ++c) {
        r.body += std::string(c > 0 ? ", \"" : "\"") + kNames[c] + "\": " + json_cell(d[c]);
      }
      r.body += "}";
    }
    r.body += "\n]}\n";
    return r;
  }
  std::string body = "<p>" + counted(disks.size(), "disk") + " in the catalog.</p>\n";
  std::map<std::string, std::string> params{{"sort", sort == "number" ? "" : sort},
                                            {"order", descending ? "desc" : ""}};
  if (paging.limit != kPageRows) params["limit"] = std::to_string(paging.limit);
  // Built once and put both above and below the table.
  const std::string pager = pager_html("/", params, paging, disks.size(), false);
  body += pager;
  body += "<div class=\"wrap\"><table id=\"disks\">\n<thead><tr>" +
          header_link("Disk", "number", sort, descending, true) +
          header_link("Volume", "name", sort, descending, false) +
          header_link("Files", "files", sort, descending, true) +
          header_link("Bytes", "bytes", sort, descending, true) +
          "<th>Date</th><th>Source</th></tr></thead>\n<tbody>\n";
  for (size_t i = first; i < last; ++i) {
    const Row& d = disks[order_of[i]];
    // Stays empty when the disk's number cell holds no number; `linked` then returns the cell's
    // text without a link, as there is no /disk/ address to give.
    std::string link;
    if (cell_is_number(d, col::kDiskNumber)) {
      link = "/disk/" + std::to_string(cell_number(d, col::kDiskNumber));
    }
    auto linked = [&](const std::string& html) {
      return link.empty() ? html : "<a href=\"" + link + "\">" + html + "</a>";
    };
    body += "<tr><td class=\"n\">" + linked(html_cell(d[col::kDiskNumber])) + "</td><td>" +
            linked(html_cell(d[col::kDiskVolume])) + "</td><td class=\"n\">" +
            html_cell(d[col::kDiskFiles]) + "</td><td class=\"n\">" +
            html_cell(d[col::kDiskSize]) + "</td><td>" + html_cell(d[col::kDiskDate]) +
            "</td><td>" + html_cell(d[col::kDiskSource]) + "</td></tr>\n";
  }
  body += "</tbody></table></div>\n" + pager;
  r.body = html_page("Disks", "", body);
  return r;
}
