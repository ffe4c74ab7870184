// The pages and JSON answers of vornadb serve, one function per route, each
// given an open catalog session. serve_handle (router.h) chooses among them.
//
// Every list is paged by `offset` and `limit` (query parameters) and every
// scan is bounded by a deadline, so that no request makes an answer of
// unbounded size or runs for long: a scan that runs out of time answers with
// the rows it found and says that it stopped.
#ifndef VORNA_TOOLS_VORNADB_SERVE_PAGES_H_
#define VORNA_TOOLS_VORNADB_SERVE_PAGES_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/vornadb/serve/catalog_read.h"
#include "tools/vornadb/serve/http.h"

// Limits shared by the pages.
constexpr size_t kPageRows = 100;        // rows of an HTML list page by default
constexpr size_t kApiRows = 1000;        // rows of a JSON answer by default
constexpr size_t kTreeRows = 1000;       // rows of a disk's tree page by default
constexpr size_t kMaxRows = 10000;       // the most rows of any answer
constexpr size_t kMaxQuery = 200;        // bytes of a search query
constexpr size_t kMaxPatterns = 16;      // name patterns of one search
constexpr std::chrono::milliseconds kScanBudget{10000};  // time for one scan

// A range of a list asked for by `offset` and `limit`.
struct Paging {
  size_t offset = 0;
  size_t limit = kPageRows;
};

// Reads `offset` and `limit` of `request`, `limit` defaulting to
// `default_limit`. False with `error` set when one is not a number or lies
// outside 0..2^31-1 (offset) or 1..kMaxRows (limit).
bool read_paging(const ServeRequest& request, size_t default_limit, Paging* out,
                 std::string* error);

// HTML of the links to the previous and next page of a list of `total`
// rows (`more` when it has rows past the page that were not counted).
std::string pager_html(const std::string& path, std::map<std::string, std::string> params,
                       const Paging& paging, size_t total, bool more);

// A page (or JSON object {"error": ...}) with status `status` and `message`.
ServeResponse error_answer(int status, const std::string& title, const std::string& message,
                           bool json);

// JSON of a cell: null, a number, or the text (cp437, padding blanks
// removed) as a string.
std::string json_cell(const Value& v);
// HTML of a cell: "-" for null, a grouped number, or the text escaped.
std::string html_cell(const Value& v);

// A query row's date (YYYY-MM-DD, "" for a date that is not a calendar date)
// as a cell: null when the row has no attributes or its date is no value.
Value date_cell(bool has_attributes, const std::string& date);

// The pages. `json` chooses the /api/ form of the same data.
ServeResponse page_disks(CatalogSession& session, const ServeRequest& request, bool json);
ServeResponse page_search(CatalogSession& session, const ServeRequest& request, bool json);
ServeResponse page_file(CatalogSession& session, const ServeRequest& request, bool json);
ServeResponse page_stats(CatalogSession& session, const ServeRequest& request, bool json);
// The search by words (/search?by=words&q=...), which page_search hands on.
ServeResponse page_word_search(CatalogSession& session, const ServeRequest& request,
                               const Paging& paging, bool json);
ServeResponse page_disk_tree(CatalogSession& session, const ServeRequest& request,
                             uint32_t disk, bool json);
ServeResponse page_dupes(CatalogSession& session, const ServeRequest& request, bool json);

#endif  // VORNA_TOOLS_VORNADB_SERVE_PAGES_H_
