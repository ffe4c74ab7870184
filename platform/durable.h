// Durability services of the platform layer: making written bytes survive a
// crash or a power cut (sync of a file and of the directory that holds a
// name), cutting a file back to a length, removing a file, reading at an
// offset without moving the file position, advisory locks between programs,
// and the stop signals of a run.
//
// Every call reports failure by result and leaves errno as the host set it.
// plat_sync and plat_sync_parent count as PLAT_OP_SYNC for the fault switch
// of dosfs.h, plat_truncate and plat_remove_host as PLAT_OP_WRITE and
// plat_peek as PLAT_OP_READ, so that tests can fail or crash at any of them.
#ifndef VORNA_PLATFORM_DURABLE_H_
#define VORNA_PLATFORM_DURABLE_H_

#include <cstdint>

// ---- Sync, truncate, remove ---------------------------------------------------

// Makes everything written to the file behind descriptor `fd` durable, its
// length included (fdatasync). 1, or -1.
int16_t plat_sync(int16_t fd);

// Makes the directory entries of the directory holding `host_path` durable,
// so that a file created or removed there stays created or removed after a
// power cut. 1, or -1.
int16_t plat_sync_parent(const char* host_path);

// Sets the length of the file behind `fd` to `length` bytes. 1, or -1.
int16_t plat_truncate(int16_t fd, int32_t length);

// Length of the file behind `fd` without moving its position, or -1.
int32_t plat_file_length(int16_t fd);

// Removes the host file `host_path`: 1 removed, 0 there was none, -1 failure.
int16_t plat_remove_host(const char* host_path);

// Renames the host file `from` to `to` in the same directory without ever
// replacing a file: 1 renamed, 0 `to` exists already (nothing changed), -1
// failure. Counts as PLAT_OP_WRITE.
int16_t plat_rename_new_host(const char* from, const char* to);

// 1 when this process may create and remove files in the directory holding
// `host_path` (it is writable and not on a read-only file system), else 0.
int16_t plat_parent_writable(const char* host_path);

// Reads exactly n bytes at `offset` of the file behind `fd` without moving
// the descriptor's position. The count read (n, or fewer at the end of the
// file), or -1.
int32_t plat_peek(int16_t fd, void* buf, int32_t n, int32_t offset);

// Tests only: with `skip` non-zero, plat_sync and plat_sync_parent are
// counted and can be faulted as usual but not passed to the host. A process
// crash cannot tell a skipped sync from a real one (the host keeps what was
// written), so crash tests run without waiting for the disk.
void plat_sync_skip(int16_t skip);

// ---- Locks ----------------------------------------------------------------------
// Advisory whole-file locks between processes: any number of shared holders
// or one exclusive holder. A lock lives on a descriptor of its own (outside
// the descriptor table of dosfs.h), so closing other descriptors of the same
// file never drops it; ending the process always does. Nothing waits: a lock
// another process holds is reported at once.

constexpr int32_t PLAT_LOCK_BUSY = -2;
// The file system keeps no locks of this kind (a lock on it fails with
// ENOLCK, EOPNOTSUPP or EINVAL): only a reader may go on without one.
constexpr int32_t PLAT_LOCK_NONE = -3;

// Opens `host_path` and locks it (exclusive when `exclusive` is non-zero,
// else shared). A lock handle (0 or more); PLAT_LOCK_BUSY when another
// process holds a lock that conflicts; PLAT_LOCK_NONE when the file system
// takes no lock; -1 when the file cannot be opened.
int32_t plat_lock_host(const char* host_path, int16_t exclusive);
// Changes a held lock to exclusive or shared: 1, PLAT_LOCK_BUSY, or -1. A
// change that fails may leave the lock shared.
int32_t plat_lock_change(int32_t lock, int16_t exclusive);
// Releases the lock and its descriptor.
void plat_unlock(int32_t lock);

// ---- Run identity -----------------------------------------------------------------

// A number that differs between runs and between processes (time, process
// id and a counter mixed), for telling one run's files from an older run's.
uint64_t plat_unique_number();

// ---- Stop signals -----------------------------------------------------------------

// Routes SIGINT, SIGTERM and SIGHUP to `handler`, which receives the signal
// number. The handler runs in signal context: it may only set flags.
void plat_catch_stop_signals(void (*handler)(int));
// From now on SIGINT, SIGTERM and SIGHUP are ignored (while a run is undone
// at its end).
void plat_ignore_stop_signals();
// While `hold` is non-zero, SIGINT, SIGTERM and SIGHUP wait (blocked) and
// are delivered when the hold ends (around a rollback at open).
void plat_hold_stop_signals(int16_t hold);

#endif  // VORNA_PLATFORM_DURABLE_H_
