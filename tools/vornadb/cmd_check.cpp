// vornadb check: the database checker for people and scripts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/explain.h"
#include "catalog/progress.h"
#include "platform/dosfs.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/schema_check.h"
#include "tools/vornadb/targets.h"

namespace {

const char kCheckHelp[] =
    "usage: vornadb check BASE...\n"
    "       vornadb check CATALOG-DIR [BASE...]\n\n"
    "Checks each database: the index file's tree, that records and free blocks\n"
    "tile the data file, that every free block has exactly its two free-space\n"
    "entries, that every index catalog entry names existing fields, and that\n"
    "every named index holds exactly one entry per record, built from that\n"
    "record's fields. Nothing is changed.\n\n"
    "A directory holding vorna.cfg stands for the four databases it names,\n"
    "opened as the converters open them from that directory (at most one such\n"
    "directory per run). Other arguments are databases (BASE: a host path\n"
    "without extension, or a DOS name; see vornadb --help).\n\n"
    "Before a database is checked, an interrupted run is undone as every open\n"
    "undoes it (the files are opened read-only otherwise). A database that\n"
    "cannot be undone or that has a damaged journal kept beside it (NAME.JBD)\n"
    "is reported as \"not recovered\", a problem.\n\n"
    "Output: one line per problem, \"NAME: problem\"; then one summary line per\n"
    "database, \"NAME: sound\", \"NAME: N problems\" or \"NAME: in use by\n"
    "another program\" (a running conversion holds it; it was not checked).\n"
    "Exit status: 0 only when every database is sound; 1 when a problem was\n"
    "found; 3 when no problem was found but a database was in use by another\n"
    "program.\n";

// Travels through the checker's untyped context pointer. One is made per database, so `count`
// starts at 0 each time; `label` points into the target list, which must stay unchanged meanwhile.
struct SinkState {
  const std::string* label;
  int32_t count;
};

// Serves as the checkers' sink and is also called directly for problems found here, so both kinds
// are counted and printed alike. The progress display is ended first to keep it apart from the
// message.
void print_problem(void* context, const char* message) {
  auto* state = static_cast<SinkState*>(context);
  ++state->count;
  cat_progress_end();
  std::printf("%s: %s\n", state->label->c_str(), message);
}

}  // namespace

// Works in two passes: the first opens, checks and closes one database at a time and prints
// problems as they are found; the second prints the summary lines from the counts and busy marks
// kept per target.
int cmd_check(int argc, char** argv) {
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("check", argc, argv, CliGrammar{}, kCheckHelp, &args, &early)) return early;
  std::string error;
  if (args.positional.empty()) return usage_error("check", "give at least one BASE");

  std::vector<DatabaseTarget> targets;
  int failed = kExitOk;
  if (!resolve_targets("check", args.positional, &targets, &failed)) return failed;

  int32_t page_size = 2048;
  // The engine is set up once for the whole run, so its page size has to fit the largest index
  // among all targets.
  for (const DatabaseTarget& t : targets) page_size = std::max(page_size, index_page_size(t.dos));
  if (!engine_setup(page_size, &error)) {
    report_error(error);
    return kExitFailed;
  }

  std::vector<int32_t> counts;
  std::vector<bool> busy;
  for (const DatabaseTarget& t : targets) {
    // `counts` gains its entry at the end of each pass, so its size plus one is the number of the
    // current database.
    cat_progress_task(("vornadb check: " + t.label + ", " + std::to_string(counts.size() + 1) +
                       " of " + std::to_string(targets.size())).c_str());
    SinkState state{&t.label, 0};
    bool physical = false;
    Database* db = open_database(t.dos, &physical, &error);
    // db_error is read straight after the open, before another engine call can change it.
    busy.push_back(db == nullptr && db_error == DB_LOCKED);
    if (busy.back()) {
      cat_progress_end();
      std::fprintf(stderr, "vornadb: %s: %s\n", t.label.c_str(), error.c_str());
    } else if (db == nullptr || physical) {
      // `error` holds the reason in both cases: no database at all, or one opened without a usable
      // index, which skips the checker below.
      print_problem(&state, error.c_str());
    }
    if (db != nullptr && db_kept_journal(db) == 1) {
      char name[PLAT_MAX_HOST_PATH];
      char kept[PLAT_MAX_HOST_PATH];
      cat_database_file_name(t.dos.c_str(), ".JBD", name, sizeof name);
      // Without a host path for the journal, the message shows its DOS name instead.
      if (plat_dos_to_host(name, kept, sizeof kept) != 1) {
        std::snprintf(kept, sizeof kept, "%s", name);
      }
      const std::string line = std::string("not recovered: ") + kept +
                               " is the damaged journal of an interrupted run over it, which may "
                               "have left part of that run in it; repair the database or restore "
                               "it from a backup, then remove " + kept;
      print_problem(&state, line.c_str());
    }
    if (db != nullptr) {
      if (!physical) {
        int32_t n = db_check(db, print_problem, &state);
        if (n < 0) print_problem(&state, "the checker could not run");
        // The checker's problems were already counted by print_problem, so its total is not added.
        // With one kept journal and three problems from the checker, the count is 4 and n is 3,
        // and 4 stays; a larger n would replace it.
        if (n > state.count) state.count = n;
        // Only a target taken from vorna.cfg has a known role among the four databases, which
        // `which` passes on.
        if (t.in_config) {
          check_converter_needs(db, static_cast<CatDatabase>(t.which), print_problem, &state);
        }
      }
      db_close(db);
    }
    counts.push_back(state.count);
  }
  cat_progress_end();
  int32_t total = 0;
  bool any_busy = false;
  for (size_t i = 0; i < targets.size(); ++i) {
    total += counts[i];
    // Tested before the count: a busy database was never checked and has a count of 0, so it would
    // otherwise be printed as sound.
    if (busy[i]) {
      any_busy = true;
      std::printf("%s: in use by another program\n", targets[i].label.c_str());
    } else if (counts[i] == 0) {
      std::printf("%s: sound\n", targets[i].label.c_str());
    } else {
      std::printf("%s: %d problem%s\n", targets[i].label.c_str(), counts[i],
                  counts[i] == 1 ? "" : "s");
    }
  }
  db_close_all();
  // Problems outrank busy databases: one damaged and one busy database end with kExitFailed.
  if (total > 0) return kExitFailed;
  return any_busy ? kExitBusy : kExitOk;
}
