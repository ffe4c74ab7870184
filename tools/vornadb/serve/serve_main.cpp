// vornadb-serve: the HTTP server of `vornadb serve`, which runs it as
// `vornadb-serve ARGS...` (tools/vornadb/serve_launch.h). The only program
// that links the HTTP library.
#include <cstdio>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/serve/serve.h"

int main(int argc, char** argv) {
  // Started with no argv[0] at all, it has no arguments either.
  int status = argc > 0 ? cmd_serve(argc - 1, argv + 1) : cmd_serve(0, argv);
  // A failure met at a database in use by another program ends as busy, as
  // vornadb's commands do.
  if (status != kExitOk && status != kExitBusy && open_met_busy()) status = kExitBusy;
  std::fflush(stdout);
  return status;
}
