/*
 * Turns request parameters into a checked range, and ranges, errors and catalog cells into HTML or
 * JSON, so that the pages agree on limits and on how a missing value looks. A page calls
 * read_paging before it scans and pager_html after it, with the same Paging. Cells go through
 * json_cell or html_cell, which take care of encoding and escaping.
 */
#include "tools/vornadb/serve/pages.h"

#include "tools/vornadb/cli.h"
#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/text.h"

namespace {

// A text without the blanks at either end.
std::string trimmed(const std::string& s) {
  // Only the space character counts as a blank. A text of nothing but blanks gives an empty
  // string, and past that test the last non-blank is at b or later.
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

// An empty parameter counts as absent and keeps its default. The result is filled in step by step,
// so after a failure it may hold a valid offset beside the default limit and should not be used.
bool read_paging(const ServeRequest& request, size_t default_limit, Paging* out,
                 std::string* error) {
  out->offset = 0;
  out->limit = default_limit;
  long n = 0;
  const std::string offset = request.param("offset");
  if (!offset.empty()) {
    if (!cli_number(offset, 0, 0x7FFFFFFF, &n)) {
      *error = "offset must be a number from 0 up";
      return false;
    }
    out->offset = static_cast<size_t>(n);
  }
  const std::string limit = request.param("limit");
  if (!limit.empty()) {
    if (!cli_number(limit, 1, static_cast<long>(kMaxRows), &n)) {
      *error = "limit must be a number from 1 to " + std::to_string(kMaxRows);
      return false;
    }
    out->limit = static_cast<size_t>(n);
  }
  return true;
}

std::string pager_html(const std::string& path, std::map<std::string, std::string> params,
                       const Paging& paging, size_t total, bool more) {
  std::string out = "<p class=\"pager\">";
  if (paging.offset > 0) {
    // The previous page never starts below 0: offset 300 with limit 100 leads to 200, while offset
    // 50 leads to an empty value, which read_paging takes as 0.
    params["offset"] =
        paging.offset > paging.limit ? std::to_string(paging.offset - paging.limit) : "";
    out += "<a rel=\"prev\" href=\"" + query_link(path, params) + "\">Previous</a>";
  }
  const size_t end = paging.offset + paging.limit;
  // With offset 200, limit 100 and total 250 this reads 201 to 250 of 250. An uncounted list,
  // total 0, shows no range.
  if (total > 0) {
    out += "<span>" + grouped(total == 0 ? 0 : std::min(paging.offset + 1, total)) + "&ndash;" +
           grouped(std::min(end, total)) + " of " + grouped(total) + (more ? "+" : "") +
           "</span>";
  }
  if (end < total || more) {
    params["offset"] = std::to_string(end);
    out += "<a rel=\"next\" href=\"" + query_link(path, params) + "\">Next</a>";
  }
  out += "</p>\n";
  return out;
}

ServeResponse error_answer(int status, const std::string& title, const std::string& message,
                           bool json) {
  ServeResponse r;
  r.status = status;
  if (json) {
    r.content_type = "application/json";
    // The message is passed on as raw text, not as cp437 like the catalog's cells.
    r.body = "{\"error\": " + json_string(title + ": " + message, TextEncoding::kRaw) + "}\n";
  } else {
    r.body = html_page(title, "", "<p class=\"note\">" + html_escape(message) + "</p>\n");
  }
  return r;
}

std::string json_cell(const Value& v) {
  switch (v.kind) {
    case Value::kNumber: return std::to_string(v.number);
    case Value::kText: return json_string(trimmed(v.text), TextEncoding::kCp437);
    case Value::kNull: break;
  }
  return "null";
}

Value date_cell(bool has_attributes, const std::string& date) {
  return has_attributes && !date.empty() ? text_value(date) : Value{};
}

std::string html_cell(const Value& v) {
  switch (v.kind) {
    case Value::kNumber: return grouped(v.number);
    case Value::kText: return catalog_html(v.text);
    case Value::kNull: break;
  }
  return "-";
}
