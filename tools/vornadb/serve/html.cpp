/*
 * Turns catalog bytes, numbers and page parts into HTML, along two paths. Text to be shown is
 * decoded from code page 437 and then escaped, while text for a link goes through link_text and
 * query_link, and link_to_catalog restores the bytes when the value comes back in a request.
 * Results of catalog_html and query_link are already escaped and must not pass through html_escape
 * again, or their entities would show as text. The functions share no state beyond a constant
 * lookup table.
 */
#include "tools/vornadb/serve/html.h"

#include <cstdio>

#include "tools/vornadb/text.h"
#include "tools/vornadb/value.h"

// One pass over the input, so the & of an entity just written is not itself escaped.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string catalog_utf8(const std::string& bytes) {
  size_t b = bytes.find_first_not_of(' ');
  // Empty or all-blank text ends here, so below both ends exist and b <= e.
  if (b == std::string::npos) return "";
  const size_t e = bytes.find_last_not_of(' ');
  return plain_text(bytes.substr(b, e - b + 1), TextEncoding::kCp437);
}

std::string catalog_html(const std::string& bytes) { return html_escape(catalog_utf8(bytes)); }

// Unlike catalog_utf8 this trims nothing, since blanks at the ends must survive the round trip.
std::string link_text(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) append_encoded(&out, c, TextEncoding::kCp437);
  return out;
}

std::string link_to_catalog(const std::string& text) {
  // The UTF-8 forms of the bytes 0x80..0xFF, made by the same encoder, each
  // two or three bytes long.
  static const std::map<std::string, char> kBytes = [] {
    // Built once, on the first call, and only read afterwards.
    std::map<std::string, char> m;
    for (int c = 0x80; c <= 0xFF; ++c) {
      std::string utf8;
      append_encoded(&utf8, static_cast<unsigned char>(c), TextEncoding::kCp437);
      m.emplace(utf8, static_cast<char>(c));
    }
    return m;
  }();
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. Continuation bytes and four-byte leads count as 1
    // and are copied, as the table has no such keys.
    const size_t n = c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC0 && c < 0xE0 ? 2 : 1;
    if (n > 1 && i + n <= text.size()) {
      // C3 87 (Ç) is found and becomes the byte 0x80. C3 80 (À) is not in code page 437, so C3 is
      // copied below and the scan resumes at 80.
      auto it = kBytes.find(text.substr(i, n));
      if (it != kBytes.end()) {
        out.push_back(it->second);
        i += n;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string url_encode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0..15 for bytes from 0x80 up; 0xC3 gives %C3.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Parameters come out in the map's name order. With path /search, a=1, b empty and c="x y" the
// result is /search?a=1&amp;c=x%20y. The path is escaped for HTML but not percent-encoded.
std::string query_link(const std::string& path, const std::map<std::string, std::string>& params) {
  std::string out = path;
  char sep = '?';
  for (const auto& [name, value] : params) {
    if (value.empty()) continue;
    out.push_back(sep);
    out += url_encode(name) + "=" + url_encode(value);
    sep = '&';
  }
  return html_escape(out);
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 at i = 1 and i =
    // 4. The test i > 0 keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string counted(uint64_t n, const char* noun) {
  return grouped(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string human_bytes(uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1024.0;
  int u = 0;
  // Stops at TB, the last unit, so larger values just grow in number. 5000000 is divided once more
  // here, to about 4.77, and prints as 4.8 MB.
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return text;
}

// The title is expected as UTF-8 but the query as catalog bytes, because catalog_html decodes it.
// The body goes in unchanged, so its builder must have escaped it.
std::string html_page(const std::string& title, const std::string& query,
                      const std::string& body, bool words) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // No icon to fetch: a request the server answers with 404 would be
      // an error in the browser's console.
      "<link rel=\"icon\" href=\"data:,\">\n"
      "<link rel=\"stylesheet\" href=\"/style.css\">\n<title>";
  out += html_escape(title);
  out +=
      " - Vorna catalog</title>\n</head>\n<body>\n<header>\n<nav>"
      "<a href=\"/\">Disks</a> <a href=\"/dupes\">Duplicates</a> "
      "<a href=\"/stats\">Statistics</a></nav>\n"
      "<form action=\"/search\" method=\"get\" role=\"search\">"
      "<input type=\"search\" name=\"q\" aria-label=\"names or words\" "
      "placeholder=\"*.ZIP or words\" value=\"";
  out += catalog_html(query);
  out += "\"> <select name=\"by\" aria-label=\"search by\"><option value=\"name\">names</option>";
  out += words ? "<option value=\"words\" selected>words</option>"
               : "<option value=\"words\">words</option>";
  out += "</select> <button type=\"submit\">Search</button></form>\n</header>\n<main>\n<h1>";
  out += html_escape(title);
  out += "</h1>\n";
  out += body;
  out += "</main>\n<footer>vornadb serve: read only</footer>\n</body>\n</html>\n";
  return out;
}

const char* serve_stylesheet() {
  return R"css(:root { color-scheme: light dark; --line: #8884; --bar: #3a7bd5; }
body { font-family: system-ui, sans-serif; margin: 0 auto; max-width: 60rem; padding: 0 .8rem;
       line-height: 1.4; }
header { display: flex; flex-wrap: wrap; gap: .5rem 1.5rem; align-items: center;
         padding: .6rem 0; border-bottom: 1px solid var(--line); }
nav a { margin-right: .8rem; }
form { display: flex; flex-wrap: wrap; gap: .3rem; }
input[type=search] { min-width: 12rem; flex: 1; }
h1 { font-size: 1.4rem; }
table { border-collapse: collapse; width: 100%; margin: .5rem 0 1rem; }
th, td { text-align: left; padding: .2rem .5rem; border-bottom: 1px solid var(--line);
         vertical-align: top; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td.date { white-space: nowrap; }
.wrap { overflow-x: auto; }
.pager { display: flex; gap: 1rem; margin: .5rem 0; }
.note { padding: .5rem .8rem; border-left: 4px solid #d59b3a; background: #d59b3a22; }
.tree ul { list-style: none; padding-left: 1.2rem; margin: 0; }
.tree li.member { opacity: .85; }
.tree small, td small { opacity: .75; }
tr.group td { border-top: 2px solid var(--line); }
svg { max-width: 100%; height: auto; }
svg text { font: 12px system-ui, sans-serif; fill: currentColor; }
svg rect.bar { fill: var(--bar); }
figure { margin: 1rem 0; }
footer { margin: 2rem 0 1rem; font-size: .85rem; opacity: .7; }
@media (max-width: 40rem) { th, td { padding: .2rem .25rem; } }
)css";
}
