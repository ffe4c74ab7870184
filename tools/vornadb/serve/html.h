// HTML for vornadb serve: escaping, links, numbers, and the frame every page
// shares.
//
// Catalog texts are byte strings in the DOS character set and may hold any
// byte, markup characters included. They reach a page only through
// catalog_html: each byte is written as the character of code page 437 it
// stands for (as vornadb export's cp437 encoding does), a control byte as
// \xNN, and then every character that means something to HTML (& < > " ')
// as an entity, so that no catalog text can add markup or leave an
// attribute value.
#ifndef VORNA_TOOLS_VORNADB_SERVE_HTML_H_
#define VORNA_TOOLS_VORNADB_SERVE_HTML_H_

#include <cstdint>
#include <map>
#include <string>

// UTF-8 text with & < > " ' written as entities; fit for element content
// and for quoted attribute values.
std::string html_escape(const std::string& text);

// A catalog text (DOS bytes) as escaped UTF-8 for a page, blanks at either
// end removed.
std::string catalog_html(const std::string& bytes);

// A catalog text as plain UTF-8 (cp437, control bytes as \xNN), unescaped:
// for JSON through json_string of raw bytes, and for building links.
std::string catalog_utf8(const std::string& bytes);

// A catalog text for a link's query: each byte 0x80..0xFF as the cp437
// character in UTF-8, every other byte as it is, so that link_to_catalog
// gives back exactly the bytes.
std::string link_text(const std::string& bytes);

// A query value as sent (UTF-8 from a search box or a link) turned back into
// catalog bytes: each UTF-8 character that code page 437 has becomes its
// byte; every other byte, and a sequence that is not UTF-8, stays as it is.
std::string link_to_catalog(const std::string& text);

// Percent-encoding of one query value: every byte but A-Z a-z 0-9 - _ . ~.
std::string url_encode(const std::string& bytes);

// A query string ("?a=1&b=x") from the given parameters, values encoded and
// escaped for an attribute; empty values are left out, and so the "?" when
// nothing remains.
std::string query_link(const std::string& path, const std::map<std::string, std::string>& params);

// 1234567 -> "1,234,567".
std::string grouped(uint64_t n);
// "1 file", "2 files": `n` grouped and the noun, with an s unless n is 1.
std::string counted(uint64_t n, const char* noun);
// Bytes for people: "512 B", "1.2 KB", "3.4 MB", "5.6 GB" (powers of 1024).
std::string human_bytes(uint64_t n);

// The whole page: doctype, head with `title` (escaped here), the stylesheet
// link, the navigation with the search box (holding `query`, escaped here,
// and set to search by words when `words`), then `body` (already HTML) and
// the footer.
std::string html_page(const std::string& title, const std::string& query,
                      const std::string& body, bool words = false);

// The stylesheet served at /style.css.
const char* serve_stylesheet();

#endif  // VORNA_TOOLS_VORNADB_SERVE_HTML_H_
