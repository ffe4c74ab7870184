// Recovery of interrupted runs (see recovery.h): every journal of a run is
// checked against the files derived from the run's databases, then the run
// is undone, or nothing is changed at all.
#include "engine/journal/recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/journal/journal.h"
#include "platform/durable.h"

namespace {

char problem_path[PLAT_MAX_HOST_PATH];
char problem_reason[PLAT_MAX_HOST_PATH + 256];

bool copy_path(char* out, const char* in) {
  const size_t n = in != nullptr ? std::strlen(in) : 0;
  if (in == nullptr || n >= static_cast<size_t>(PLAT_MAX_HOST_PATH)) return false;
  std::memcpy(out, in, n + 1);
  return true;
}

// Sets the problem and returns `code`.
int16_t problem(int16_t code, const char* path, const char* reason) {
  jnl_set_problem(path, reason);
  return code;
}

// What is to become of one database journal of the run.
enum Plan : int16_t {
  PLAN_NONE = 0,       // missing, or another run's: left alone
  PLAN_ROLL_BACK = 1,  // written back, then removed
  PLAN_REMOVE = 2,     // never completed: nothing was written under it
  PLAN_KEEP = 3,       // damaged: kept as NAME.JBD
};

// True when the names the header stores end in the names of `db`'s files
// and of `run_path`; otherwise false with the problem set.
bool names_match(const JnlHeader& h, const JnlDatabase& db, const char* run_path) {
  char why[PLAT_MAX_HOST_PATH + 128];
  if (!jnl_same_name(h.file_path[0], db.data)) {
    snprintf(why, sizeof why, "it names %.*s as its data file, which is not the database beside it",
             PLAT_MAX_HOST_PATH - 1, h.file_path[0]);
  } else if (h.length[1] >= 0 && !jnl_same_name(h.file_path[1], db.index)) {
    snprintf(why, sizeof why, "it names %.*s as its index file, which is not the database beside "
             "it", PLAT_MAX_HOST_PATH - 1, h.file_path[1]);
  } else if (run_path != nullptr && !jnl_same_name(h.run_path, run_path)) {
    snprintf(why, sizeof why, "it names %.*s as its run journal, which is not beside a database "
             "of its run", PLAT_MAX_HOST_PATH - 1, h.run_path);
  } else {
    return true;
  }
  jnl_set_problem(db.journal, why);
  return false;
}

// Opens the files the journal covers for writing them back: JNL_OK with
// files[] set, or a code with the problem set (and nothing left open). A
// file shorter than the original length the journal states makes it damaged
// (*damaged true).
int16_t open_files(const JnlDatabase& db, const JnlHeader& h, int16_t files[2], bool* damaged) {
  files[0] = files[1] = -1;
  *damaged = false;
  const char* paths[2] = {db.data, db.index};
  for (int i = 0; i < 2; ++i) {
    if (h.length[i] < 0) continue;
    files[i] = plat_open_regular_host(paths[i], 1);
    int16_t code = JNL_OK;
    if (files[i] < 0) {
      if (errno == ELOOP || errno == EINVAL) {
        code = problem(JNL_REFUSED, paths[i], "it is a symbolic link or not a regular file");
      } else if (errno == EACCES || errno == EROFS || errno == EPERM) {
        code = problem(JNL_CANNOT_WRITE, paths[i], "this user may not write it");
      } else if (errno == ENOENT) {
        *damaged = true;  // a run never removes a file it covers
      } else {
        code = problem(JNL_RECOVERY_FAILED, paths[i], "it cannot be opened");
      }
    } else {
      const int32_t now = plat_file_length(files[i]);
      if (now < 0) {
        code = problem(JNL_RECOVERY_FAILED, paths[i], "its length cannot be read");
      } else if (h.length[i] > now) {
        *damaged = true;  // a run never makes a file shorter
      }
    }
    if (code != JNL_OK || *damaged) {
      for (int k = 0; k < 2; ++k) {
        if (files[k] >= 0) plat_close(files[k]);
        files[k] = -1;
      }
      return code;
    }
  }
  return JNL_OK;
}

void close_files(int16_t files[2]) {
  for (int i = 0; i < 2; ++i) {
    if (files[i] >= 0) plat_close(files[i]);
    files[i] = -1;
  }
}

// Decides what becomes of the journal of `db` in the run `run_path` with
// number `number`. JNL_OK with *plan set, or a refusal code.
int16_t check_journal(const JnlDatabase& db, uint64_t number, const char* run_path,
                      int16_t* plan) {
  static JnlHeader h;
  *plan = PLAN_NONE;
  switch (jnl_read_journal_header(db.journal, &h)) {
    case JNL_HEADER_MISSING: return JNL_OK;
    case JNL_HEADER_REFUSED:
      return problem(JNL_REFUSED, db.journal, "it is a symbolic link or not a regular file");
    case JNL_HEADER_UNFINISHED: *plan = PLAN_REMOVE; return JNL_OK;
    case JNL_HEADER_DAMAGED: *plan = PLAN_KEEP; return JNL_OK;
    case JNL_HEADER_VALID: break;
    default: return problem(JNL_RECOVERY_FAILED, db.journal, "it cannot be read");
  }
  if (h.run_number != number) return JNL_OK;  // another run's
  if (!names_match(h, db, run_path)) return JNL_REFUSED;
  const int16_t journal = plat_open_regular_host(db.journal, 0);
  int32_t pos = 0;
  if (journal < 0 || jnl_read_header(journal, &h, &pos) != JNL_HEADER_VALID) {
    if (journal >= 0) plat_close(journal);
    return problem(JNL_RECOVERY_FAILED, db.journal, "it cannot be read");
  }
  int16_t files[2];
  bool damaged = false;
  int16_t code = open_files(db, h, files, &damaged);
  if (code == JNL_OK && !damaged) {
    const int16_t walk = jnl_walk_stretches(journal, pos, h, nullptr);
    if (walk < 0) code = problem(JNL_RECOVERY_FAILED, db.journal, "it cannot be read");
    damaged = walk == 0;
  }
  close_files(files);
  plat_close(journal);
  if (code == JNL_OK) *plan = damaged ? PLAN_KEEP : PLAN_ROLL_BACK;
  return code;
}

// Syncs the directory of `path` after a name in it changed.
bool removed(const char* path) {
  const int16_t r = plat_remove_host(path);
  return r >= 0 && plat_sync_parent(path) == 1;
}

void note(const char* format, const char* a, const char* b) {
  fprintf(stderr, format, a, b);
}

// Carries out `plan` for the journal of `db` (checked just before). 1, or -1
// with the problem set.
int16_t carry_out(const JnlDatabase& db, int16_t plan) {
  if (plan == PLAN_NONE) return 1;
  if (plan == PLAN_REMOVE) {
    return removed(db.journal) ? 1 : problem(-1, db.journal, "it cannot be removed");
  }
  if (plan == PLAN_KEEP) {
    const int16_t r = plat_rename_new_host(db.journal, db.kept);
    if (r == 0) return problem(-1, db.kept, "it exists already, so the damaged journal beside it "
                               "cannot be kept under that name");
    if (r < 0 || plat_sync_parent(db.journal) != 1) {
      return problem(-1, db.journal, "it cannot be renamed");
    }
    fprintf(stderr,
            "warning: the journal of an interrupted run over %s is damaged; it was kept as %s, "
            "and the database may hold part of that run: repair it or restore it from a backup, "
            "then remove %s\n",
            db.data, db.kept, db.kept);
    return 1;
  }
  static JnlHeader h;
  const int16_t journal = plat_open_regular_host(db.journal, 0);
  int32_t pos = 0;
  int16_t files[2] = {-1, -1};
  bool damaged = false;
  bool ok = journal >= 0 && jnl_read_header(journal, &h, &pos) == JNL_HEADER_VALID &&
            open_files(db, h, files, &damaged) == JNL_OK && !damaged &&
            jnl_walk_stretches(journal, pos, h, files) == 1;
  for (int i = 0; i < 2; ++i) {
    if (files[i] < 0) continue;
    if (ok && (plat_truncate(files[i], h.length[i]) != 1 || plat_sync(files[i]) != 1)) ok = false;
    if (plat_close(files[i]) != 0) ok = false;
  }
  if (journal >= 0) plat_close(journal);
  if (!ok || !removed(db.journal)) return problem(-1, db.journal, "undoing it failed");
  return 1;
}

// The database whose file `which` (journal or run journal) a journal's
// stored path `stored` stands for: the one whose path it is exactly, else
// the only one whose name it ends in. -1 when none or several.
int16_t database_named(const JnlDatabase* dbs, int16_t count, const char* stored, bool run) {
  int16_t found = -1;
  int16_t named = 0;
  for (int16_t m = 0; m < count; ++m) {
    const char* path = run ? dbs[m].run : dbs[m].journal;
    if (std::strcmp(stored, path) == 0) return m;
    if (jnl_same_name(stored, path)) {
      found = m;
      ++named;
    }
  }
  return named == 1 ? found : -1;
}

bool can_change(const char* path) { return plat_parent_writable(path) == 1; }

// Undoes the run whose run journal lies beside dbs[rm]. See jnl_recover.
int16_t recover_run(const JnlDatabase* dbs, int16_t count, int16_t rm, int16_t own,
                    bool (*held)(const char*)) {
  static JnlRun run;
  const char* run_path = dbs[rm].run;
  switch (jnl_read_run(run_path, &run)) {
    case JNL_RUN_MISSING: return JNL_OK;
    case JNL_RUN_VALID: break;
    case JNL_RUN_UNFINISHED:
      // Its head was being written: it lists nothing.
      if (!can_change(run_path)) {
        return problem(JNL_CANNOT_WRITE, run_path, "this user may not change its directory");
      }
      if (removed(run_path)) return JNL_OK;
      return problem(JNL_RECOVERY_FAILED, run_path, "it cannot be removed");
    case JNL_RUN_REFUSED:
      return problem(JNL_REFUSED, run_path, "it is a symbolic link or not a regular file");
    case JNL_RUN_DAMAGED:
      return problem(JNL_REFUSED, run_path, "it is not a run journal this program wrote, or "
                     "lists more journals than a run makes");
    default: return problem(JNL_RECOVERY_FAILED, run_path, "it cannot be read");
  }
  // Every entry must stand for the journal of one of the run's databases.
  int16_t member[JNL_MAX_RUN_ENTRIES];
  int16_t members = 0;
  for (int16_t e = 0; e < run.count; ++e) {
    const int16_t m = database_named(dbs, count, run.entry[e], false);
    if (m < 0) {
      char why[PLAT_MAX_HOST_PATH + 160];
      snprintf(why, sizeof why, "it lists %.*s, which is not the journal of a database named "
               "for this run", PLAT_MAX_HOST_PATH - 1, run.entry[e]);
      return problem(JNL_REFUSED, run_path, why);
    }
    bool seen = false;
    for (int16_t i = 0; i < members; ++i) seen = seen || member[i] == m;
    if (!seen) member[members++] = m;
  }
  // Locks, then every journal checked, before anything changes.
  int32_t lock[JNL_MAX_RUN_ENTRIES];
  int16_t plan[JNL_MAX_RUN_ENTRIES];
  bool left = false;
  int16_t code = JNL_OK;
  for (int16_t i = 0; i < members; ++i) {
    lock[i] = -1;
    plan[i] = PLAN_NONE;
  }
  for (int16_t i = 0; i < members && code == JNL_OK; ++i) {
    const JnlDatabase& db = dbs[member[i]];
    if (member[i] != own && !held(db.journal)) {
      lock[i] = plat_lock_host(db.data, 1);
      if (lock[i] == PLAT_LOCK_BUSY) {
        left = true;  // its holder rolls it back when it opens it
        continue;
      }
    }
    code = check_journal(db, run.run_number, run_path, &plan[i]);
    if (code == JNL_OK && plan[i] != PLAN_NONE && !can_change(db.journal)) {
      code = problem(JNL_CANNOT_WRITE, db.journal, "this user may not change its directory");
    }
  }
  if (code == JNL_OK && !left && !can_change(run_path)) {
    code = problem(JNL_CANNOT_WRITE, run_path, "this user may not change its directory");
  }
  for (int16_t i = 0; i < members && code == JNL_OK; ++i) {
    if (carry_out(dbs[member[i]], plan[i]) != 1) {
      code = JNL_RECOVERY_FAILED;
    } else if (plan[i] == PLAN_ROLL_BACK) {
      note("note: an interrupted run had changed %s; it was undone from its journal %s, and the "
           "databases of that run are as they were before it\n",
           dbs[member[i]].data, dbs[member[i]].journal);
    }
  }
  for (int16_t i = 0; i < members; ++i) plat_unlock(lock[i]);
  if (code != JNL_OK) return code;
  // The database being opened must not start a run of its own while part
  // of the interrupted one is still to be undone.
  if (left) return JNL_LOCKED;
  if (removed(run_path)) return JNL_OK;
  return problem(JNL_RECOVERY_FAILED, run_path, "it cannot be removed");
}

// The length of the directory part of `path` (up to its last '/').
size_t directory_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) : 0;
}

// The journal `me` (header `h`, names checked) belongs to a run whose run
// journal lies beside another database than those named for this open. In
// its own directory that run journal can be looked at: when it is gone (or
// another run's) the run committed and the journal is a leftover, removed;
// when it is live, the run spans databases not named here and is refused.
// Elsewhere (another directory, or a catalog moved since) nothing can be
// told, and the journal is refused.
int16_t leftover_of_other_run(const JnlDatabase& me, const JnlHeader& h) {
  static char candidate[PLAT_MAX_HOST_PATH];
  const size_t dir = directory_length(me.journal);
  const char* name = h.run_path + directory_length(h.run_path);
  name = *name == '/' ? name + 1 : name;
  const size_t n = std::strlen(name);
  const bool beside = directory_length(h.run_path) == dir &&
                      std::strncmp(h.run_path, me.journal, dir) == 0 && n > 4 &&
                      jnl_same_name(name + n - 4, ".JNR") && dir + 1 + n < sizeof candidate;
  if (!beside) {
    char why[PLAT_MAX_HOST_PATH + 200];
    snprintf(why, sizeof why, "its run journal %.*s is not beside a database named for this "
             "command, so whether its run was interrupted cannot be told",
             PLAT_MAX_HOST_PATH - 1, h.run_path);
    return problem(JNL_REFUSED, me.journal, why);
  }
  std::memcpy(candidate, me.journal, dir + 1);
  std::memcpy(candidate + dir + 1, name, n + 1);
  static JnlRun run;
  const int16_t state = jnl_read_run(candidate, &run);
  if (state == JNL_RUN_MISSING || state == JNL_RUN_UNFINISHED ||
      (state == JNL_RUN_VALID && run.run_number != h.run_number)) {
    if (!can_change(me.journal)) {
      return problem(JNL_CANNOT_WRITE, me.journal, "this user may not change its directory");
    }
    if (removed(me.journal)) return JNL_OK;
    return problem(JNL_RECOVERY_FAILED, me.journal, "it cannot be removed");
  }
  if (state == JNL_RUN_VALID) {
    return problem(JNL_REFUSED, candidate, "it is the run journal of an interrupted run over "
                   "this database and others not named for this command");
  }
  if (state == JNL_RUN_READ_FAILED) {
    return problem(JNL_RECOVERY_FAILED, candidate, "it cannot be read");
  }
  return problem(JNL_REFUSED, candidate, "it is a symbolic link, not a regular file or not a "
                 "run journal this program wrote");
}

}  // namespace

void jnl_set_problem(const char* path, const char* reason) {
  if (!copy_path(problem_path, path)) problem_path[0] = '\0';
  snprintf(problem_reason, sizeof problem_reason, "%s", reason);
}

const char* jnl_problem_path() { return problem_path; }
const char* jnl_problem_reason() { return problem_reason; }

bool jnl_sibling_path(const char* path, const char* ext, char* out) {
  if (!copy_path(out, path)) return false;
  char* slash = std::strrchr(out, '/');
  char* dot = std::strrchr(slash != nullptr ? slash : out, '.');
  if (dot != nullptr) *dot = '\0';
  if (std::strlen(out) + std::strlen(ext) >= static_cast<size_t>(PLAT_MAX_HOST_PATH)) return false;
  std::strcat(out, ext);
  return true;
}

bool jnl_database_paths(const char* data_host, const char* index_host, JnlDatabase* out) {
  return copy_path(out->data, data_host) && copy_path(out->index, index_host) &&
         jnl_sibling_path(data_host, ".JNL", out->journal) &&
         jnl_sibling_path(data_host, ".JNR", out->run) &&
         jnl_sibling_path(data_host, ".JBD", out->kept);
}

int16_t jnl_recover(const JnlDatabase* dbs, int16_t count, int16_t own,
                    bool (*held)(const char* journal)) {
  const JnlDatabase& me = dbs[own];
  static JnlHeader h;
  static JnlRun run;
  switch (jnl_read_journal_header(me.journal, &h)) {
    case JNL_HEADER_MISSING: break;
    case JNL_HEADER_REFUSED:
      return problem(JNL_REFUSED, me.journal, "it is a symbolic link or not a regular file");
    case JNL_HEADER_VALID: {
      if (!names_match(h, me, nullptr)) return JNL_REFUSED;
      const int16_t rm = database_named(dbs, count, h.run_path, true);
      if (rm < 0) {
        const int16_t code = leftover_of_other_run(me, h);
        if (code != JNL_OK) return code;
        break;
      }
      const int16_t state = jnl_read_run(dbs[rm].run, &run);
      if (state == JNL_RUN_READ_FAILED) {
        return problem(JNL_RECOVERY_FAILED, dbs[rm].run, "it cannot be read");
      }
      if (state == JNL_RUN_REFUSED || state == JNL_RUN_DAMAGED) {
        return recover_run(dbs, count, rm, own, held);  // refuses it, naming why
      }
      if (state == JNL_RUN_VALID && run.run_number == h.run_number) {
        const int16_t code = recover_run(dbs, count, rm, own, held);
        if (code != JNL_OK) return code;
      }
      // Still there: its run committed (the run journal is gone, or another
      // run's), and the journal is a leftover.
      if (jnl_read_journal_header(me.journal, &h) == JNL_HEADER_VALID) {
        if (!can_change(me.journal)) {
          return problem(JNL_CANNOT_WRITE, me.journal, "this user may not change its directory");
        }
        if (!removed(me.journal)) {
          return problem(JNL_RECOVERY_FAILED, me.journal, "it cannot be removed");
        }
      }
      break;
    }
    case JNL_HEADER_UNFINISHED:
    case JNL_HEADER_DAMAGED: {
      // Without a header it belongs to the run whose run journal lists it.
      int16_t found = -1;
      for (int16_t m = 0; m < count && found < 0; ++m) {
        const int16_t state = jnl_read_run(dbs[m].run, &run);
        if (state == JNL_RUN_REFUSED || state == JNL_RUN_READ_FAILED) {
          return recover_run(dbs, count, m, own, held);  // refuses it, naming why
        }
        if (state != JNL_RUN_VALID) continue;
        for (int16_t e = 0; e < run.count; ++e) {
          if (database_named(dbs, count, run.entry[e], false) == own) found = m;
        }
      }
      if (found < 0) {
        return problem(JNL_REFUSED, me.journal, "it is not a journal this program can read, and "
                       "no interrupted run lists it");
      }
      const int16_t code = recover_run(dbs, count, found, own, held);
      if (code != JNL_OK) return code;
      break;
    }
    default: return problem(JNL_RECOVERY_FAILED, me.journal, "it cannot be read");
  }
  // A run journal beside this database of a run that died while starting,
  // or whose other databases have not been opened since.
  return recover_run(dbs, count, own, own, held);
}

int16_t jnl_roll_back_own(const JnlDatabase& db, uint64_t run_number, const char* run_path) {
  int16_t plan = PLAN_NONE;
  if (check_journal(db, run_number, run_path, &plan) != JNL_OK) return -1;
  return carry_out(db, plan);
}
