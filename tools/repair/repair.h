// Repairing one database: its index file rebuilt from its data file.
//
//   1. The data file is walked (data_walk.h); damaged records become free
//      blocks and a torn tail is cut off, in a mended copy, never in place.
//   2. Unless forced, a database whose data file needs no mending and whose
//      index file passes the database checker is left alone (sound).
//   3. Index definitions come from the old index file's catalog entries when
//      they can be read, else from the Vorna schema (for the databases that
//      vorna.cfg names), else from --index options; the page size is the old
//      file's when its header is sound, else 2048.
//   4. Every entry (catalog entries, every record under every keyed index,
//      both free-space entries of every free block) is sorted into the
//      index file's order and handed to bt_build, which writes a new index
//      file under the temporary base name (below). The tree checker and the
//      database checker must both find it sound.
//   5. Only then are the old files replaced, each by one rename, after the
//      old index file (and a data file that was mended) has been kept under
//      its backup name; the directory is synced. A failure before the
//      renames removes the temporary files and leaves the old ones as they
//      were; if the data file was replaced and the index rename then fails,
//      the old data file is put back.
//
// Names, all 8.3 names beside the database BASE (NAME is BASE's file name):
//   temporary pair   the first six characters of NAME and "$R", ".DB" and
//                    ".IDX" (VRNCAT$R.DB, VRNCAT$R.IDX). Never overwritten: a
//                    repair refuses to start while either exists.
//   backups          NAME.OLD (the old index file) and NAME.ODB (the old data
//                    file, only when it was mended); an earlier backup of that
//                    name is replaced.
//
// Order of keys in the rebuilt file: the database's file order, db_key_order
// (free-space keys byte by byte, all others folded); equal keys are ordered
// by record address.
//
// Lock and hot journal: before anything is read, repair_lock_database opens
// the database exclusively, which rolls back a journal that an interrupted
// run left beside it (so that no later rollback can write old bytes over the
// rebuilt index) and takes its lock; the database stays open, and locked,
// until repair_unlock_database. A database in use by another program is not
// repaired.
#ifndef VORNA_TOOLS_REPAIR_REPAIR_H_
#define VORNA_TOOLS_REPAIR_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tools/repair/files.h"

struct RepairRequest {
  std::string dos;  // DOS name of the database, without extension
  // The Vorna schema's indexes when vorna.cfg names the database, else null.
  const DbIndexDefinition* schema = nullptr;
  int16_t schema_count = 0;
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

// Repairs one database. The engine must be set up with pages at least as
// large as the old index file's, and no database may be open. `lines`
// receives what was found and done, one report line each, without the
// database's name; `error` says why a failed repair stopped.
RepairResult repair_database(const RepairRequest& request, const RepairFileOps& ops,
                             std::vector<std::string>* lines, std::string* error);

// Takes the database's exclusive lock and rolls a hot journal back. True
// when the repair may go on; false with *error when the database is in use
// or its journal cannot be rolled back.
bool repair_lock_database(const std::string& dos, std::string* error);
void repair_unlock_database(const std::string& dos);

#endif  // VORNA_TOOLS_REPAIR_REPAIR_H_
