// The rollback journal: every run that changes databases is all or nothing,
// against failed writes and against crashes, across all databases of the run.
//
// A run is the time from the first database opened for writing until no
// database is open any more. This module owns the order of every write and
// sync that makes that safe; the page cache (block writes) and the database
// level (data-file writes) ask it before each write, through
// jnl_before_write.
//
// Files, all beside the databases (host directory of each data file):
//   NAME.JNL  one per database the run changes: the original lengths of its
//             data and index file and the original bytes of every stretch
//             the run overwrites, each saved before its first overwrite.
//   NAME.JNR  one per run, beside the first database the run changes: the
//             list of the run's .JNL files. Its existence is the mark of an
//             unfinished run.
// Each .JNL names the .JNR of its run and carries the run's number (a value
// that differs between runs), so an old .JNL is never taken for part of a
// newer run.
//
// Order of writes and syncs ("sync" forces a file's bytes and length to the
// disk, "dir" the directory entry of a name created or removed):
//   first change of a database in the run
//     1. (first database only) create NAME.JNR with the run number, sync, dir
//     2. append the database's .JNL name to the .JNR, sync
//     3. create the .JNL with its header (run number, .JNR name, data and
//        index file names and lengths), sync, dir
//   before a write that reaches bytes of the original file length not yet
//   saved in this run
//     4. append the original bytes of the stretches it covers (whole chunks:
//        256 KiB or 1/64 of the file, whichever is larger), sync
//     5. the write itself (appends past the original length need nothing:
//        rollback cuts the file back)
//   commit, when the last database of the run is closed with every write-back
//   done
//     6. sync every data and index file of the run
//     7. remove the .JNR, dir                      <- the commit point
//     8. remove each .JNL, dir
//   rollback (a failed write, a failed close, a stop signal, or at the next
//   open after a crash)
//     9. for each .JNL: write every saved stretch back, cut both files to
//        their original lengths, sync both, remove the .JNL, dir
//    10. remove the .JNR, dir
// A .JNL is hot when its .JNR (the one of that name beside a database of the
// run) exists and carries the same run number; a hot
// .JNL at open means the run died before its commit point, and every .JNL of
// that run is rolled back, so the databases of a run come back together. A
// .JNL whose .JNR is gone belongs to a committed run and is removed; so is a
// .JNR beside the database opened whose run left no hot .JNL. When
// another program holds one of the databases of the run to be undone, that
// database's journal is left to its holder's open, and the database being
// opened is refused as locked rather than started on. Records
// carry a checksum: a record cut short by a crash was never followed by its
// overwrite and ends the list. Rollback is idempotent, so a crash during a
// rollback is undone by the next open in the same way.
//
// The paths the journals store are names only: recovery derives every file
// it reads, writes, cuts or removes from the databases it was told of and
// checks the stored names against them, and refuses a journal that names
// anything else (engine/journal/recovery.h). A damaged journal of a run to
// be undone is kept beside its database as NAME.JBD, which refuses writers
// until it is removed.
//
// Locks: a database is attached exclusively (writers) or shared (readers)
// with an advisory lock on its data file that lives until the end of the run
// (exclusive) or until it is closed (shared). A lock another process holds
// is refused at once.
#ifndef VORNA_ENGINE_JOURNAL_JOURNAL_H_
#define VORNA_ENGINE_JOURNAL_JOURNAL_H_

#include <cstdint>

enum : int16_t {
  JNL_OK = 0,
  JNL_LOCKED = 1,           // another process holds a conflicting lock
  JNL_CANNOT_LOCK = 2,      // the data file cannot be opened for locking
  JNL_RECOVERY_FAILED = 3,  // an interrupted run could not be rolled back
  JNL_TOO_MANY = 4,         // more databases than the run can follow
  // A journal or run journal beside the database names files that are not
  // the run's own, is a symbolic link or not a regular file, or cannot be
  // read as one: nothing was written, cut or removed, the journal stays.
  JNL_REFUSED = 5,
  // A damaged journal of an interrupted run is kept beside the database as
  // NAME.JBD: writers are refused until it is dealt with.
  JNL_DAMAGED = 6,
  // An interrupted run is to be undone, and this process may not write the
  // files or directories that takes.
  JNL_CANNOT_WRITE = 7,
};

// Outcome of the last run that ended.
enum : int16_t {
  JNL_RUN_KEPT = 0,          // committed, or nothing was changed
  JNL_RUN_UNDONE = 1,        // rolled back: the databases are as before the run
  JNL_RUN_UNDO_FAILED = -1,  // the rollback failed; the journals stay for the
                             // next open to roll back
};

// Declares the databases (host paths of data and index files, `count` of
// each, at most 16) one run may span: the databases a catalog's
// configuration names. Recovery accepts a run journal's entries only where
// each stands for the journal of one of them, and looks for run journals
// only beside them (see recovery.h). A database attached that is not among
// them (and every database while none are declared, count 0) is recovered
// alone: a run journal that lists any other database is refused.
void jnl_declare_run_databases(const char* const* data_hosts, const char* const* index_hosts,
                               int16_t count);

// Attaches the database with data file `data_host` and index file
// `index_host` (host paths; the index may be missing) before it is read:
// takes its lock and, when an interrupted run left a hot journal, rolls that
// run back first (saying so on standard error). A shared attach that finds
// the database's damaged journal kept beside it (NAME.JBD) goes on with a
// warning on standard error (jnl_kept_journal then says so); an exclusive
// one is refused with JNL_DAMAGED. A shared attach on a file system without
// locks goes on unlocked when no journal lies beside the database. Returns
// a slot (0 or more), or -1 with *code set (and, for JNL_REFUSED,
// JNL_DAMAGED, JNL_CANNOT_WRITE and JNL_RECOVERY_FAILED, the file and the
// reason in jnl_problem_path and jnl_problem_reason).
int16_t jnl_attach(const char* data_host, const char* index_host, int16_t exclusive,
                   int16_t* code);

// The journal file the last refused attach is about, and why (a clause such
// as "it names /x as its data file, which is not the database beside it");
// "" before any.
const char* jnl_problem_path();
const char* jnl_problem_reason();

// 1 when the database of `slot` has a damaged journal kept beside it
// (NAME.JBD), else 0.
int16_t jnl_kept_journal(int16_t slot);

// The descriptors through which an attached database writes its two files
// (-1: none). Only writes through registered descriptors are journaled.
void jnl_register(int16_t slot, int16_t data_fd, int16_t index_fd);

// The database of `slot` was closed; `failed` non-zero when closing it
// failed, which makes the run roll back at its end (and refuse every further
// write to its files). A shared slot is released at once, an exclusive one
// at the end of the run; until then writes through the descriptors it had
// are refused while they still name the same file.
void jnl_detach(int16_t slot, int16_t failed);

// Asks before the `length` bytes at `bytes` are written at `offset` of
// descriptor `fd`: 1 the write may go ahead (the original bytes are saved
// and synced when the run needs them), -1 it must not (the journal could not
// be written, or the run is being undone). Writes through other descriptors
// always get 1. A write that leaves the bytes as they are needs nothing
// saved, and creates no journal.
int16_t jnl_before_write(int16_t fd, int64_t offset, int32_t length, const void* bytes);

// From now on the run is to be undone: every further write to its files is
// refused, and its end rolls it back.
void jnl_abort_run();

// Ends the run once no attached database is open: commits it, or rolls it
// back when it failed or was aborted (or when committing fails). Returns the
// outcome; JNL_RUN_KEPT when there was no run. Stop signals wait while a
// rollback runs (also at attach).
int16_t jnl_end_run();

// The outcome of the last run that ended (JNL_RUN_KEPT before any).
int16_t jnl_last_outcome();

#endif  // VORNA_ENGINE_JOURNAL_JOURNAL_H_
