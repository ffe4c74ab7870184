// The run: attached databases with their locks, the journals made for the
// databases the run changes, the write hook, commit and rollback (see
// journal.h for the protocol and journal_format.h for the files).
#include "engine/journal/journal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/journal/journal_format.h"
#include "engine/journal/recovery.h"
#include "platform/durable.h"
#include "platform/fileid.h"

namespace {

constexpr int16_t kSlots = 16;
constexpr int32_t kDescriptors = 256;  // the platform's descriptors are below

struct Slot {
  bool used;
  bool exclusive;
  bool open;       // the database is open (attached and not yet detached)
  bool journaled;  // its journal exists
  int32_t lock;
  int16_t fd[2];  // registered descriptors: data file, index file; -1 none
  int16_t journal_fd;
  int32_t journal_end;
  int32_t length[2];  // original lengths; -1 for an index file it has not
  int16_t chunk_shift[2];
  uint8_t* saved[2];  // one bit per chunk of the original length
  char file_path[2][PLAT_MAX_HOST_PATH];
  char journal_path[PLAT_MAX_HOST_PATH];
  bool kept;  // a damaged journal of an interrupted run lies beside it
};

Slot slots[kSlots];
// Slot and file of each registered descriptor: (slot * 2 + file) + 1; 0
// none; kOrphan for a descriptor of a database that was closed during the
// run while its file may still be open in the page cache (a close that
// failed): the run's files take no more writes, so such a write is refused
// as long as the descriptor still names the same file.
int16_t descriptor_owner[kDescriptors];
constexpr int16_t kOrphan = -1;
PlatFileId descriptor_identity[kDescriptors];

// The run.
bool run_started = false;  // its run journal exists
uint64_t run_number = 0;
int16_t run_fd = -1;
int32_t run_end = 0;
char run_path[PLAT_MAX_HOST_PATH];
bool run_failed = false;    // roll back at the end
bool run_aborting = false;  // refuse every write to the run's files
int16_t last_outcome = JNL_RUN_KEPT;

uint8_t* chunk_buffer = nullptr;  // JNL_RECORD_HEAD + the largest chunk
int32_t chunk_capacity = 0;

bool copy_path(char* out, const char* in) {
  const size_t n = in != nullptr ? std::strlen(in) : 0;
  if (in == nullptr || n >= static_cast<size_t>(PLAT_MAX_HOST_PATH)) return false;
  std::memcpy(out, in, n + 1);
  return true;
}

bool sibling_path(const char* path, const char* ext, char* out) {
  return jnl_sibling_path(path, ext, out);
}

// The databases declared for runs (jnl_declare_run_databases), and the
// list recovery is given at each attach.
JnlDatabase declared[kSlots];
int16_t declared_count = 0;
JnlDatabase recovery_list[kSlots];

// True when this process holds the database whose journal is `journal_path`.
bool held_here(const char* journal_path) {
  for (const Slot& s : slots) {
    if (s.used && std::strcmp(s.journal_path, journal_path) == 0) return true;
  }
  return false;
}

// Recovery for the database `own` (exclusively locked): with the declared
// databases when it is one of them, else alone.
int16_t recover(const JnlDatabase& own) {
  int16_t count = 0;
  int16_t self = -1;
  for (int16_t i = 0; i < declared_count; ++i) {
    if (std::strcmp(declared[i].data, own.data) == 0) self = i;
  }
  if (self >= 0) {
    for (int16_t i = 0; i < declared_count; ++i) recovery_list[count++] = declared[i];
  } else {
    recovery_list[count++] = own;
    self = 0;
  }
  return jnl_recover(recovery_list, count, self, held_here);
}

// True when any journal file of `db` lies beside it.
bool journal_beside(const JnlDatabase& db) {
  return plat_exists_host(db.journal) == 1 || plat_exists_host(db.run) == 1;
}

// ---- The run's journals ----------------------------------------------------------

// Appends `n` bytes to a journal file whose end is *end.
bool append(int16_t fd, int32_t* end, const uint8_t* bytes, int32_t n) {
  if (plat_seek(fd, *end) != *end || plat_write(fd, bytes, n) != n) return false;
  *end += n;
  return true;
}

// Creates a new file at `path` (removing a leftover first); its descriptor or -1.
int16_t create_fresh(const char* path) {
  if (plat_remove_host(path) < 0) return -1;
  return plat_create_host(path);
}

// Steps 1 and 2 of the protocol for `s`: the run journal exists and lists
// the journal of `s`, durably.
bool list_in_run(const Slot& s) {
  if (!run_started) {
    if (!sibling_path(s.file_path[0], ".JNR", run_path)) return false;
    run_number = plat_unique_number();
    run_fd = create_fresh(run_path);
    if (run_fd < 0) return false;
    run_started = true;
    run_end = 0;
    uint8_t head[JNL_RUN_HEAD];
    jnl_encode_run_head(head, run_number);
    if (!append(run_fd, &run_end, head, JNL_RUN_HEAD) || plat_sync(run_fd) != 1 ||
        plat_sync_parent(run_path) != 1) {
      return false;
    }
  }
  static uint8_t entry[PLAT_MAX_HOST_PATH + 8];
  const int32_t n = jnl_encode_run_entry(run_number, s.journal_path, entry, sizeof entry);
  return n > 0 && append(run_fd, &run_end, entry, n) && plat_sync(run_fd) == 1;
}

// Chunks of 256 KiB, or larger for a large file so that it has at most 64 of
// them (up to JNL_MAX_STRETCH): every chunk costs one sync of the journal the
// first time it is saved, and a run that adds to a large catalog touches
// pages all over its index files.
int16_t chunk_shift_for(int32_t length) {
  int16_t shift = 18;
  while (shift < 24 && (static_cast<int64_t>(1) << shift) * 64 < length) ++shift;
  return shift;
}

// Step 3: the journal of `s` with the original lengths, durably.
bool start_journal(Slot& s) {
  if (!list_in_run(s)) return false;
  static JnlHeader h;
  h.run_number = run_number;
  copy_path(h.run_path, run_path);
  for (int i = 0; i < 2; ++i) {
    s.length[i] = s.fd[i] >= 0 ? plat_file_length(s.fd[i]) : -1;
    if (s.fd[i] >= 0 && s.length[i] < 0) return false;
    copy_path(h.file_path[i], s.length[i] >= 0 ? s.file_path[i] : "");
    h.length[i] = s.length[i];
    s.chunk_shift[i] = chunk_shift_for(s.length[i]);
    const int64_t chunks = s.length[i] > 0 ? ((s.length[i] - 1) >> s.chunk_shift[i]) + 1 : 0;
    s.saved[i] = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(chunks / 8 + 1)));
    if (s.saved[i] == nullptr) return false;
    std::memset(s.saved[i], 0, static_cast<size_t>(chunks / 8 + 1));
    const int32_t needed = JNL_RECORD_HEAD + (static_cast<int32_t>(1) << s.chunk_shift[i]);
    if (needed > chunk_capacity) {
      plat_free(chunk_buffer);
      chunk_buffer = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(needed)));
      chunk_capacity = chunk_buffer != nullptr ? needed : 0;
      if (chunk_buffer == nullptr) return false;
    }
  }
  static uint8_t header[3 * PLAT_MAX_HOST_PATH + 64];
  const int32_t n = jnl_encode_header(h, header, sizeof header);
  if (n < 0) return false;
  s.journal_fd = create_fresh(s.journal_path);
  if (s.journal_fd < 0) return false;
  s.journaled = true;
  s.journal_end = 0;
  return append(s.journal_fd, &s.journal_end, header, n) && plat_sync(s.journal_fd) == 1 &&
         plat_sync_parent(s.journal_path) == 1;
}

// Step 4 for one chunk of file `file` of `s`: its original bytes appended.
bool save_chunk(Slot& s, int16_t file, int64_t chunk) {
  const int32_t offset = static_cast<int32_t>(chunk << s.chunk_shift[file]);
  int32_t n = static_cast<int32_t>(1) << s.chunk_shift[file];
  if (n > s.length[file] - offset) n = s.length[file] - offset;
  uint8_t* bytes = chunk_buffer + JNL_RECORD_HEAD;
  if (plat_peek(s.fd[file], bytes, n, offset) != n) return false;
  jnl_encode_record_head(chunk_buffer, run_number, file, offset, n, bytes);
  if (!append(s.journal_fd, &s.journal_end, chunk_buffer, JNL_RECORD_HEAD + n)) return false;
  s.saved[file][chunk / 8] = static_cast<uint8_t>(s.saved[file][chunk / 8] | (1u << (chunk % 8)));
  return true;
}

// True when writing `length` bytes at `offset` of `fd` would leave the file
// exactly as it is (every byte there already equal, nothing appended).
bool unchanged(int16_t fd, int64_t offset, int32_t length, const void* bytes) {
  static uint8_t current[4096];
  if (bytes == nullptr || length <= 0 || offset < 0 || offset > INT32_MAX - length) return false;
  const uint8_t* want = static_cast<const uint8_t*>(bytes);
  for (int32_t done = 0; done < length;) {
    const int32_t n = length - done < 4096 ? length - done : 4096;
    if (plat_peek(fd, current, n, static_cast<int32_t>(offset) + done) != n ||
        std::memcmp(current, want + done, static_cast<size_t>(n)) != 0) {
      return false;
    }
    done += n;
  }
  return true;
}

// The slot's descriptors no longer belong to it; `orphan`: until the end of
// the run they still refuse writes.
void forget_descriptors(Slot& s, bool orphan) {
  for (int16_t& fd : s.fd) {
    if (fd >= 0 && fd < kDescriptors) descriptor_owner[fd] = orphan ? kOrphan : 0;
    fd = -1;
  }
}

void release_slot(Slot& s) {
  forget_descriptors(s, false);
  if (s.journal_fd >= 0) plat_close(s.journal_fd);
  plat_unlock(s.lock);
  plat_free(s.saved[0]);
  plat_free(s.saved[1]);
  s = Slot{};
  s.lock = -1;
  s.fd[0] = s.fd[1] = s.journal_fd = -1;
}

// Opens the file at `path` and syncs it: true on success.
bool sync_path(const char* path) {
  const int16_t fd = plat_open_rw_host(path);
  if (fd < 0) return false;
  const bool ok = plat_sync(fd) == 1;
  return plat_close(fd) == 0 && ok;
}

// Steps 6 to 8. False when the commit point was not reached.
bool commit() {
  for (Slot& s : slots) {
    if (!s.used || !s.journaled) continue;
    for (int i = 0; i < 2; ++i) {
      if (s.length[i] >= 0 && !sync_path(s.file_path[i])) return false;
    }
  }
  if (run_started) {
    plat_close(run_fd);
    run_fd = -1;
    if (plat_remove_host(run_path) != 1) return false;
    plat_sync_parent(run_path);
  }
  // Committed. A journal that cannot be removed now is stale: the next open
  // removes it.
  for (Slot& s : slots) {
    if (!s.used || !s.journaled) continue;
    plat_close(s.journal_fd);
    s.journal_fd = -1;
    if (plat_remove_host(s.journal_path) == 1) plat_sync_parent(s.journal_path);
  }
  return true;
}

// Steps 9 and 10. True when every journal was rolled back. A stop signal
// waits until the rollback is complete.
bool roll_back() {
  plat_hold_stop_signals(1);
  bool ok = true;
  for (Slot& s : slots) {
    if (!s.used || !s.journaled) continue;
    plat_close(s.journal_fd);
    s.journal_fd = -1;
    static JnlDatabase db;
    if (!jnl_database_paths(s.file_path[0], s.file_path[1], &db) ||
        jnl_roll_back_own(db, run_number, run_path) != 1) {
      ok = false;
    }
  }
  if (run_started) {
    plat_close(run_fd);
    run_fd = -1;
    if (ok && (plat_remove_host(run_path) < 0 || plat_sync_parent(run_path) != 1)) ok = false;
  }
  plat_hold_stop_signals(0);
  return ok;
}

}  // namespace

int16_t jnl_attach(const char* data_host, const char* index_host, int16_t exclusive,
                   int16_t* code) {
  *code = JNL_OK;
  jnl_set_problem("", "");
  int16_t free_slot = -1;
  for (int16_t i = 0; i < kSlots; ++i) {
    Slot& s = slots[i];
    if (!s.used) {
      if (free_slot < 0) free_slot = i;
      continue;
    }
    // Reopened within the run: the slot (and its journal) carries on.
    if (s.exclusive && !s.open && std::strcmp(s.file_path[0], data_host) == 0) {
      s.open = true;
      return i;
    }
  }
  if (free_slot < 0) {
    *code = JNL_TOO_MANY;
    return -1;
  }
  Slot& s = slots[free_slot];
  s = Slot{};
  s.lock = -1;
  s.fd[0] = s.fd[1] = s.journal_fd = -1;
  if (!copy_path(s.file_path[0], data_host) || !copy_path(s.file_path[1], index_host) ||
      !sibling_path(data_host, ".JNL", s.journal_path)) {
    *code = JNL_CANNOT_LOCK;
    return -1;
  }
  static JnlDatabase own;
  if (!jnl_database_paths(data_host, index_host, &own)) {
    *code = JNL_CANNOT_LOCK;
    return -1;
  }
  // Recovery needs the database to itself: the exclusive lock comes first
  // for readers too, and is then made shared.
  s.lock = plat_lock_host(data_host, 1);
  bool unlocked = false;
  if (s.lock == PLAT_LOCK_BUSY && exclusive == 0) {
    s.lock = plat_lock_host(data_host, 0);
    if (s.lock >= 0 && journal_beside(own)) {
      plat_unlock(s.lock);  // a journal that other readers keep from recovery
      s.lock = PLAT_LOCK_BUSY;
    }
  } else if (s.lock == PLAT_LOCK_NONE && exclusive == 0 && !journal_beside(own)) {
    // No locks on this file system: a reader goes on where nothing is to be
    // undone.
    unlocked = true;
  } else if (s.lock >= 0) {
    // A stop signal waits until the rollback is complete.
    plat_hold_stop_signals(1);
    *code = recover(own);
    plat_hold_stop_signals(0);
    if (*code == JNL_OK && exclusive == 0 && plat_lock_change(s.lock, 0) != 1) *code = JNL_LOCKED;
    if (*code != JNL_OK) {
      plat_unlock(s.lock);
      s.lock = -1;
      return -1;
    }
  }
  if (s.lock < 0 && !unlocked) {
    *code = s.lock == PLAT_LOCK_BUSY ? JNL_LOCKED : JNL_CANNOT_LOCK;
    s.lock = -1;
    return -1;
  }
  s.kept = plat_exists_host(own.kept) == 1;
  if (s.kept) {
    if (exclusive != 0) {
      jnl_set_problem(own.kept, "it is the damaged journal of an interrupted run over this "
                      "database, kept under that name");
      plat_unlock(s.lock);
      s.lock = -1;
      *code = JNL_DAMAGED;
      return -1;
    }
    fprintf(stderr,
            "warning: %s is the damaged journal of an interrupted run over %s: the database may "
            "hold part of that run; repair it or restore it from a backup, then remove %s\n",
            own.kept, data_host, own.kept);
  }
  s.used = true;
  s.open = true;
  s.exclusive = exclusive != 0;
  return free_slot;
}

void jnl_declare_run_databases(const char* const* data_hosts, const char* const* index_hosts,
                               int16_t count) {
  declared_count = 0;
  for (int16_t i = 0; i < count && declared_count < kSlots; ++i) {
    if (data_hosts[i] == nullptr || index_hosts[i] == nullptr) continue;
    if (jnl_database_paths(data_hosts[i], index_hosts[i], &declared[declared_count])) {
      ++declared_count;
    }
  }
}

int16_t jnl_kept_journal(int16_t slot) {
  return slot >= 0 && slot < kSlots && slots[slot].used && slots[slot].kept ? 1 : 0;
}

void jnl_register(int16_t slot, int16_t data_fd, int16_t index_fd) {
  if (slot < 0 || slot >= kSlots || !slots[slot].used || !slots[slot].exclusive) return;
  Slot& s = slots[slot];
  const int16_t fds[2] = {data_fd, index_fd};
  for (int16_t i = 0; i < 2; ++i) {
    s.fd[i] = fds[i];
    if (fds[i] >= 0 && fds[i] < kDescriptors) {
      descriptor_owner[fds[i]] = static_cast<int16_t>(slot * 2 + i + 1);
      plat_file_id_fd(fds[i], &descriptor_identity[fds[i]]);
    }
  }
}

void jnl_detach(int16_t slot, int16_t failed) {
  if (slot < 0 || slot >= kSlots || !slots[slot].used) return;
  Slot& s = slots[slot];
  forget_descriptors(s, s.exclusive);
  s.open = false;
  if (!s.exclusive) {
    release_slot(s);
    return;
  }
  // A failed close dooms the run: nothing more is written to its files.
  if (failed != 0) run_failed = run_aborting = true;
}

int16_t jnl_before_write(int16_t fd, int64_t offset, int32_t length, const void* bytes) {
  if (fd < 0 || fd >= kDescriptors || descriptor_owner[fd] == 0) return 1;
  if (descriptor_owner[fd] == kOrphan) {
    PlatFileId now;
    plat_file_id_fd(fd, &now);
    const PlatFileId& was = descriptor_identity[fd];
    // Another file only when the host says so: two unknown identities count
    // as the same file, and the write stays refused.
    const bool same = now.known == was.known && (now.known == 0 || plat_same_file(now, was));
    if (!same) {
      descriptor_owner[fd] = 0;  // the number now names another file
      return 1;
    }
    return -1;
  }
  const int16_t owner = static_cast<int16_t>(descriptor_owner[fd] - 1);
  Slot& s = slots[owner / 2];
  const int16_t file = static_cast<int16_t>(owner % 2);
  // Refused writes leave errno as the failure that doomed the run set it.
  if (run_aborting) return -1;
  // Before the run has changed this database, a write that leaves its file
  // as it is (an unchanged header written back at close) needs no journal.
  if (!s.journaled && unchanged(s.fd[file], offset, length, bytes)) return 1;
  if (!s.journaled && !start_journal(s)) {
    // The journal may now end in a half-written stretch: nothing more is
    // written, and the run is undone at its end.
    run_failed = run_aborting = true;
    return -1;
  }
  if (length <= 0 || offset < 0 || offset >= s.length[file]) return 1;
  const int64_t end = offset + length < s.length[file] ? offset + length : s.length[file];
  bool saved = false;
  bool checked = false;
  for (int64_t c = offset >> s.chunk_shift[file]; c <= (end - 1) >> s.chunk_shift[file]; ++c) {
    if ((s.saved[file][c / 8] & (1u << (c % 8))) != 0) continue;
    // Unsaved bytes that the write leaves as they are need no saving.
    if (!checked && unchanged(s.fd[file], offset, length, bytes)) return 1;
    checked = true;
    if (!save_chunk(s, file, c)) {
      run_failed = run_aborting = true;
      return -1;
    }
    saved = true;
  }
  if (saved && plat_sync(s.journal_fd) != 1) {
    run_failed = run_aborting = true;
    return -1;
  }
  return 1;
}

void jnl_abort_run() {
  last_outcome = JNL_RUN_KEPT;  // until the run's end says otherwise
  run_failed = true;
  run_aborting = true;
}

int16_t jnl_end_run() {
  bool any = false;
  for (const Slot& s : slots) {
    if (!s.used) continue;
    if (s.open) return JNL_RUN_KEPT;  // not the end yet
    any = true;
  }
  if (!any) {
    run_failed = run_aborting = false;
    return JNL_RUN_KEPT;
  }
  int16_t outcome = JNL_RUN_KEPT;
  if (run_failed || !commit()) {
    outcome = roll_back() ? JNL_RUN_UNDONE : JNL_RUN_UNDO_FAILED;
  }
  for (Slot& s : slots) {
    if (s.used) release_slot(s);
  }
  for (int16_t& owner : descriptor_owner) {
    if (owner == kOrphan) owner = 0;
  }
  if (run_fd >= 0) plat_close(run_fd);
  run_fd = -1;
  run_started = false;
  run_failed = false;
  run_aborting = false;
  plat_free(chunk_buffer);
  chunk_buffer = nullptr;
  chunk_capacity = 0;
  last_outcome = outcome;
  return outcome;
}

int16_t jnl_last_outcome() { return last_outcome; }
