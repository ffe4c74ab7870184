// The search page (/search?q=...) and /api/search: files, archive members
// and described files by name pattern as vornadb find matches them, and the
// file page (/file?name=...) and /api/file: every disk and directory that
// holds a file of exactly that name.
#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/name_rows.h"
#include "tools/vornadb/serve/pages.h"
#include "tools/vornadb/serve/row_html.h"
#include "tools/vornadb/wildcard.h"

namespace {

// The blank-separated words of `q`.
std::vector<std::string> split_words(const std::string& q) {
  // Runs of blanks and tabs count as one separator, and blanks at either end yield no empty word.
  // For two blanks, A.*, a tab and B.ZIP, the first word is found at 2 to 5 and the second at 6 to
  // the end. A text of blanks alone gives an empty list.
  std::vector<std::string> words;
  size_t at = 0;
  while (at < q.size()) {
    const size_t b = q.find_first_not_of(" \t", at);
    if (b == std::string::npos) break;
    size_t e = q.find_first_of(" \t", b);
    if (e == std::string::npos) e = q.size();
    words.push_back(q.substr(b, e - b));
    at = e;
  }
  return words;
}

// Equality of two names with letter case folded as the wildcard matching folds it. Names of
// different length are unequal at once, which also keeps b[i] in range.
bool folded_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (wildcard_fold(a[i]) != wildcard_fold(b[i])) return false;
  }
  return true;
}

// The JSON answer shared by the search and file pages. The offset and limit apply to each of the
// three lists by itself, so one answer may hold up to three times `limit` rows.
std::string json_finds(const NameFinds& f, const Paging& paging) {
  std::string out = "{\"offset\": " + std::to_string(paging.offset) +
                    ", \"limit\": " + std::to_string(paging.limit) +
                    ", \"stopped\": " + (f.stopped ? "true" : "false");
  out += ",\n\"files\": " + json_rows(f.files, RowKind::kFile);
  out += ",\n\"members\": " + json_rows(f.members, RowKind::kMember);
  out += ",\n\"descriptions\": " + json_rows(f.descriptions, RowKind::kDescription);
  out += "}\n";
  return out;
}

// Empty when the search ran to its end, so callers can append it without a test of their own.
std::string stopped_note(const NameFinds& f) {
  return f.stopped ? "<p class=\"note\">The search ran out of time; these are the rows found "
                     "until then.</p>\n"
                   : "";
}

}  // namespace

ServeResponse page_search(CatalogSession& session, const ServeRequest& request, bool json) {
  Paging paging;
  std::string error;
  if (!read_paging(request, json ? kApiRows : kPageRows, &paging, &error)) {
    return error_answer(400, "Bad request", error, json);
  }
  const std::string q = request.param("q");
  const std::string by = request.param("by", "name");
  // Handed over before the length and pattern limits below, which therefore hold for the search by
  // name only.
  if (by == "words") return page_word_search(session, request, paging, json);
  if (by != "name") return error_answer(400, "Bad request", "by must be name or words", json);
  // Measured in bytes of the query as a whole, before it is split into patterns.
  if (q.size() > kMaxQuery) {
    return error_answer(400, "Bad request",
                        "the query is longer than " + std::to_string(kMaxQuery) + " bytes", json);
  }
  const std::vector<std::string> patterns = split_words(q);
  if (patterns.size() > kMaxPatterns) {
    return error_answer(400, "Bad request",
                        "at most " + std::to_string(kMaxPatterns) + " patterns", json);
  }
  NameFinds found;
  Deadline deadline(kScanBudget);
  // A query without a pattern skips the search: the page then shows a hint instead of results, and
  // the JSON form answers with the three lists empty.
  if (!patterns.empty() &&
      !find_by_name(session, patterns, paging.offset, paging.limit, nullptr, &deadline, &found,
                    &error)) {
    return error_answer(500, "The catalog cannot be read", error, json);
  }
  if (json) return json_answer(json_finds(found, paging));
  ServeResponse r;
  std::string body;
  if (patterns.empty()) {
    body = "<p>Give one or more names, with the DOS wildcards * and ? (PHOTO.*, *.ZIP), "
           "or choose words to search the descriptions.</p>\n";
  } else {
    // The three lists are paged together by one offset, so a next page is worth offering as soon
    // as any of them has further rows, even if the others are used up.
    const bool more = found.files.more || found.members.more || found.descriptions.more;
    body += stopped_note(found);
    if (found.files.rows.empty() && found.members.rows.empty() &&
        found.descriptions.rows.empty()) {
      body += "<p>Nothing found.</p>\n";
    }
    body += html_rows("Files", found.files, RowKind::kFile);
    body += html_rows("In archives", found.members, RowKind::kMember);
    body += html_rows("Described files", found.descriptions, RowKind::kDescription);
    // The pager's links repeat the query as it was sent, not the split patterns, so that the next
    // page runs the same search.
    std::map<std::string, std::string> params{{"q", q}};
    if (paging.limit != kPageRows) params["limit"] = std::to_string(paging.limit);
    if (more || paging.offset > 0) body += pager_html("/search", params, paging, 0, more);
  }
  r.body = html_page(q.empty() ? "Search" : "Search: " + catalog_utf8(q), q, body);
  return r;
}

// Runs the search of page_search with the name as its only pattern, then keeps just the names
// equal to it apart from letter case. That filter works before matches are counted, so offset and
// limit count true hits: a name matched only through a wildcard takes up no place on the page.
ServeResponse page_file(CatalogSession& session, const ServeRequest& request, bool json) {
  Paging paging;
  std::string error;
  if (!read_paging(request, json ? kApiRows : kPageRows, &paging, &error)) {
    return error_answer(400, "Bad request", error, json);
  }
  const std::string name = request.param("name");
  // An empty name is refused here, where page_search accepts an empty query and explains itself.
  if (name.empty() || name.size() > kMaxQuery) {
    return error_answer(400, "Bad request", "name must be a file name", json);
  }
  NameFinds found;
  Deadline deadline(kScanBudget);
  // A name holds no wildcard, but a damaged catalog may: only names equal to
  // it are kept, whatever the pattern also matched.
  if (!find_by_name(
          session, {name}, paging.offset, paging.limit,
          [&](const std::string& full) { return folded_equal(full, name); }, &deadline, &found,
          &error)) {
    return error_answer(500, "The catalog cannot be read", error, json);
  }
  if (json) return json_answer(json_finds(found, paging));
  ServeResponse r;
  std::string body = stopped_note(found);
  // Descriptions are not places where the file lies, but one alone is enough to hold back the
  // message that the name is not in the catalog.
  const size_t places = found.files.rows.size() + found.members.rows.size();
  if (places == 0 && found.descriptions.rows.empty()) {
    body += "<p>No file of this name is in the catalog.</p>\n";
  }
  body += html_rows("On disks", found.files, RowKind::kFile);
  body += html_rows("In archives", found.members, RowKind::kMember);
  body += html_rows("Descriptions", found.descriptions, RowKind::kDescription);
  const bool more = found.files.more || found.members.more || found.descriptions.more;
  std::map<std::string, std::string> params{{"name", name}};
  // The total is passed as 0 because the matches are never counted to the end; `more` says whether
  // there is a next page.
  if (more || paging.offset > 0) body += pager_html("/file", params, paging, 0, more);
  r.body = html_page(catalog_utf8(name), "", body);
  return r;
}
