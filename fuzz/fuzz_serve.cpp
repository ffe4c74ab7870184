// vornadb serve's handlers on arbitrary requests, over a small converted
// catalog: the input's lines are the method, the path, the Host header
// ("127.0.0.1:8437" when the line is empty) and query parameters as
// NAME=VALUE, each any bytes but a line feed. Every answer must be one of
// the statuses the server gives, and no page may hold markup that came from
// the request. Also checked on the path's bytes: a link's text gives back
// exactly the catalog bytes, and catalog text for a page holds no markup
// character.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "fuzz/harness.h"
#include "tests/support/small_catalogs.h"
#include "tools/vornadb/serve/html.h"
#include "tools/vornadb/serve/router.h"

namespace {

std::vector<uint8_t> summary, list;

std::vector<std::string> lines_of(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  return lines;
}

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (summary.empty()) {
    DurmondCatalog d = small_durmond("1");
    // A description with markup, so that every page showing it escapes it.
    d.files[0].description = "<b>x</b>&\"'\x82";
    summary = durmond_encode_summary(d);
    list = durmond_encode_list(d);
  }
  FuzzInput input;
  fuzz_restore_catalog();
  fuzz_write("OLD.sum", summary.data(), summary.size());
  fuzz_write("OLD.dta", list.data(), list.size());
  if (fuzz_convert(CAT_DURMCONV) != 0) return 0;
  char dir[PATH_MAX];
  if (getcwd(dir, sizeof dir) == nullptr) return 0;

  const std::vector<std::string> lines = lines_of(data, size);
  ServeRequest request;
  request.method = lines[0];
  request.path = lines.size() > 1 ? lines[1] : "/";
  request.host = lines.size() > 2 && !lines[2].empty() ? lines[2] : "127.0.0.1:8437";
  for (size_t i = 3; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    request.params[lines[i].substr(0, eq)] = eq == std::string::npos ? "" : lines[i].substr(eq + 1);
  }
  const ServeResponse r = serve_handle(serve_config(dir, "127.0.0.1", 8437), request);
  bool known = false;
  for (int status : {200, 400, 404, 405, 421, 500, 503}) known = known || r.status == status;
  require(known);
  if (r.content_type.rfind("text/html", 0) == 0) {
    require(r.body.find("<script") == std::string::npos);
    require(r.body.find("<b>") == std::string::npos);
  }
  require(link_to_catalog(link_text(request.path)) == request.path);
  const std::string html = catalog_html(request.path);
  require(html.find_first_of("<>\"'") == std::string::npos);
  return 0;
}
