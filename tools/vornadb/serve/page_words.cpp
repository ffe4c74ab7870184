// The search by words (/search?by=words&q=..., /api/search?by=words&q=...):
// the described files whose descriptions hold every word, with where each
// file of that name is, from the word search of vornadb find --text.
#include "tools/vornadb/query_text.h"

#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"
#include "tools/vornadb/serve/row_html.h"

namespace {

// A description can exist without a file of its name. Such a hit ends with "file": null and has
// none of the keys for place and attributes, so a client should test for that key first.
std::string json_hit(const TextHit& h) {
  std::string s = "{\"name\": " + json_cell(text_value(h.name)) +
                  ", \"description\": " + json_cell(text_value(h.description));
  if (!h.has_file) return s + ", \"file\": null}";
  // Disk and attributes can be missing independently of each other; each missing value becomes
  // null while its key stays.
  s += ", \"volume\": " + json_cell(text_value(h.volume)) +
       ", \"disk\": " + (h.has_disk ? std::to_string(h.disk) : "null") +
       ", \"directory\": " + json_cell(text_value(h.directory)) +
       ", \"date\": " + json_cell(date_cell(h.has_attributes, h.date)) +
       ", \"type\": " + (h.has_attributes && !h.type.empty() ? json_cell(text_value(h.type))
                                                            : "null") +
       ", \"size\": " + (h.has_attributes ? std::to_string(h.size) : "null");
  return s + "}";
}

// One table row, whose cells must match the six headings written by page_word_search: name,
// description, location, disk, date and size.
std::string html_hit(const TextHit& h) {
  std::string s = "<tr><td><a href=\"" + file_link(h.name) + "\">" + catalog_html(h.name) +
                  "</a></td><td class=\"desc\">" + catalog_html(h.description) + "</td>";
  // The one cell spans location, disk, date and size, so the row still fills all six columns.
  if (!h.has_file) return s + "<td colspan=\"4\">no file of this name</td></tr>\n";
  s += "<td>" + catalog_html(h.volume) + catalog_html(h.directory) + "</td><td class=\"n\">";
  // The link opens the disk's tree at the directory of the file, not at its root.
  s += h.has_disk ? "<a href=\"" + disk_link(h.disk, h.directory) + "\">" +
                        std::to_string(h.disk) + "</a>"
                  : "-";
  s += "</td><td>" + html_cell(date_cell(h.has_attributes, h.date)) + "</td><td class=\"n\">" +
       (h.has_attributes ? grouped(h.size) : "-") + "</td></tr>\n";
  return s;
}

}  // namespace

// Works like page_disk_tree: the callback keeps one page of hits and stops the scan early. The
// paging has been read by the caller and is taken as valid.
ServeResponse page_word_search(CatalogSession& session, const ServeRequest& request,
                               const Paging& paging, bool json) {
  const std::string q = request.param("q");
  // The length is measured in bytes of the catalog's encoding, before the text is converted to
  // UTF-8 for the query.
  if (q.size() > kMaxQuery) {
    return error_answer(400, "Bad request",
                        "the query is longer than " + std::to_string(kMaxQuery) + " bytes", json);
  }
  TextQuery query;
  // The words as typed: the query compares them with the descriptions in
  // UTF-8 from code page 437.
  query.words = text_words(link_text(q));
  if (query.words.size() > kMaxPatterns) {
    return error_answer(400, "Bad request",
                        "at most " + std::to_string(kMaxPatterns) + " words", json);
  }
  std::vector<TextHit> hits;
  size_t seen = 0;
  bool more = false, stopped = false;
  Deadline deadline(kScanBudget);
  std::string error;
  DiskList disks;
  TextCounts counts;
  // Without words there is nothing to look for, so the catalog is not scanned: JSON gets an empty
  // list of hits and HTML a hint on how to search.
  if (!query.words.empty() &&
      !(disks.load(session.catalog().disk, &error) &&
        query_text(
            session.catalog(), disks, query,
            [&](const TextHit& h) {
              // The time is tested for skipped hits too, because a large offset costs scanning
              // time without yielding a row.
              if (deadline.passed()) {
                stopped = true;
                return false;
              }
              // With offset 100 and limit 100, hits 1 to 100 are passed over and 101 to 200 kept.
              // Hit 201 is not stored; it sets more and ends the scan.
              if (seen++ < paging.offset) return true;
              if (hits.size() >= paging.limit) {
                more = true;
                return false;
              }
              hits.push_back(h);
              return true;
            },
            &counts, &error))) {
    return error_answer(500, "The catalog cannot be read", error, json);
  }
  ServeResponse r;
  // Both flags are needed to judge a list: more means that a further hit was seen, stopped that
  // the time ran out and later hits are unknown.
  if (json) {
    r.content_type = "application/json";
    r.body = "{\"offset\": " + std::to_string(paging.offset) +
             ", \"limit\": " + std::to_string(paging.limit) +
             ", \"more\": " + (more ? "true" : "false") +
             ", \"stopped\": " + (stopped ? "true" : "false") + ", \"hits\": [";
    for (size_t i = 0; i < hits.size(); ++i) r.body += (i > 0 ? ",\n  " : "\n  ") + json_hit(hits[i]);
    r.body += "]}\n";
    return r;
  }
  std::string body;
  // Having no words and having no match are told apart. Past the first page an empty list gets no
  // message, only the pager that leads back.
  if (query.words.empty()) {
    body = "<p>Give one or more words: the described files whose descriptions hold every one "
           "of them are found (letter case does not matter).</p>\n";
  } else if (hits.empty() && paging.offset == 0) {
    body = "<p>No description holds these words.</p>\n";
  }
  if (stopped) {
    body += "<p class=\"note\">The search ran out of time; these are the rows found until "
            "then.</p>\n";
  }
  // The table is left out when there are no hits, so no headings stand over an empty body.
  if (!hits.empty()) {
    body += "<div class=\"wrap\"><table>\n<thead><tr><th>Name</th><th>Description</th>"
            "<th>Location</th><th class=\"n\">Disk</th><th>Date</th><th class=\"n\">Size</th>"
            "</tr></thead>\n<tbody>\n";
    for (const TextHit& h : hits) body += html_hit(h);
    body += "</tbody></table></div>\n";
  }
  // The link has to carry by=words, since /search is shared with the other kind of search. q is
  // given in UTF-8 and converted back when the link is followed.
  std::map<std::string, std::string> params{{"q", link_text(q)}, {"by", "words"}};
  if (paging.limit != kPageRows) params["limit"] = std::to_string(paging.limit);
  if (more || paging.offset > 0) body += pager_html("/search", params, paging, 0, more);
  r.body = html_page(q.empty() ? "Search by words" : "Words: " + catalog_utf8(q), q, body, true);
  return r;
}
