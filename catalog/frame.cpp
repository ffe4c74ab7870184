// Program identity, the run's diagnostic line and the single exit routine.
//
// Every end of a converter run goes through cat_exit: it closes the engine
// (which writes every changed index page back), prints the "Exit %d" line
// the program owes its caller, and - for a run that failed - one line on
// standard error that says in the user's terms what went wrong. Standard
// output carries only the lines the conversion itself prints.
#include <signal.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/dry_run.h"
#include "catalog/progress.h"
#include "catalog/summary.h"
#include "catalog/catalog.h"
#include "catalog/explain.h"
#include "engine/btree/btree.h"
#include "platform/dosfs.h"
#include "platform/durable.h"

CatProgram cat_program = CAT_KALMCONV;
int cat_argc = 0;
char** cat_argv = nullptr;

namespace {

// The diagnostic of the run; the last cat_diagnose wins. Empty: none yet.
char diagnostic[2048];

}  // namespace

const char* cat_program_name() {
  switch (cat_program) {
    case CAT_DURMCONV:
      return "durmconv";
    case CAT_TELVCONV:
      return "telvconv";
    case CAT_KALMCONV:
    default:
      return "kalmconv";
  }
}

namespace {

const char* program_name() { return cat_program_name(); }

}  // namespace

void cat_diagnose(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(diagnostic, sizeof diagnostic, format, args);
  va_end(args);
  // The diagnostic is one line: a line break inside a file name or a foreign
  // text must not split it.
  for (char* p = diagnostic; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r') *p = ' ';
  }
}

void cat_warn(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r') *p = ' ';
  }
  cat_progress_end();
  fprintf(stderr, "%s: warning: %s\n", program_name(), text);
  fflush(stderr);
}

namespace {

// Words for an I/O failure: the host's reason. A file size limit is told
// apart from a full disk, since its fix is another one.
const char* io_reason(int host_error) {
  switch (host_error) {
    case ENOSPC:
    case EDQUOT:
      return "disk full";
    case EFBIG:
      return "file size limit reached (see ulimit -f)";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case 0:
    case EIO:
      return "I/O error";
    default:
      return strerror(host_error);
  }
}

// What became of the run's changes, for the diagnostic of a failed run.
const char* outcome_words() {
  switch (db_run_outcome()) {
    case DB_RUN_UNDONE:
      return "the run was undone: the Vorna databases are as they were before it";
    case DB_RUN_UNDO_FAILED:
      return "undoing the run failed as well: its journals stay beside the databases, and the "
             "next run of kalmconv, durmconv, telvconv or vornadb on them undoes it";
    default:
      return "nothing had been changed yet";
  }
}

// Closes the four databases of the run one by one, so that a failure can be
// named, then whatever else is open; the last close commits the run, or
// undoes it when a close failed. True when every close succeeded; else the
// diagnostic names the first database that failed.
bool close_databases() {
  Database** const dbs[] = {&cat_description_db, &cat_catalog_db, &cat_disk_db, &cat_member_db};
  char failed[1024] = "";
  for (Database** db : dbs) {
    if (*db == nullptr) continue;
    // The name is looked up before the handle is closed and cleared.
    const char* shown = cat_database_shown(*db);
    const int16_t closed = db_close(*db);
    *db = nullptr;
    if (closed != 1 && failed[0] == '\0') {
      char reason[128];
      cat_engine_reason(reason, sizeof reason);
      snprintf(failed, sizeof failed, "writing back %s failed: %s", shown, reason);
    }
  }
  if (db_close_all() != 1 && failed[0] == '\0') {
    char reason[128];
    cat_engine_reason(reason, sizeof reason);
    snprintf(failed, sizeof failed, "closing the Vorna databases failed: %s", reason);
  }
  if (failed[0] == '\0') return true;
  cat_diagnose("%s; %s", failed, outcome_words());
  return false;
}

[[noreturn]] void end_run(int16_t code, bool undo) {
  cat_progress_end();
  if (undo) {
    // A second stop signal must not cut the rollback short.
    plat_ignore_stop_signals();
    cat_description_db = cat_catalog_db = cat_disk_db = cat_member_db = nullptr;
    db_abort_all();
  } else if (cat_flush_records(), !close_databases()) {
    code = CAT_EXIT_WRITE_FAILED;
  }
  const bool dry_run = cat_dry_run_active();
  cat_dry_run_finish();
  const bool silent = cat_program == CAT_DURMCONV && (code == 0 || code == 33);
  if (!silent) printf("Exit %d\n", code);
  fflush(stdout);
  // 33 has printed its own explanation on standard output already; the
  // diagnostic adds the fix.
  if (code != 0 && (code != 33 || diagnostic[0] != '\0')) {
    char hint[PLAT_MAX_HOST_PATH + 64];
    if (diagnostic[0] != '\0' && undo) {
      fprintf(stderr, "%s: %s; %s\n", program_name(), diagnostic, outcome_words());
    } else if (diagnostic[0] != '\0' && cat_catalog_hint(code, hint, sizeof hint)) {
      fprintf(stderr, "%s: %s; %s\n", program_name(), diagnostic, hint);
    } else if (diagnostic[0] != '\0' && cat_exit_fix(code) != nullptr) {
      fprintf(stderr, "%s: %s; %s\n", program_name(), diagnostic, cat_exit_fix(code));
    } else if (diagnostic[0] != '\0') {
      fprintf(stderr, "%s: %s\n", program_name(), diagnostic);
    } else {
      fprintf(stderr, "%s: the run ended with code %d\n", program_name(), code);
    }
  }
  if (cat_summary.reached) {
    char summary[1024];
    cat_summary_line(code, undo, dry_run, summary,
                     sizeof summary);
    fprintf(stderr, "%s: %s\n", program_name(), summary);
  }
  fflush(stderr);
  exit(code);
}

// The stop signal that arrived, 0 while none did.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace

void cat_watch_stop_signals() { plat_catch_stop_signals(on_stop_signal); }

void cat_check_stop() {
  if (stop_signal == 0) return;
  cat_diagnose("stopped by %s", signal_name(stop_signal));
  cat_fail_run(CAT_EXIT_INTERRUPTED);
}

void cat_engine_reason(char* out, int32_t size) {
  const int host_error = errno;
  if (size <= 0) return;
  const size_t n = static_cast<size_t>(size);
  switch (db_error) {
    case DB_KEY_TOO_LONG:
      snprintf(out, n, "a key is too long for an index page");
      return;
    case DB_BAD_RECORD:
      snprintf(out, n, "the record is too long for the database");
      return;
    case DB_NO_MEMORY:
      snprintf(out, n, "out of memory");
      return;
    case DB_IO_ERROR:
      snprintf(out, n, "%s on the data file", io_reason(host_error));
      return;
    case DB_INDEX_LAYER_ERROR:
      break;
    default:
      cat_engine_error_words(db_error, out, n);
      return;
  }
  if (bt_error == BT_E_KEY_TOO_LONG) {
    snprintf(out, n, "a key is too long for an index page");
  } else if (bt_error == BT_E_NO_MEMORY || pc_error == PC_NO_MEMORY) {
    snprintf(out, n, "out of memory");
  } else if (pc_error == PC_IO_ERROR || bt_error == BT_E_WRITE || bt_error == BT_E_FLUSH ||
             bt_error == BT_E_CLOSE || bt_error == BT_E_NONE) {
    // No detail left (a later step of a close succeeded): what fails while
    // closing is writing.
    snprintf(out, n, "%s on the index file", io_reason(host_error));
  } else if (pc_error == PC_NO_FREE_BUFFER) {
    snprintf(out, n, "no free page buffer for the index file");
  } else {
    snprintf(out, n, "%s", cat_index_error_text(bt_error));
  }
}

void cat_exit(int16_t code) { end_run(code, false); }

void cat_fail_run(int16_t code) { end_run(code, true); }
