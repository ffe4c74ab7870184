// vornadb: create, inspect, check and export Vorna catalog databases.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/version.h"
#include "engine/db/engine.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/serve_launch.h"

namespace {

// A row ties a command word to its entry point. What run returns becomes the exit status of the
// program, so it has to be one of the statuses print_usage lists.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

const Command kCommands[] = {
    {"create-catalog", cmd_create_catalog, "create an empty Vorna catalog and its vorna.cfg"},
    {"create", cmd_create, "create one database with fields and named indexes"},
    {"indexes", cmd_indexes, "list the named indexes of a database"},
    {"dump", cmd_dump, "show the records of a database, decoded"},
    {"check", cmd_check, "check databases for damage"},
    {"config", cmd_config, "show vorna.cfg decoded and where its databases are"},
    {"remove-disk", cmd_remove_disk, "remove disks with their files, members, descriptions"},
    {"export", cmd_export, "export a whole Vorna catalog as CSV, JSON or a table"},
    {"repair", cmd_repair, "rebuild index files from their data files"},
    {"find", cmd_find, "find files by name: which disk holds them"},
    {"stats", cmd_stats, "count the disks, files and bytes of a Vorna catalog"},
    {"tree", cmd_tree, "one disk's directories, files and archive members as a tree"},
    {"dupes", cmd_dupes, "files found more than once, and the room their copies take"},
    {"serve", cmd_serve_launch, "show a Vorna catalog in a web browser, read only"},
};

void print_usage(FILE* out) {
  std::fprintf(out,
               "usage: vornadb COMMAND [ARGS...]\n"
               "       vornadb COMMAND --help\n"
               "       vornadb --version\n\n"
               "Commands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-15s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\nA database (BASE) is named by a host path without extension, such as\n"
               "/srv/cat/VRNCAT or ./vrndisk, or by a DOS name such as D:\\CATALOG\\VRNCAT.\n"
               "A host path's directory is mapped to a free drive letter (Z: downwards)\n"
               "for this run only. See vornadb(1).\n\n"
               "Exit status: 0 success, 1 failure or a problem found, 2 usage error,\n"
               "3 a database is in use by another program (a running conversion).\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_usage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    print_usage(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("vornadb (Vorna catalog converters) %s\n", CAT_VERSION);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (name == c.name) {
      // The commands that only read share their databases with other
      // readers; a running conversion keeps them out, and they keep it out.
      const bool reader = name == "indexes" || name == "dump" || name == "check" ||
                          name == "export" || name == "find" || name == "stats" ||
                          name == "tree" || name == "dupes";
      // The commands that only read open their files read-only.
      if (reader) db_set_open_mode(DB_OPEN_SHARED);
      int status = c.run(argc - 2, argv + 2);
      // A command that failed because a database is in use says so by its
      // status; check decides for itself (busy only without problems), and
      // 1 of the commands that answer like grep means "none found".
      const bool like_grep = name == "find" || name == "tree" || name == "dupes";
      if (name != "check" && status != kExitOk && status != kExitBusy && open_met_busy() &&
          !(like_grep && status == kExitFailed)) {
        status = kExitBusy;
      }
      std::fflush(stdout);
      return status;
    }
  }
  std::fprintf(stderr, "vornadb: unknown command '%s'\n\n", name.c_str());
  print_usage(stderr);
  return kExitUsage;
}
