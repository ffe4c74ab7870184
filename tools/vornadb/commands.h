// The vornadb subcommands. Each takes the arguments after its own name and
// returns the process exit status: 0 success, 1 the operation failed or (for
// check) found a problem, 2 the command line was wrong, 3 (kExitBusy) a
// database is in use by another program.
#ifndef VORNA_TOOLS_VORNADB_COMMANDS_H_
#define VORNA_TOOLS_VORNADB_COMMANDS_H_

#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tools/vornadb/cli.h"

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A database was in use by another program (a running conversion): busy,
// not damaged. The reading commands end with it (find, whose 2 is trouble,
// too); check only when it found no problem in the databases it could open.
constexpr int kExitBusy = 3;

int cmd_create_catalog(int argc, char** argv);
int cmd_create(int argc, char** argv);
int cmd_indexes(int argc, char** argv);
int cmd_dump(int argc, char** argv);
int cmd_check(int argc, char** argv);
int cmd_config(int argc, char** argv);
int cmd_remove_disk(int argc, char** argv);
int cmd_export(int argc, char** argv);
int cmd_repair(int argc, char** argv);
int cmd_find(int argc, char** argv);
int cmd_stats(int argc, char** argv);
int cmd_tree(int argc, char** argv);
int cmd_dupes(int argc, char** argv);
// find with --text: the word search in descriptions (cmd_find_text.cpp).
bool find_wants_text(int argc, char** argv);
int cmd_find_text(int argc, char** argv);

// Shared by the commands.

// Prints "vornadb: <message>" to standard error.
void report_error(const std::string& message);
// Prints the usage error and a pointer to --help; returns kExitUsage.
int usage_error(const std::string& command, const std::string& message);

// Parses a command's arguments by `grammar` into *args. True when the command
// is to go on; false when it is done already, with *status set: kExitUsage
// after a usage error, kExitOk after `help` was printed for --help.
bool begin_command(const char* command, int argc, char** argv, const CliGrammar& grammar,
                   const char* help, CliArgs* args, int* status);

// Opens a database by DOS name (the engine must be set up). Null with
// `error` set when it cannot be opened. `physical_only` tells whether the
// engine fell back to physical order because the index file is unusable.
Database* open_database(const std::string& dos, bool* physical_only, std::string* error);

// True once open_database met a database in use by another program.
bool open_met_busy();

// An engine error code in words, as the converters say it (catalog/explain.h).
std::string db_error_name(int16_t code);

// Tells the engine the databases (DOS names) an interrupted run of the
// converters may have changed together: the four of vorna.cfg (see
// db_declare_run_databases). Empty: every database is recovered alone.
void declare_run_databases(const std::vector<std::string>& dos_names);

// Makes `dir` the working directory, where the converters expect vorna.cfg.
bool enter_catalog_directory(const std::string& dir, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_COMMANDS_H_
