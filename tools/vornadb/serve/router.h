// What vornadb serve answers to a request: the Host check, the choice of
// page, and the opening and closing of the catalog around it.
//
// Only GET and HEAD are answered, only for the pages' own paths; nothing
// is served from the file system. A request whose Host header does not name
// the address the server listens on is refused before anything is read, so
// that a page from elsewhere that points its own host name at this address
// (DNS rebinding) cannot read the catalog.
#ifndef VORNA_TOOLS_VORNADB_SERVE_ROUTER_H_
#define VORNA_TOOLS_VORNADB_SERVE_ROUTER_H_

#include <string>
#include <vector>

#include "tools/vornadb/serve/http.h"

struct ServeConfig {
  std::string dir;  // absolute host directory of the catalog's vorna.cfg
  // The Host header values answered, lower case ("127.0.0.1:8437").
  std::vector<std::string> hosts;
  // Also answered: any IP address written as one (never a name) with this
  // port; set when listening on every address (0.0.0.0 or ::).
  bool any_address = false;
  int port = 0;
};

// True for an address of the loopback range (127.0.0.0/8, ::1, localhost).
bool is_loopback(const std::string& address);

// The configuration for listening on `bind` at `port`: the Host values
// naming that address (with localhost, 127.0.0.1 and [::1] for a loopback
// address).
ServeConfig serve_config(const std::string& dir, const std::string& bind, int port);

// True when the Host header `host` names the server's address.
bool host_allowed(const ServeConfig& config, const std::string& host);

// The answer to `request`. Opens the catalog for the pages that read it and
// closes it again before returning. Requires: one call at a time (the
// engine's state is global).
ServeResponse serve_handle(const ServeConfig& config, const ServeRequest& request);

#endif  // VORNA_TOOLS_VORNADB_SERVE_ROUTER_H_
