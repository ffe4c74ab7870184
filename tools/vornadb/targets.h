// The databases a command is given: each argument is a database (BASE: a host
// path without extension, or a DOS name) or a catalog directory, one holding
// vorna.cfg, which stands for the four databases it names (at most one such
// directory per run). Databases named by vorna.cfg are opened from its
// directory, where the converters run, so resolving the arguments makes that
// directory the working directory; every host BASE is made absolute first.
#ifndef VORNA_TOOLS_VORNADB_TARGETS_H_
#define VORNA_TOOLS_VORNADB_TARGETS_H_

#include <string>
#include <vector>

#include "tools/writers/vorna_schema.h"

struct DatabaseTarget {
  std::string label;  // as the output names it
  std::string dos;    // DOS name without extension
  bool in_config = false;  // named by vorna.cfg, as the database `which`
  VornaDatabase which = VORNA_DESCRIPTION_DB;
};

// Resolves the positional arguments of `command`. False when the command is
// to stop, with the message printed and *status set (kExitUsage for a
// second catalog directory, kExitFailed otherwise).
bool resolve_targets(const char* command, const std::vector<std::string>& args,
                     std::vector<DatabaseTarget>* out, int* status);

#endif  // VORNA_TOOLS_VORNADB_TARGETS_H_
