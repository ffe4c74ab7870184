// vornadb serve in a build without cpp-httplib: says what is missing.
#include "tools/vornadb/commands.h"
#include "tools/vornadb/serve/serve.h"
#include "tools/vornadb/serve/serve_help.h"

int cmd_serve(int argc, char** argv) {
  CliGrammar grammar{{}, {"--port", "--bind"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("serve", argc, argv, grammar, kServeHelp, &args, &early)) return early;
  report_error("this vornadb was built without the HTTP library cpp-httplib "
               "(Debian package libcpp-httplib-dev): serve is not available");
  return kExitFailed;
}
