// The requests and answers of vornadb serve as its handlers see them,
// independent of the HTTP library that carries them, so that the handlers
// can be called directly (tests, benchmark) as well as over a socket.
#ifndef VORNA_TOOLS_VORNADB_SERVE_HTTP_H_
#define VORNA_TOOLS_VORNADB_SERVE_HTTP_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

struct ServeRequest {
  std::string method = "GET";
  std::string path = "/";  // decoded, without the query
  // Query parameters, decoded; a repeated name keeps its last value.
  std::map<std::string, std::string> params;
  std::string host;  // the Host header as sent ("" when there was none)

  // The parameter `name`, or `fallback` when it was not given.
  std::string param(const std::string& name, const std::string& fallback = "") const {
    auto it = params.find(name);
    return it != params.end() ? it->second : fallback;
  }
};

struct ServeResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the fixed ones
};

#endif  // VORNA_TOOLS_VORNADB_SERVE_HTTP_H_
