// Durability services on a POSIX host (see durable.h).
#include "platform/durable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"

namespace {

bool syncs_skipped = false;

// True when the fault switch lets the call of `op` go on.
bool allowed(PlatFaultOp op) { return plat_fault_hit(op) == 0; }

// fdatasync for files: it makes the data and the length durable, which is
// all a journal or a database needs; directories get a full fsync.
int sync_host(int hfd, bool directory) {
  if (syncs_skipped) return 0;
  int rc;
  do {
    rc = directory ? fsync(hfd) : fdatasync(hfd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

void plat_sync_skip(int16_t skip) { syncs_skipped = skip != 0; }

int16_t plat_sync(int16_t fd) {
  if (!allowed(PLAT_OP_SYNC)) return -1;
  const int hfd = plat_host_descriptor(fd);
  if (hfd < 0) return -1;
  return sync_host(hfd, false) == 0 ? 1 : -1;
}

int16_t plat_sync_parent(const char* host_path) {
  if (!allowed(PLAT_OP_SYNC)) return -1;
  if (host_path == nullptr) return -1;
  char dir[PLAT_MAX_HOST_PATH];
  const size_t n = std::strlen(host_path);
  if (n >= sizeof dir) return -1;
  std::memcpy(dir, host_path, n + 1);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  int hfd;
  do {
    hfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (hfd < 0 && errno == EINTR);
  if (hfd < 0) return -1;
  const int rc = sync_host(hfd, true);
  close(hfd);
  return rc == 0 ? 1 : -1;
}

int16_t plat_truncate(int16_t fd, int32_t length) {
  if (!allowed(PLAT_OP_WRITE)) return -1;
  const int hfd = plat_host_descriptor(fd);
  if (hfd < 0 || length < 0) return -1;
  int rc;
  do {
    rc = ftruncate(hfd, length);
  } while (rc != 0 && errno == EINTR);
  // The descriptor layer keeps the file's size and a block of it: both go.
  plat_file_changed(fd);
  return rc == 0 ? 1 : -1;
}

int32_t plat_file_length(int16_t fd) {
  const int hfd = plat_host_descriptor(fd);
  struct stat st;
  if (hfd < 0 || fstat(hfd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

int16_t plat_remove_host(const char* host_path) {
  if (!allowed(PLAT_OP_WRITE)) return -1;
  if (host_path == nullptr) return -1;
  if (unlink(host_path) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

int16_t plat_rename_new_host(const char* from, const char* to) {
  if (!allowed(PLAT_OP_WRITE)) return -1;
  if (from == nullptr || to == nullptr) return -1;
  // A hard link never replaces a file; where the file system has none, the
  // target is looked for first (nothing else renames in the directory while
  // the database's lock is held).
  if (link(from, to) == 0) return unlink(from) == 0 ? 1 : -1;
  if (errno == EEXIST) return 0;
  struct stat st;
  if (lstat(to, &st) == 0) return 0;
  return rename(from, to) == 0 ? 1 : -1;
}

int16_t plat_parent_writable(const char* host_path) {
  if (host_path == nullptr) return 0;
  char dir[PLAT_MAX_HOST_PATH];
  const size_t n = std::strlen(host_path);
  if (n >= sizeof dir) return 0;
  std::memcpy(dir, host_path, n + 1);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  return access(dir, W_OK | X_OK) == 0 ? 1 : 0;
}

int32_t plat_peek(int16_t fd, void* buf, int32_t n, int32_t offset) {
  if (!allowed(PLAT_OP_READ)) return -1;
  const int hfd = plat_host_descriptor(fd);
  if (hfd < 0 || n < 0 || offset < 0 || (n > 0 && buf == nullptr)) return -1;
  int32_t total = 0;
  while (total < n) {
    const ssize_t got = pread(hfd, static_cast<char*>(buf) + total,
                              static_cast<size_t>(n - total), static_cast<off_t>(offset) + total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    total += static_cast<int32_t>(got);
  }
  return total;
}

// ---- Locks ----------------------------------------------------------------------
// flock locks belong to the open file description: a descriptor of their own
// keeps them independent of every other descriptor on the same file.

namespace {

int32_t take(int hfd, int16_t exclusive) {
  int rc;
  do {
    rc = flock(hfd, (exclusive != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 1;
  if (errno == EWOULDBLOCK) return PLAT_LOCK_BUSY;
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? PLAT_LOCK_NONE : -1;
}

}  // namespace

int32_t plat_lock_host(const char* host_path, int16_t exclusive) {
  if (host_path == nullptr) return -1;
  int hfd;
  // The descriptor only carries the lock: O_NONBLOCK keeps a FIFO in the
  // database's place from blocking the open (its open then fails).
  do {
    hfd = open(host_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (hfd < 0 && errno == EINTR);
  if (hfd < 0) return -1;
  const int32_t rc = take(hfd, exclusive);
  if (rc != 1) {
    close(hfd);
    return rc;
  }
  return hfd;
}

int32_t plat_lock_change(int32_t lock, int16_t exclusive) {
  if (lock < 0) return -1;
  return take(lock, exclusive);
}

void plat_unlock(int32_t lock) {
  if (lock >= 0) close(lock);  // closing the descriptor releases its lock
}

// ---- Run identity -------------------------------------------------------------------

uint64_t plat_unique_number() {
  static uint64_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^
               static_cast<uint64_t>(now.tv_nsec) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15u);
  // A final mix so that close inputs give far-apart numbers.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDu;
  x ^= x >> 33;
  return x;
}

// ---- Stop signals -----------------------------------------------------------------

void plat_catch_stop_signals(void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void plat_ignore_stop_signals() {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
}

void plat_hold_stop_signals(int16_t hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(hold != 0 ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
