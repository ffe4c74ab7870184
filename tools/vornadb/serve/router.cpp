/*
 * Decides whether and how a request is answered. serve_config lists the Host values that name the
 * server, and serve_handle tests them first, then the method, then the path, and opens the catalog
 * only for a known page. HTML and /api/ paths share the same page functions, told apart by a flag.
 * A catalog that cannot be opened becomes an error answer that depends on the kind of trouble.
 */
#include "tools/vornadb/serve/router.h"

#include <arpa/inet.h>

#include "tools/vornadb/cli.h"
#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/pages.h"

namespace {

// Changes ASCII letters only, independent of the locale, which is enough for comparing host names.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// inet_pton takes only the full form of four decimal numbers; a short form such as 127.1 is
// refused.
bool is_ipv4(const std::string& s) {
  in_addr a;
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& s) {
  in6_addr a;
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// "host:port" with an IPv6 address in brackets.
std::string host_value(const std::string& address, int port) {
  // The brackets keep the colons of the address apart from the one before the port: ::1 with port
  // 8437 gives [::1]:8437.
  const std::string host = is_ipv6(address) ? "[" + address + "]" : address;
  return lower(host) + ":" + std::to_string(port);
}

// Trouble that can pass or be repaired is answered with 503 and advice, the rest with 500. Only a
// busy catalog also gets Retry-After, asking the client to wait 5 seconds, as an interrupted run
// does not go away by waiting.
ServeResponse trouble_answer(OpenTrouble trouble, const std::string& dir, const std::string& error,
                             bool json) {
  switch (trouble) {
    case OpenTrouble::kBusy: {
      ServeResponse r = error_answer(
          503, "The catalog is busy",
          "Another program is writing to the catalog (a conversion or a repair), so it cannot "
          "be read now. Reload this page when that program has finished. (" +
              error + ")",
          json);
      r.headers.emplace_back("Retry-After", "5");
      return r;
    }
    case OpenTrouble::kJournal:
      return error_answer(
          503, "An interrupted run must be undone",
          "A conversion or repair stopped before it finished and left a journal beside the "
          "databases. The server only reads and does not undo it. Run 'vornadb check " +
              dir +
              "', which rolls the interrupted run back, then reload this page. (" + error + ")",
          json);
    case OpenTrouble::kNone:
    case OpenTrouble::kBroken:
      break;
  }
  return error_answer(500, "The catalog cannot be read", error, json);
}

// The disk number of a path "/disk/N" (prefix already removed): N decimal,
// no sign, fitting 32 bits.
bool disk_number(const std::string& text, uint32_t* out) {
  long n = 0;
  // Ten characters hold the largest number accepted, 2147483647. A text that fails here makes the
  // path an unknown page, answered with 404.
  if (text.empty() || text.size() > 10 || text[0] == '+' || text[0] == '-' ||
      !cli_number(text, 0, 0x7FFFFFFF, &n)) {
    return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool is_loopback(const std::string& address) {
  if (lower(address) == "localhost" || address == "::1") return true;
  in_addr a;
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

ServeConfig serve_config(const std::string& dir, const std::string& bind, int port) {
  ServeConfig c;
  c.dir = dir;
  c.port = port;
  c.hosts.push_back(host_value(bind, port));
  // A browser on the same machine may use any of these names for a loopback server. The bound
  // address can appear twice in the list, which does no harm to the search.
  if (is_loopback(bind)) {
    for (const char* name : {"localhost", "127.0.0.1", "::1"}) {
      c.hosts.push_back(host_value(name, port));
    }
  }
  c.any_address = bind == "0.0.0.0" || bind == "::";
  return c;
}

bool host_allowed(const ServeConfig& config, const std::string& host) {
  const std::string h = lower(host);
  for (const std::string& allowed : config.hosts) {
    if (h == allowed) return true;
    // The default port may be left out of the header.
    if (config.port == 80 && h + ":80" == allowed) return true;
  }
  // From here on only a server listening on every address is concerned, which cannot list its own
  // addresses beforehand.
  if (!config.any_address) return false;
  // An address written as numbers names no host that DNS could point here.
  const size_t colon = h.rfind(':');
  // The last colon is the one before the port, as an IPv6 address has colons of its own.
  if (colon == std::string::npos || h.substr(colon + 1) != std::to_string(config.port)) {
    return false;
  }
  const std::string address = h.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    return is_ipv6(address.substr(1, address.size() - 2));
  }
  return is_ipv4(address);
}

ServeResponse serve_handle(const ServeConfig& config, const ServeRequest& request) {
  if (!host_allowed(config, request.host)) {
    ServeResponse r;
    r.status = 421;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "This server answers only requests for the address it listens on.\n";
    return r;
  }
  const std::string& path = request.path;
  // True only when the path starts with /api/, as rfind may match at position 0 alone.
  const bool json = path.rfind("/api/", 0) == 0;
  if (request.method != "GET" && request.method != "HEAD") {
    ServeResponse r = error_answer(405, "Not allowed", "The catalog is only read here.", json);
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  if (path == "/style.css") {
    ServeResponse r;
    r.content_type = "text/css; charset=utf-8";
    r.body = serve_stylesheet();
    return r;
  }
  // Drops the four characters of "/api" and keeps the slash, so /api/search becomes /search and
  // both forms use one table of pages.
  const std::string page = json ? path.substr(4) : path;
  ServeResponse (*handler)(CatalogSession&, const ServeRequest&, bool) = nullptr;
  uint32_t disk = 0;
  bool is_tree = false;
  // The list of disks is the one page with two paths: / as HTML and /disks as JSON.
  if (page == "/" && !json) {
    handler = page_disks;
  } else if (page == "/disks" && json) {
    handler = page_disks;
  } else if (page == "/search") {
    handler = page_search;
  } else if (page == "/file") {
    handler = page_file;
  } else if (page == "/stats") {
    handler = page_stats;
  } else if (page == "/dupes") {
    handler = page_dupes;
  } else if (page.rfind("/disk/", 0) == 0 && disk_number(page.substr(6), &disk)) {
    // The tree page takes a disk number as well, so it does not fit the handler pointer and is
    // called separately below.
    is_tree = true;
  } else {
    return error_answer(404, "Not found", "There is no such page.", json);
  }
  CatalogSession session;
  OpenTrouble trouble = OpenTrouble::kNone;
  std::string error;
  if (!session.open(config.dir, &trouble, &error)) {
    return trouble_answer(trouble, config.dir, error, json);
  }
  // The parameters arrive in the encoding of links, but the pages work with catalog text. The
  // request is const, so a copy is converted; link_text goes the other way when links are built.
  ServeRequest decoded = request;
  for (auto& [name, value] : decoded.params) value = link_to_catalog(value);
  return is_tree ? page_disk_tree(session, decoded, disk, json)
                 : handler(session, decoded, json);
}
