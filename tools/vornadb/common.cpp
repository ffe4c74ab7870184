/*
 * Supplies what the commands share: messages on standard error, the start of argument handling,
 * and the opening of databases with failures put into words. begin_command sends parse errors
 * through usage_error, which also yields the exit status. open_database leaves a mark when a
 * database is locked, and open_met_busy reports that mark afterwards.
 */
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "catalog/explain.h"
#include "platform/dosfs.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"

void report_error(const std::string& message) {
  // Buffered output is pushed out first, so the message follows what was printed before it when
  // both streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "vornadb: %s\n", message.c_str());
}

int usage_error(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "vornadb %s: %s\nTry 'vornadb %s --help'.\n", command.c_str(),
               message.c_str(), command.c_str());
  return kExitUsage;
}

bool begin_command(const char* command, int argc, char** argv, const CliGrammar& grammar,
                   const char* help, CliArgs* args, int* status) {
  std::string error;
  if (!cli_parse(argc, argv, 0, grammar, args, &error)) {
    *status = usage_error(command, error);
    return false;
  }
  if (args->help) {
    std::fputs(help, stdout);
    *status = kExitOk;
    return false;
  }
  return true;
}

std::string db_error_name(int16_t code) {
  char words[512];
  cat_engine_error_words(code, words, sizeof words);
  return words;
}

namespace {

// Set by open_database and never cleared, so one locked database counts for the rest of the run.
bool met_busy = false;

}  // namespace

bool open_met_busy() { return met_busy; }

Database* open_database(const std::string& dos, bool* physical_only, std::string* error) {
  std::vector<char> path(dos.begin(), dos.end());
  path.push_back('\0');
  Database* db = db_open(path.data());
  if (db == nullptr) {
    if (db_error == DB_LOCKED) met_busy = true;
    char why[2 * PLAT_MAX_HOST_PATH + 512];
    cat_explain_open_failure(dos.c_str(), db_error, why, sizeof why);
    *error = "cannot open database " + dos + ": " + why;
    return nullptr;
  }
  *physical_only = db_error != DB_OK;
  // The database is open even so: error is filled although the result is not null, so callers must
  // judge failure by the pointer.
  if (*physical_only) {
    char why[2 * PLAT_MAX_HOST_PATH + 512];
    cat_explain_index_failure(dos.c_str(), db_error, why, sizeof why);
    *error = "the index file of " + dos + " cannot be used (" + why + ")";
  }
  return db;
}

bool enter_catalog_directory(const std::string& dir, std::string* error) {
  if (chdir(dir.c_str()) != 0) {
    *error = "cannot enter directory " + dir;
    return false;
  }
  return true;
}

void declare_run_databases(const std::vector<std::string>& dos_names) {
  std::vector<const char*> list;
  for (const std::string& name : dos_names) list.push_back(name.c_str());
  // A name the engine cannot use is reported when its database is opened.
  db_declare_run_databases(list.data(), static_cast<int16_t>(list.size()));
}
