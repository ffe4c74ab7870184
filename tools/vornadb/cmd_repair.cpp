// vornadb repair: rebuild a database's index file from its data file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/progress.h"
#include "tools/repair/repair.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/schema_check.h"
#include "tools/vornadb/targets.h"

namespace {

// Turns the command line into one repair request per database, hands them all to repair_databases
// in a single call and reports what came back. The order matters: arguments are checked and
// resolved to targets first, then the engine is set up, then the repair runs. Targets, requests
// and outcomes are parallel lists, so one position means the same database in all three. Detail
// lines and summaries go to standard output, reasons to standard error, and the exit status is
// drawn from all the outcomes together.
const char kRepairHelp[] =
    "usage: vornadb repair [--dry-run] [--no-backup] [--force]\n"
    "                      [--index NAME:FIELD[,FIELD...]]... BASE...\n"
    "       vornadb repair [OPTIONS] CATALOG-DIR [BASE...]\n\n"
    "Rebuilds each database's index file (BASE.IDX) from its data file\n"
    "(BASE.DB): every record under every named index and both free-space\n"
    "entries of every free block.\n\n"
    "The data file is walked from its header to its end. A record whose fields\n"
    "are broken becomes a free block of the same extent; a stretch whose length\n"
    "word is zero or runs past the end of the file (a torn tail) is cut off,\n"
    "with everything after it. Each such place is reported.\n\n"
    "The named indexes (names, numbers, key fields) are those of the old index\n"
    "file's catalog when it can be read; else, for a database that vorna.cfg\n"
    "names, those of the Vorna schema; else those given with --index, numbered\n"
    "1, 2, ... as vornadb create numbers them. The page size is the old file's\n"
    "when its header is sound, else 2048.\n\n"
    "The new index file is built as NAME6$R.IDX beside the database (NAME6: the\n"
    "first six characters of its name), with NAME6$R.DB as its data file, and\n"
    "must pass the tree and database checkers; only then does it replace the\n"
    "old one by a rename. The old index file is kept as NAME.OLD and a mended\n"
    "data file's old version as NAME.ODB (replacing earlier backups of those\n"
    "names) unless --no-backup is given. A repair that fails leaves the old\n"
    "files as they were. A database that is already sound is left alone unless\n"
    "--force is given.\n\n"
    "  --dry-run     report what would be done; write nothing\n"
    "  --no-backup   keep no NAME.OLD or NAME.ODB\n"
    "  --force       rebuild the index file of a sound database too\n"
    "  --index D     an index definition, used only when neither the old index\n"
    "                file nor the Vorna schema gives them (repeatable)\n\n"
    "A directory holding vorna.cfg stands for the four databases it names,\n"
    "opened from that directory (at most one such directory per run). Other\n"
    "arguments are databases (BASE: a host path without extension, or a DOS\n"
    "name; see vornadb --help).\n\n"
    "Output: per database what was found and done, \"NAME: ...\"; then one\n"
    "summary line per database: \"NAME: repaired\", \"NAME: sound\", \"NAME:\n"
    "would be repaired\" (--dry-run) or \"NAME: not repaired\", the reason on\n"
    "standard error.\n"
    "Exit status: 0 when every database was repaired or is sound (with\n"
    "--dry-run: could be repaired); 1 otherwise; 2 usage error; 3 a database\n"
    "is in use by another program (nothing was repaired).\n";

// The schema check of a database vorna.cfg names.
int32_t schema_check_of(Database* db, int16_t which, DbCheckSink sink, void* context) {
  // A request carries the database as a plain int16_t, so this cast undoes the one cmd_repair
  // makes when it fills in `which`. It is handed out only for targets that vorna.cfg names.
  return check_converter_needs(db, static_cast<CatDatabase>(which), sink, context);
}

const char* summary_word(RepairResult r) {
  switch (r) {
    case RepairResult::kSound: return "sound";
    case RepairResult::kRepaired: return "repaired";
    case RepairResult::kWouldRepair: return "would be repaired";
    // Leaves the switch for the return below it, so a value outside the enumerators also reads
    // "not repaired".
    case RepairResult::kFailed: break;
  }
  return "not repaired";
}

}  // namespace

int cmd_repair(int argc, char** argv) {
  CliGrammar grammar{{"--dry-run", "--no-backup", "--force"}, {"--index"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("repair", argc, argv, grammar, kRepairHelp, &args, &early)) return early;
  if (args.positional.empty()) return usage_error("repair", "give at least one BASE");
  for (const std::string& s : args.all("--index")) {
    // The last colon is the one tested: "A:B:3" passes, while ":3" and "A:" are refused. Only this
    // shape is checked here, not the field list.
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) {
      return usage_error("repair", "--index wants NAME:FIELD[,FIELD...], got '" + s + "'");
    }
  }

  std::string error;
  std::vector<DatabaseTarget> targets;
  int failed = kExitOk;
  // The exit status of a failed resolution is chosen by resolve_targets and passed on unchanged.
  if (!resolve_targets("repair", args.positional, &targets, &failed)) return failed;

  // The engine is set up once for all targets, so it gets the largest page size among them, and at
  // least 2048: sizes 1024 and 4096 give 4096, 1024 alone gives 2048.
  int32_t page_size = 2048;
  for (const DatabaseTarget& t : targets) page_size = std::max(page_size, index_page_size(t.dos));
  if (!engine_setup(page_size, &error)) {
    report_error(error);
    return kExitFailed;
  }

  std::vector<RepairRequest> requests;
  for (const DatabaseTarget& t : targets) {
    RepairRequest request;
    request.dos = t.dos;
    // Other databases keep the request's defaults here and so bring no schema definitions; for
    // them --index is the last resort.
    if (t.in_config) {
      request.schema = vorna_index_definitions(t.which, &request.schema_count);
      request.extra_check = schema_check_of;
      request.which = static_cast<int16_t>(t.which);
    }
    // Each request gets the same --index definitions, so one set has to suit all the databases
    // that fall back on it.
    request.index_options = args.all("--index");
    request.dry_run = args.has_flag("--dry-run");
    request.backup = !args.has_flag("--no-backup");
    request.force = args.has_flag("--force");
    requests.push_back(request);
  }
  cat_progress_task(("vornadb repair: " + std::to_string(targets.size()) +
                     (targets.size() == 1 ? " database" : " databases")).c_str());
  const std::vector<RepairOutcome> outcomes = repair_databases(requests);
  cat_progress_end();
  bool all_ok = true;
  bool busy = false;
  // Relies on repair_databases returning one outcome per request, in request order.
  for (size_t i = 0; i < targets.size(); ++i) {
    const DatabaseTarget& t = targets[i];
    busy = busy || outcomes[i].busy;
    for (const std::string& l : outcomes[i].lines) std::printf("%s: %s\n", t.label.c_str(), l.c_str());
    if (outcomes[i].result != RepairResult::kFailed) continue;
    all_ok = false;
    std::string why = outcomes[i].error;
    // Tests that the message begins with these words, so rewording it where it is produced would
    // silently drop the hint. Databases from vorna.cfg already have the schema and don't need it.
    if (!t.in_config && why.find("no index definitions") == 0) {
      why += " (name the catalog directory to use the Vorna schema for its four databases)";
    }
    report_error(t.label + ": " + why);
  }
  // A second pass keeps the summary lines together, after the details of every database.
  for (size_t i = 0; i < targets.size(); ++i) {
    std::printf("%s: %s\n", targets[i].label.c_str(), summary_word(outcomes[i].result));
  }
  db_close_all();
  // Busy outranks failure: one database in use gives this status even when others failed for
  // another reason.
  if (busy) return kExitBusy;
  return all_ok ? kExitOk : kExitFailed;
}
