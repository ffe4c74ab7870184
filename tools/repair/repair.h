// Repairing databases: each index file rebuilt from its data file, and the
// files of every database given replaced as one unit.
//
// Steps of repair_databases:
//   1. Lock. Every database is attached exclusively before anything is read
//      (the lock a conversion holds), which also rolls back a journal an
//      interrupted run left; they stay locked until the end. A database in
//      use by another program stops the whole repair before anything is
//      written.
//   2. Leftovers. What an interrupted repair left beside them (its list, its
//      temporary pairs) is put back or removed (engine/journal/replace.h).
//   3. Per database (prepare_one): the data file is walked read-only and
//      streaming (engine/db/walk.h); broken records become free blocks and a
//      torn tail is cut off, in the new copy, never in place. Unless forced, a
//      database whose data file needs no mending and that passes the database
//      checker and its extra check (the schema check of a catalog's database)
//      is left alone (sound). Index definitions: for a database with a schema
//      (vorna.cfg names it) every index of the Vorna schema, the old index
//      file's definition kept where it is the same, the schema's used where it
//      differs or is missing (each difference reported), the old file's other
//      indexes kept; without a schema the old file's catalog, else --index
//      options. The page size is the old file's when its header is sound and
//      the size lies in 512..32767, else 2048.
//   4. The entries (catalog entries, every record under every keyed index,
//      both free-space entries of every free block) are sorted into the
//      index file's order and handed to bt_build, which writes NAME6$R.IDX;
//      the data file's copy is NAME6$R.DB. The new pair must pass the tree
//      checker, the database checker and the extra check; both are synced.
//   5. When every database is sound or has its new pair, the pairs replace
//      the old files as one unit (rpl_replace); when any cannot be repaired,
//      every new pair is removed and nothing is replaced.
//
// Order of keys in the rebuilt file: the database's file order, db_key_order
// (free-space keys byte by byte, all others folded); equal keys are ordered
// by record address.
//
// Memory: the data file is never held whole; the entries of the index file
// being built are (their keys and a 16-byte slot each).
#ifndef VORNA_TOOLS_REPAIR_REPAIR_H_
#define VORNA_TOOLS_REPAIR_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/engine.h"

// A check of the rebuilt (or the old) database beyond the database checker:
// reports each problem through `sink` and returns how many there are.
typedef int32_t (*RepairExtraCheck)(Database* db, int16_t which, DbCheckSink sink, void* context);

struct RepairRequest {
  std::string dos;  // DOS name of the database, without extension
  // The Vorna schema's indexes when vorna.cfg names the database, else null.
  const DbIndexDefinition* schema = nullptr;
  int16_t schema_count = 0;
  // The extra check and the argument it is given (the Vorna database).
  RepairExtraCheck extra_check = nullptr;
  int16_t which = 0;
  std::vector<std::string> index_options;  // --index texts
  bool dry_run = false;  // report only; write nothing
  bool backup = true;    // keep NAME.OLD (and NAME.ODB)
  bool force = false;    // rebuild even a sound database
};

enum class RepairResult {
  kSound,        // nothing to repair; nothing written
  kRepaired,     // the new files are in place
  kWouldRepair,  // dry run: a repair would go ahead
  kFailed,       // not repaired; the old files are as they were
};

struct RepairOutcome {
  RepairResult result = RepairResult::kFailed;
  std::vector<std::string> lines;  // what was found and done, one line each
  std::string error;               // why a failed one stopped
  bool busy = false;  // failed because another program has a database open
};

// Repairs the databases of `requests` (at most 8, the options of the first
// one count for all: dry_run, backup, force) as one unit: either every one
// that needs it is repaired, or none is and every old file is as it was.
// Requires the engine set up with pages at least as large as the old index
// files' and no database open. One outcome per request, in order.
std::vector<RepairOutcome> repair_databases(const std::vector<RepairRequest>& requests);

// One database (repair_databases of one request).
RepairResult repair_database(const RepairRequest& request, std::vector<std::string>* lines,
                             std::string* error);

#endif  // VORNA_TOOLS_REPAIR_REPAIR_H_
