// Recovery: undoing an interrupted run from its journals without ever
// letting a journal choose which files are written, cut or removed.
//
// A journal file is outside input: anyone who can put a file beside a
// database can make it say anything. So recovery derives every file it may
// touch from the databases it was told of, never from what a journal says:
//   - a database journal NAME.JNL covers exactly NAME.DB and NAME.IDX in its
//     own directory; the names its header stores must end in those names (a
//     moved or copied catalog keeps its names, so it is rolled back where it
//     now is, never in the directory the header names);
//   - a run journal NAME.JNR is only read beside a database of the run; each
//     entry must name the journal of one of the run's databases (the
//     databases the caller declared, by default only the one being opened),
//     and stands for that database's own journal;
//   - every journal and data file is opened without following a symbolic
//     link and must be a regular file;
//   - a rollback never makes a file longer than it is now and never writes
//     past the original length the journal states: a journal that says
//     otherwise is damaged.
// Every journal of the run is checked before anything is changed: a journal
// that is refused leaves every file as it was, itself included. A damaged
// journal of an interrupted run is kept as NAME.JBD (the database may hold
// part of that run); the other journals of the run are rolled back as usual.
#ifndef VORNA_ENGINE_JOURNAL_RECOVERY_H_
#define VORNA_ENGINE_JOURNAL_RECOVERY_H_

#include <cstdint>

#include "engine/journal/journal_format.h"
#include "platform/dosfs.h"

// The files of one database, all derived from its data file's host path.
struct JnlDatabase {
  char data[PLAT_MAX_HOST_PATH];     // NAME.DB
  char index[PLAT_MAX_HOST_PATH];    // NAME.IDX
  char journal[PLAT_MAX_HOST_PATH];  // NAME.JNL
  char run[PLAT_MAX_HOST_PATH];      // NAME.JNR
  char kept[PLAT_MAX_HOST_PATH];     // NAME.JBD: a damaged journal kept
};

// Fills *out from the host paths of a database's data and index file. False
// when a path does not fit.
bool jnl_database_paths(const char* data_host, const char* index_host, JnlDatabase* out);

// `path` with the extension of its last component replaced by `ext`
// (".JNL"); false when it does not fit.
bool jnl_sibling_path(const char* path, const char* ext, char* out);

// Undoes what an interrupted run left beside databases[own], which the
// caller holds exclusively locked. `databases` (count of them, own among
// them) are every database the run may have changed. `held(journal)` tells
// whether this process holds the database of that journal already (it needs
// no lock then). Returns JNL_OK, JNL_LOCKED (another program holds a
// database of the run: its journal and the run journal are left for it),
// JNL_REFUSED, JNL_CANNOT_WRITE or JNL_RECOVERY_FAILED (journal.h); for every
// code but JNL_OK and JNL_LOCKED, jnl_problem_path and jnl_problem_reason say
// which file and why.
int16_t jnl_recover(const JnlDatabase* databases, int16_t count, int16_t own,
                    bool (*held)(const char* journal));

// Rolls back the journal of `db` written by this process's own run (run
// number `run_number`, run journal `run_path`): checked like any other, then written back, both
// files cut to their original lengths and synced, the journal removed and
// its directory synced. A damaged one is kept as NAME.JBD. 1 done, -1
// failure (the journal stays for the next open).
int16_t jnl_roll_back_own(const JnlDatabase& db, uint64_t run_number, const char* run_path);

// Sets the file and reason jnl_problem_path and jnl_problem_reason report.
void jnl_set_problem(const char* path, const char* reason);

#endif  // VORNA_ENGINE_JOURNAL_RECOVERY_H_
