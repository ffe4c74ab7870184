/*
 * Common ground for the subcommands: messages, argument handling, opening a database and changing
 * directory. A command first calls begin_command and stops with the status it gives when that
 * returns false. Failures after that come back as text in *error for the caller to print, so only
 * report_error and usage_error write to standard error.
 */
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"

// Flushes standard output first, so that buffered results appear ahead of the message when both
// streams go to the same place.
void report_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "vornadb: %s\n", message.c_str());
}

int usage_error(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "vornadb %s: %s\nTry 'vornadb %s --help'.\n", command.c_str(),
               message.c_str(), command.c_str());
  return kExitUsage;
}

// On true, *status is left untouched. A command line that does not parse is a usage error even if
// it also holds --help, because args->help is looked at only after cli_parse succeeds.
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
  switch (code) {
    case DB_OK: return "DB_OK";
    case DB_BAD_DATABASE: return "DB_BAD_DATABASE";
    case DB_BAD_INDEX: return "DB_BAD_INDEX";
    case DB_ALREADY_OPEN: return "DB_ALREADY_OPEN";
    case DB_NO_CURRENT_RECORD: return "DB_NO_CURRENT_RECORD";
    case DB_NO_MEMORY: return "DB_NO_MEMORY";
    case DB_NOT_KEYED: return "DB_NOT_KEYED";
    case DB_IO_ERROR: return "DB_IO_ERROR";
    case DB_NO_SUCH_INDEX: return "DB_NO_SUCH_INDEX";
    case DB_INDEX_LAYER_ERROR: return "DB_INDEX_LAYER_ERROR";
    case DB_CANNOT_OPEN_DATA: return "DB_CANNOT_OPEN_DATA";
    case DB_KEY_TOO_LONG: return "DB_KEY_TOO_LONG";
    case DB_INDEX_FILE_ERROR: return "DB_INDEX_FILE_ERROR";
    case DB_BAD_PATH: return "DB_BAD_PATH";
    case DB_ALREADY_SET_UP: return "DB_ALREADY_SET_UP";
    case DB_CREATE_ERROR: return "DB_CREATE_ERROR";
    case DB_LOCKED: return "DB_LOCKED";
    case DB_JOURNAL_ERROR: return "DB_JOURNAL_ERROR";
    // Codes without a name keep their number, so 99 would read "error 99" if it had no case here.
    default: return "error " + std::to_string(code);
  }
}

// Success is told by the pointer, not by *error: a database opened in physical order returns
// non-null with *error filled in as a warning. When null is returned, *physical_only is not set.
Database* open_database(const std::string& dos, bool* physical_only, std::string* error) {
  std::vector<char> path(dos.begin(), dos.end());
  path.push_back('\0');
  Database* db = db_open(path.data());
  if (db == nullptr) {
    *error = "cannot open database " + dos + " (" + db_error_name(db_error) + ")";
    if (db_error == DB_BAD_PATH) {
      *error += "; a DOS name has at most 8 characters and a directory at most 63: map a deep "
                "host directory to a drive (VORNA_DRIVE_V=/its/path) and name it from there";
    } else if (db_error == DB_LOCKED) {
      *error += "; it is in use by another program (a conversion): run again when it has "
                "finished";
    } else if (db_error == DB_JOURNAL_ERROR) {
      *error += "; an interrupted run left its journal beside it and undoing that run failed";
    } else if (db_error == DB_CANNOT_OPEN_DATA) {
      std::string host = dos_to_host(dos + ".DB");
      if (!host.empty()) *error += "; looked for " + host;
    }
    return nullptr;
  }
  *physical_only = db_error != DB_OK;
  // db_error is consulted even after a successful open, since a handle together with a code other
  // than DB_OK is how the fallback shows itself.
  if (*physical_only) {
    *error = "the index file of " + dos + " cannot be used (" + db_error_name(db_error) + ")";
  }
  return db;
}

bool enter_catalog_directory(const std::string& dir, std::string* error) {
  // This changes the directory of the whole process, so relative host paths used afterwards
  // resolve against `dir`.
  if (chdir(dir.c_str()) != 0) {
    *error = "cannot enter directory " + dir;
    return false;
  }
  return true;
}
