// The database level's part in a run (engine/journal/journal.h): every
// database is attached to the journal before its data file is read, its
// descriptors are registered once both files are open, and the run ends -
// committed or rolled back - when the last open database is closed.
#include <cerrno>
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/journal/journal.h"
#include "platform/dosfs.h"

namespace {

// How the next db_open locks its database.
int16_t open_mode = DB_OPEN_EXCLUSIVE;

}  // namespace

void db_set_open_mode(int16_t mode) {
  open_mode = mode == DB_OPEN_SHARED ? DB_OPEN_SHARED : DB_OPEN_EXCLUSIVE;
}

bool db_opening_shared() { return open_mode == DB_OPEN_SHARED; }

Database* db_open_read_only(char* path) {
  const int16_t mode = open_mode;
  open_mode = DB_OPEN_SHARED;
  Database* db = db_open(path);
  open_mode = mode;
  return db;
}

BTreeHandle* db_open_tree(Database* db) {
  pc_read_only_opens = db->read_only ? 1 : 0;
  BTreeHandle* h = bt_open(db->index_name, db_key_order);
  pc_read_only_opens = 0;
  return h;
}

int16_t db_declare_run_databases(const char* const* dos_paths, int16_t count) {
  constexpr int16_t kMost = 16;
  if (count < 0 || (count > 0 && dos_paths == nullptr)) count = 0;
  static char data_host[kMost][PLAT_MAX_HOST_PATH];
  static char index_host[kMost][PLAT_MAX_HOST_PATH];
  const char* data[kMost];
  const char* index[kMost];
  int16_t declared = 0;
  int16_t result = 1;
  for (int16_t i = 0; i < count; ++i) {
    char path[DB_NAME_SIZE];
    char data_name[DB_NAME_SIZE];
    char index_name[DB_NAME_SIZE];
    const size_t n = dos_paths[i] != nullptr ? std::strlen(dos_paths[i]) : sizeof path;
    bool usable = declared < kMost && n < sizeof path;
    if (usable) {
      std::memcpy(path, dos_paths[i], n + 1);
      for (char* p = path; *p != '\0'; ++p) {
        if (*p == '/') *p = '\\';
      }
      usable = db_canonical_names(path, data_name, index_name) == 1 &&
               plat_dos_to_host(data_name, data_host[declared], PLAT_MAX_HOST_PATH) == 1 &&
               plat_dos_to_host(index_name, index_host[declared], PLAT_MAX_HOST_PATH) == 1;
    }
    if (!usable) {
      result = -1;  // no database can be opened by that path
      continue;
    }
    data[declared] = data_host[declared];
    index[declared] = index_host[declared];
    ++declared;
  }
  jnl_declare_run_databases(data, index, declared);
  return result;
}

const char* db_journal_problem_path() { return jnl_problem_path(); }
const char* db_journal_problem_reason() { return jnl_problem_reason(); }

int16_t db_kept_journal(Database* db) {
  if (!db_prologue(db)) return -1;
  return jnl_kept_journal(db->journal_slot);
}

int16_t db_attach_journal(Database* db, const char* data_name, const char* index_name) {
  char data_host[PLAT_MAX_HOST_PATH];
  char index_host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(data_name, data_host, sizeof data_host) != 1 ||
      plat_dos_to_host(index_name, index_host, sizeof index_host) != 1) {
    return DB_CANNOT_OPEN_DATA;
  }
  int16_t code = JNL_OK;
  db->journal_slot =
      jnl_attach(data_host, index_host, open_mode == DB_OPEN_EXCLUSIVE ? 1 : 0, &code);
  switch (code) {
    case JNL_OK:
      return DB_OK;
    case JNL_LOCKED:
      return DB_LOCKED;
    case JNL_CANNOT_LOCK:
      return DB_CANNOT_OPEN_DATA;
    case JNL_REFUSED:
      return DB_JOURNAL_REFUSED;
    case JNL_DAMAGED:
      return DB_JOURNAL_DAMAGED;
    case JNL_CANNOT_WRITE:
      return DB_JOURNAL_READ_ONLY;
    default:
      return DB_JOURNAL_ERROR;
  }
}

void db_register_journal(Database* db) {
  int16_t index_fd = -1;
  if (db->catalog != nullptr && db->catalog->tree != nullptr && db->catalog->tree->file != nullptr) {
    index_fd = db->catalog->tree->file->descriptor;
  }
  jnl_register(db->journal_slot, db->fd, index_fd);
}

void db_leave_run(int16_t slot, int16_t* result, int16_t* code) {
  jnl_detach(slot, *result != 1 ? 1 : 0);
  // The run ends with the last database closed - unless an index file is
  // still open in the page cache (a close that failed), whose pages could
  // still be written: then db_close_all ends it after the index layer's
  // shutdown. A commit that failed and was undone fails the close.
  if (db_databases != nullptr || pc_files != nullptr) return;
  // The caller reports the host's reason for a failure met before.
  const int host_error = errno;
  if (jnl_end_run() != JNL_RUN_KEPT && *result == 1) {
    *result = -1;
    *code = DB_IO_ERROR;
  } else {
    errno = host_error;
  }
}

int16_t db_abort_all() {
  jnl_abort_run();
  db_close_all();
  return db_run_outcome();
}

int16_t db_run_outcome() {
  switch (jnl_last_outcome()) {
    case JNL_RUN_UNDONE:
      return DB_RUN_UNDONE;
    case JNL_RUN_UNDO_FAILED:
      return DB_RUN_UNDO_FAILED;
    default:
      return DB_RUN_KEPT;
  }
}
