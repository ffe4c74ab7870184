// The DOS file layer on a POSIX host (see dosfs.h); the read streams are in
// streams.cpp.
//
// Names are built in fixed buffers of PLAT_MAX_HOST_PATH bytes, and a result
// that would not fit is reported as failure, never cut short. The heap holds
// only the PlatStream records and each descriptor's block for small reads.
//
// Descriptors. The layer hands out its own numbers from a fixed table over
// POSIX descriptors. Numbers start at PLAT_FIRST_FD (5, as under DOS, where 0
// to 4 are the standard handles) so that a zero-initialised descriptor field
// never names an open file by accident; a freed number is handed out again,
// lowest first.
//
// Positions. The table keeps each descriptor's file position itself, and every
// transfer is one pread or pwrite at that position: a seek costs no system
// call, and a seek followed by a read or write is one system call, not two.
// The host descriptor's own offset is never used.
//
// Sizes. The size of a file is learnt once, at its first plat_seek_end, and
// then kept up to date by the layer's own writes, so that finding the end of
// a data file for every appended record costs no system call. This holds
// because nothing else changes the file while it is open: one program runs
// at a time, and a file opened through two descriptors of this process (the
// same device and inode) is marked shared, whose size is asked of the host
// every time. A write that fails or comes back short forgets the size, as
// does plat_file_changed for anything that changes a size another way.
//
// Small reads. A read of at most kSmallRead bytes (a record's length word, a
// short record) is served from one block of kReadBlock bytes around it, read
// once, so that reading a record's length word and then its bytes, or the
// records that follow it, costs one system call, not one each. The block is
// dropped on every write through the descriptor and on plat_file_changed,
// and a shared file (see Sizes) keeps none, so what a read returns is always
// what the file holds.
#include "platform/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform_internal.h"

using namespace plat_internal;

namespace {

// ---- Fault injection -----------------------------------------------------------

struct FaultSlot {
  int32_t calls;   // calls since armed / cleared (only while g_fault_on)
  int32_t nth;     // first call that misbehaves (1-based)
  int16_t mode;    // PlatFaultMode
  int16_t repeat;  // every call from nth on misbehaves
  bool armed;
};

FaultSlot g_fault[PLAT_OP_COUNT];

// ---- Bounded text building -----------------------------------------------------

// A terminated text in a caller's buffer. Once an append does not fit, `ok`
// stays false and the text is no longer extended.
struct TextBuf {
  char* p;
  int32_t size;
  int32_t len;
  bool ok;
};

TextBuf text_start(char* p, int32_t size) {
  TextBuf t{p, size, 0, size > 0};
  if (t.ok) p[0] = '\0';
  return t;
}

void text_append(TextBuf& t, const char* s, int32_t n) {
  if (!t.ok) return;
  if (n >= t.size - t.len) {  // n bytes plus the terminator must fit
    t.ok = false;
    return;
  }
  std::memcpy(t.p + t.len, s, static_cast<size_t>(n));
  t.len += n;
  t.p[t.len] = '\0';
}

void text_append_char(TextBuf& t, char c) { text_append(t, &c, 1); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equality of two names that ignores the case of the letters A to Z only, so
// the outcome does not depend on the host's locale.
bool same_name_ignoring_case(const char* a, const char* b, int32_t b_len) {
  int32_t i = 0;
  for (; i < b_len; ++i) {
    if (a[i] == '\0' || ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return a[i] == '\0';
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// ---- Drives ----------------------------------------------------------------------

// The host root of drive `letter` ('A'..'Z' or 'a'..'z') from VORNA_DRIVE_<L>,
// trailing slashes removed (but "/" stays "/"); an unmapped C: is "/". A
// relative mapping is taken from the working directory and made absolute, so
// that names resolved on the drive do not depend on where they are used later.
// Returns false for an unmapped drive or one whose root does not fit.
bool drive_root(char letter, char* root, int32_t size) {
  if (!is_ascii_letter(letter)) return false;
  char name[] = "VORNA_DRIVE_?";
  name[sizeof(name) - 2] = ascii_upper(letter);
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') {
    if (ascii_upper(letter) != 'C') return false;
    value = "/";
  }
  int32_t len = static_cast<int32_t>(std::strlen(value));
  while (len > 1 && value[len - 1] == '/') --len;
  TextBuf t = text_start(root, size);
  if (value[0] != '/') {
    if (getcwd(root, static_cast<size_t>(size)) == nullptr) return false;
    t.len = static_cast<int32_t>(std::strlen(root));
    if (t.len > 1) text_append_char(t, '/');
  }
  text_append(t, value, len);
  return t.ok;
}

// Where the working directory lies in DOS terms.
struct Place {
  char drive;     // current drive letter
  bool known;     // false: no mapped root contains the working directory
  char cwd[PLAT_MAX_HOST_PATH];
  int32_t rest;   // offset in cwd of the part below the drive root ("" = root)
};

// Finds the mapped drive whose (symlink-free) root contains the working
// directory, the deepest root winning and, among equal roots, the lowest
// letter. When none does (C: mapped elsewhere, or the working directory is
// gone), the current drive is C: and its current directory is unknown.
void find_place(Place& place) {
  place.drive = 'C';
  place.known = false;
  place.rest = 0;
  if (getcwd(place.cwd, sizeof(place.cwd)) == nullptr) {
    place.cwd[0] = '\0';
    return;
  }
  int32_t best_len = -1;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char root[PLAT_MAX_HOST_PATH];
    char real[PATH_MAX];
    if (!drive_root(letter, root, sizeof(root))) continue;
    if (realpath(root, real) == nullptr) continue;
    int32_t len = static_cast<int32_t>(std::strlen(real));
    int32_t rest;
    if (len == 1 && real[0] == '/') {
      rest = 1;
    } else if (std::strncmp(place.cwd, real, static_cast<size_t>(len)) == 0 &&
               (place.cwd[len] == '\0' || place.cwd[len] == '/')) {
      rest = place.cwd[len] == '/' ? len + 1 : len;
    } else {
      continue;
    }
    if (len > best_len) {
      best_len = len;
      place.drive = letter;
      place.known = true;
      place.rest = rest;
    }
  }
}

// Appends the components of `text` (separated by \ or /) to the
// logical path in `t`, which holds "/A/B" style text. Empty components and "."
// are skipped; ".." removes the last component but never climbs above the
// start.
void push_dos_components(TextBuf& t, const char* text) {
  const char* p = text;
  while (*p != '\0' && t.ok) {
    while (is_separator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    int32_t n = static_cast<int32_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      while (t.len > 0 && t.p[t.len - 1] != '/') --t.len;
      if (t.len > 0) --t.len;  // the slash itself
      t.p[t.len] = '\0';
      continue;
    }
    text_append_char(t, '/');
    text_append(t, start, n);
  }
}

// Appends one component to the host path in `out`, resolving its letter case
// in the directory `out` names (or "." when `out` is empty): the exact name if
// an entry of that name exists, else the byte-wise smallest entry that differs
// only in case, else the name as written. Once a component is kept as written
// `resolving` turns false, since nothing can exist below it.
void append_resolved(TextBuf& out, const char* comp, int32_t n, bool& resolving) {
  int32_t base_len = out.len;
  bool need_slash = out.len > 0 && out.p[out.len - 1] != '/';
  if (need_slash) text_append_char(out, '/');
  text_append(out, comp, n);
  if (!out.ok || !resolving) return;

  struct stat st;
  if (lstat(out.p, &st) == 0) return;  // exact match

  // Scan the directory for case variants.
  out.p[base_len] = '\0';
  DIR* dir = opendir(base_len > 0 ? out.p : ".");
  char best[NAME_MAX + 1];
  bool found = false;
  if (dir != nullptr) {
    while (struct dirent* e = readdir(dir)) {
      if (!same_name_ignoring_case(e->d_name, comp, n)) continue;
      if (!found || std::strcmp(e->d_name, best) < 0) {
        // A match has exactly n bytes, and no entry name exceeds NAME_MAX.
        std::memcpy(best, e->d_name, static_cast<size_t>(n));
        best[n] = '\0';
        found = true;
      }
    }
    closedir(dir);
  }
  // Rebuild the component with the chosen spelling (same length, so it fits).
  out.len = base_len;
  out.p[out.len] = '\0';
  if (need_slash) text_append_char(out, '/');
  if (found) {
    text_append(out, best, n);
  } else {
    text_append(out, comp, n);
    resolving = false;
  }
}

// Resolves every component of `logical` ("/A/B" style) below `root`.
bool resolve_below(const char* root, const char* logical, char* out, int32_t size) {
  TextBuf t = text_start(out, size);
  text_append(t, root, static_cast<int32_t>(std::strlen(root)));
  bool resolving = true;
  const char* p = logical;
  while (*p != '\0' && t.ok) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    if (p > start) append_resolved(t, start, static_cast<int32_t>(p - start), resolving);
  }
  return t.ok;
}

// ---- Descriptor table ------------------------------------------------------------

constexpr int16_t PLAT_FIRST_FD = 5;
constexpr int16_t PLAT_FD_LIMIT = 255;  // descriptors PLAT_FIRST_FD .. PLAT_FD_LIMIT - 1

// Host descriptor + 1 for each of our descriptors; 0 marks a free slot, so the
// zero-initialised table starts out empty.
int g_host_fd[PLAT_FD_LIMIT];
// The file position of each open descriptor: 0 when opened, set by the seeks,
// moved by the transfers. Never negative; beyond kMaxPosition only after a
// transfer that ended there (plat_tell then reports -1).
int64_t g_position[PLAT_FD_LIMIT];

// What the layer knows of the file behind each open descriptor (see Sizes).
struct FileFacts {
  dev_t device;
  ino_t inode;
  int64_t size;  // -1: not known, ask the host
  bool shared;   // another descriptor of this process is open on the file
};
FileFacts g_facts[PLAT_FD_LIMIT];

constexpr int32_t kReadBlock = 4096;
constexpr int32_t kSmallRead = 512;

// The block of file bytes kept for small reads: `length` bytes from `start`
// (none while `length` is 0); `bytes` is allocated at the first small read.
struct ReadBlock {
  uint8_t* bytes;
  int64_t start;
  int32_t length;
};
ReadBlock g_block[PLAT_FD_LIMIT];

void forget_block(int16_t fd) { g_block[fd].length = 0; }

// Records the identity of the file just opened as `slot`, and marks it and
// every other descriptor on the same file shared.
void learn_identity(int16_t slot, int hfd) {
  FileFacts& facts = g_facts[slot];
  facts = FileFacts{0, 0, -1, true};  // without an identity, never trust a size
  struct stat st;
  if (fstat(hfd, &st) != 0) return;
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  facts.shared = false;
  for (int16_t i = PLAT_FIRST_FD; i < PLAT_FD_LIMIT; ++i) {
    if (i == slot || g_host_fd[i] == 0) continue;
    if (g_facts[i].device == st.st_dev && g_facts[i].inode == st.st_ino) {
      g_facts[i].shared = true;
      g_facts[i].size = -1;
      forget_block(i);
      facts.shared = true;
    }
  }
}

int host_fd(int16_t fd) {
  if (fd < PLAT_FIRST_FD || fd >= PLAT_FD_LIMIT) return -1;
  return g_host_fd[fd] - 1;
}

int16_t free_slot() {
  for (int16_t i = PLAT_FIRST_FD; i < PLAT_FD_LIMIT; ++i) {
    if (g_host_fd[i] == 0) return i;
  }
  return -1;
}

// Opens an already resolved host path with `flags` into a new descriptor; -1
// when the table is full or the host refuses.
int16_t open_resolved(const char* path, int flags) {
  int16_t slot = free_slot();
  if (slot < 0) return -1;
  int hfd;
  // O_NONBLOCK keeps a FIFO from blocking the open (and the program with
  // it); a FIFO or socket is refused, and every other file goes on in
  // blocking mode as before.
  do {
    hfd = open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (hfd < 0 && errno == EINTR);
  if (hfd < 0) return -1;
  struct stat st;
  if (fstat(hfd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
      fcntl(hfd, F_SETFL, fcntl(hfd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(hfd);
    errno = EINVAL;
    return -1;
  }
  g_host_fd[slot] = hfd + 1;
  g_position[slot] = 0;
  forget_block(slot);
  learn_identity(slot, hfd);
  return slot;
}

// The open calls count as one PLAT_OP_OPEN each, before anything else, so that
// fault counting does not depend on whether a name resolves.
int16_t open_host(const char* host_path, int flags) {
  if (fault(PLAT_OP_OPEN) != FAULT_NONE) return -1;
  char resolved[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(host_path, resolved, sizeof(resolved)) != 1) return -1;
  return open_resolved(resolved, flags);
}

int16_t open_dos(const char* dos_name, int flags) {
  if (fault(PLAT_OP_OPEN) != FAULT_NONE) return -1;
  char resolved[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos_name, resolved, sizeof(resolved)) != 1) return -1;
  return open_resolved(resolved, flags);
}


// Writes n bytes at `offset` (pwrite, repeated only after a partial write):
// the count written, or -1.
int32_t write_at(int hfd, int64_t offset, const void* buf, int32_t n) {
  int32_t total = 0;
  while (total < n) {
    ssize_t put = pwrite(hfd, static_cast<const char*>(buf) + total,
                         static_cast<size_t>(n - total), static_cast<off_t>(offset + total));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) break;
    total += static_cast<int32_t>(put);
  }
  return total;
}

// A small read (1 to kSmallRead bytes) at `at` through the descriptor's
// block (see Small reads): the count (short at the end of the file), or -1.
int32_t read_small(int16_t fd, int hfd, int64_t at, void* buf, int32_t n) {
  ReadBlock& b = g_block[fd];
  if (b.length == 0 || at < b.start || at + n > b.start + b.length) {
    if (b.bytes == nullptr) {
      b.bytes = static_cast<uint8_t*>(std::malloc(kReadBlock));
      if (b.bytes == nullptr) return read_at(hfd, at, buf, n);
    }
    // The aligned block holding `at`, or one starting at `at` when the read
    // runs past that block's end.
    int64_t start = at - at % kReadBlock;
    if (at + n > start + kReadBlock) start = at;
    b.length = 0;
    const int32_t got = read_at(hfd, start, b.bytes, kReadBlock);
    if (got < 0) return -1;
    b.start = start;
    b.length = got;
  }
  const int64_t ahead = b.start + b.length - at;
  const int32_t count = ahead <= 0 ? 0 : ahead < n ? static_cast<int32_t>(ahead) : n;
  if (count > 0) std::memcpy(buf, b.bytes + (at - b.start), static_cast<size_t>(count));
  return count;
}

// One read or write at the descriptor's position, which moves past the bytes
// transferred. `f` is the fault already drawn for the call.
int32_t transfer(int16_t fd, void* buf, int32_t n, bool writing, FaultResult f) {
  int hfd = host_fd(fd);
  if (hfd < 0 || n < 0 || (n > 0 && buf == nullptr) || f == FAULT_FAIL) return -1;
  if (f == FAULT_SHORT && n > 0) --n;
  const int64_t at = g_position[fd];
  int32_t done;
  if (writing) {
    forget_block(fd);
    done = write_at(hfd, at, buf, n);
  } else if (n > 0 && n <= kSmallRead && !g_facts[fd].shared) {
    done = read_small(fd, hfd, at, buf, n);
  } else {
    done = read_at(hfd, at, buf, n);
  }
  if (done > 0) g_position[fd] = at + done;
  if (writing) {
    FileFacts& facts = g_facts[fd];
    if (done != n) {
      facts.size = -1;
    } else if (facts.size >= 0 && at + done > facts.size) {
      facts.size = at + done;
    }
  }
  return done;
}

}  // namespace

// ---- Drives and names ------------------------------------------------------------

char plat_current_drive() {
  Place place;
  find_place(place);
  return place.drive;
}

int16_t plat_current_dir(char drive, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return -1;
  char root[PLAT_MAX_HOST_PATH];
  if (!drive_root(drive, root, sizeof(root))) return -1;
  Place place;
  find_place(place);
  TextBuf t = text_start(out, size);
  if (ascii_upper(drive) != place.drive) return t.ok ? 1 : -1;  // other drives: root
  if (!place.known) return -1;
  for (const char* p = place.cwd + place.rest; *p != '\0'; ++p) {
    text_append_char(t, *p == '/' ? '\\' : *p);
  }
  // getcwd never ends in a slash except for "/" itself, which leaves rest "".
  return t.ok ? 1 : -1;
}

namespace {

constexpr int kMaxRedirects = 8;
struct Redirect {
  char from[PLAT_MAX_HOST_PATH];
  char to[PLAT_MAX_HOST_PATH];
};
Redirect redirects[kMaxRedirects];
int redirect_count = 0;

// Applies the redirection of the directory that holds `host`, if any.
bool redirect_host(char* host, int32_t size) {
  if (redirect_count == 0) return true;
  const char* slash = std::strrchr(host, '/');
  if (slash == nullptr) return true;
  const size_t dir_length = static_cast<size_t>(slash - host);
  for (int i = 0; i < redirect_count; ++i) {
    const Redirect& r = redirects[i];
    if (std::strlen(r.from) != dir_length || std::strncmp(r.from, host, dir_length) != 0) continue;
    char moved[PLAT_MAX_HOST_PATH];
    const int n = std::snprintf(moved, sizeof moved, "%s%s", r.to, slash);
    if (n < 0 || n >= size || n >= static_cast<int>(sizeof moved)) return false;
    std::memcpy(host, moved, static_cast<size_t>(n) + 1);
    return true;
  }
  return true;
}

}  // namespace

int16_t plat_redirect_directory(const char* from, const char* to) {
  if (redirect_count == kMaxRedirects || std::strlen(from) >= PLAT_MAX_HOST_PATH ||
      std::strlen(to) >= PLAT_MAX_HOST_PATH) {
    return -1;
  }
  std::snprintf(redirects[redirect_count].from, PLAT_MAX_HOST_PATH, "%s", from);
  std::snprintf(redirects[redirect_count].to, PLAT_MAX_HOST_PATH, "%s", to);
  ++redirect_count;
  return 1;
}

void plat_redirect_clear() { redirect_count = 0; }

int16_t plat_dos_to_host(const char* dos_name, char* host, int32_t size) {
  if (dos_name == nullptr || host == nullptr || size <= 0) return -1;
  const char* rest = dos_name;
  char drive;
  if (is_ascii_letter(dos_name[0]) && dos_name[1] == ':') {
    drive = ascii_upper(dos_name[0]);
    rest = dos_name + 2;
  } else {
    drive = plat_current_drive();
  }
  char root[PLAT_MAX_HOST_PATH];
  if (!drive_root(drive, root, sizeof(root))) return -1;

  char logical[PLAT_MAX_HOST_PATH];
  TextBuf t = text_start(logical, sizeof(logical));
  if (!is_separator(rest[0])) {
    char cur[PLAT_MAX_HOST_PATH];
    if (plat_current_dir(drive, cur, sizeof(cur)) != 1) return -1;
    push_dos_components(t, cur);
  }
  push_dos_components(t, rest);
  if (!t.ok) return -1;
  return resolve_below(root, logical, host, size) && redirect_host(host, size) ? 1 : -1;
}

int16_t plat_resolve_host(const char* host_path, char* out, int32_t size) {
  if (host_path == nullptr || out == nullptr || size <= 0) return -1;
  TextBuf t = text_start(out, size);
  const char* p = host_path;
  if (*p == '/') text_append_char(t, '/');
  bool resolving = true;
  while (*p != '\0' && t.ok) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    if (p > start) append_resolved(t, start, static_cast<int32_t>(p - start), resolving);
  }
  return t.ok ? 1 : -1;
}

// ---- Existence and opening -------------------------------------------------------

int16_t plat_exists_dos(const char* dos_name) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos_name, host, sizeof(host)) != 1) return 0;
  struct stat st;
  return stat(host, &st) == 0 ? 1 : 0;
}

int16_t plat_exists_host(const char* host_path) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(host_path, host, sizeof(host)) != 1) return 0;
  struct stat st;
  return stat(host, &st) == 0 ? 1 : 0;
}

int16_t plat_open_rw_dos(const char* dos_name) { return open_dos(dos_name, O_RDWR); }
int16_t plat_open_dos(const char* dos_name, int16_t writable) {
  return open_dos(dos_name, writable != 0 ? O_RDWR : O_RDONLY);
}
int16_t plat_open_regular_host(const char* host_path, int16_t writable) {
  // O_NONBLOCK keeps a FIFO from blocking the open; O_NOFOLLOW refuses a link
  // as the last component. Only a regular file is kept. errno starts clear,
  // so that a failure without a host error (a fault, a full table) is never
  // taken for a link; a success leaves errno as it was (callers report an
  // earlier failure by it).
  const int before = errno;
  errno = 0;
  const int16_t fd =
      open_host(host_path, (writable != 0 ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(host_fd(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
    plat_close(fd);
    errno = EINVAL;
    return -1;
  }
  errno = before;
  return fd;
}
int16_t plat_open_rw_host(const char* host_path) { return open_host(host_path, O_RDWR); }
int16_t plat_create_dos(const char* dos_name) {
  return open_dos(dos_name, O_RDWR | O_CREAT | O_EXCL);
}
int16_t plat_create_host(const char* host_path) {
  return open_host(host_path, O_RDWR | O_CREAT | O_EXCL);
}

// ---- Descriptor I/O --------------------------------------------------------------

int32_t plat_read(int16_t fd, void* buf, int32_t n) {
  return transfer(fd, buf, n, false, fault(PLAT_OP_READ));
}

int32_t plat_write(int16_t fd, const void* buf, int32_t n) {
  return transfer(fd, const_cast<void*>(buf), n, true, fault(PLAT_OP_WRITE));
}

// A failed seek answers -1, so a negative offset is refused before it could
// pass for a seek that arrived.
int32_t plat_read_at(int16_t fd, int32_t offset, void* buf, int32_t n) {
  if (plat_seek(fd, offset) != offset || offset < 0) return -1;
  return plat_read(fd, buf, n);
}

int32_t plat_write_at(int16_t fd, int32_t offset, const void* buf, int32_t n) {
  if (plat_seek(fd, offset) != offset || offset < 0) return -1;
  return plat_write(fd, buf, n);
}

int32_t plat_seek(int16_t fd, int32_t offset) {
  FaultResult f = fault(PLAT_OP_SEEK);
  if (host_fd(fd) < 0 || offset < 0 || f != FAULT_NONE) return -1;
  g_position[fd] = offset;
  return offset;
}

int32_t plat_seek_end(int16_t fd) {
  FaultResult f = fault(PLAT_OP_SEEK);
  int hfd = host_fd(fd);
  if (hfd < 0 || f != FAULT_NONE) return -1;
  FileFacts& facts = g_facts[fd];
  int64_t size = facts.size;
  if (size < 0) {
    struct stat st;
    if (fstat(hfd, &st) != 0) return -1;
    size = st.st_size;
    if (!facts.shared) facts.size = size;
  }
  if (size > kMaxPosition) return -1;  // beyond what a 32-bit position can name
  g_position[fd] = size;
  return static_cast<int32_t>(size);
}

void plat_file_changed(int16_t fd) {
  if (host_fd(fd) < 0) return;
  g_facts[fd].size = -1;
  forget_block(fd);
}

int32_t plat_tell(int16_t fd) {
  if (host_fd(fd) < 0) return -1;
  const int64_t pos = g_position[fd];
  return pos > kMaxPosition ? -1 : static_cast<int32_t>(pos);
}

int16_t plat_close(int16_t fd) {
  FaultResult f = fault(PLAT_OP_CLOSE);
  int hfd = host_fd(fd);
  if (hfd < 0) return -1;
  g_host_fd[fd] = 0;  // free either way
  std::free(g_block[fd].bytes);
  g_block[fd] = ReadBlock{nullptr, 0, 0};
  int rc = close(hfd);
  return (rc != 0 || f != FAULT_NONE) ? -1 : 0;
}

// ---- Memory ----------------------------------------------------------------------

void* plat_alloc(size_t n) {
  if (fault(PLAT_OP_ALLOC) != FAULT_NONE) return nullptr;
  // malloc(0) may return null; a zero-byte request still gets a unique block.
  return std::malloc(n == 0 ? 1 : n);
}

void* plat_alloc_large(size_t n) {
  if (n < PLAT_LARGE_BLOCK) return plat_alloc(n);
  if (fault(PLAT_OP_ALLOC) != FAULT_NONE) return nullptr;
  // aligned_alloc wants a size that is a multiple of the alignment.
  const size_t rounded = (n + PLAT_LARGE_BLOCK - 1) / PLAT_LARGE_BLOCK * PLAT_LARGE_BLOCK;
  if (rounded < n) return nullptr;
  void* p = std::aligned_alloc(PLAT_LARGE_BLOCK, rounded);
  if (p == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: where large pages are not to be had the block works as it is.
  (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void plat_free(void* p) { std::free(p); }

// ---- Shared with the other files of the layer (platform_internal.h) -------------

namespace plat_internal {

bool g_fault_on = false;

void (*g_fault_observer)(PlatFaultOp op, int32_t call) = nullptr;

FaultResult fault_slow(PlatFaultOp op) {
  FaultSlot& s = g_fault[op];
  if (s.calls < INT32_MAX) s.calls++;
  if (g_fault_observer != nullptr) g_fault_observer(op, s.calls);
  if (!s.armed) return FAULT_NONE;
  if (s.calls == s.nth || (s.repeat != 0 && s.calls > s.nth)) {
    if (s.mode == PLAT_FAULT_CRASH) _exit(PLAT_CRASH_STATUS);
    if (s.mode == PLAT_FAULT_SHORT) return FAULT_SHORT;
    errno = s.mode == PLAT_FAULT_NO_SPACE ? ENOSPC : s.mode == PLAT_FAULT_TOO_BIG ? EFBIG : EIO;
    return FAULT_FAIL;
  }
  return FAULT_NONE;
}

// Reads up to n bytes at `offset` with as many pread calls as it takes (one,
// unless interrupted or at the end of the file): the count, or -1.
int32_t read_at(int hfd, int64_t offset, void* buf, int32_t n) {
  int32_t total = 0;
  while (total < n) {
    ssize_t got = pread(hfd, static_cast<char*>(buf) + total, static_cast<size_t>(n - total),
                        static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of file
    total += static_cast<int32_t>(got);
  }
  return total;
}

}  // namespace plat_internal

// ---- Fault injection -------------------------------------------------------------

void plat_fault_arm(PlatFaultOp op, int32_t nth, PlatFaultMode mode, int16_t repeat) {
  if (op < 0 || op >= PLAT_OP_COUNT) return;
  FaultSlot& s = g_fault[op];
  s.calls = 0;
  s.nth = nth < 1 ? 1 : nth;
  s.mode = mode;
  s.repeat = repeat;
  s.armed = true;
  g_fault_on = true;
}

void plat_fault_clear() {
  for (FaultSlot& s : g_fault) s = FaultSlot{};
  g_fault_on = false;
}

int32_t plat_fault_calls(PlatFaultOp op) {
  if (op < 0 || op >= PLAT_OP_COUNT) return 0;
  return g_fault[op].calls;
}

void plat_fault_count_only() {
  plat_fault_clear();
  g_fault_on = true;
}

void plat_fault_observe(void (*observer)(PlatFaultOp op, int32_t call)) {
  g_fault_observer = observer;
}

int16_t plat_fault_hit(PlatFaultOp op) {
  if (op < 0 || op >= PLAT_OP_COUNT) return 0;
  return static_cast<int16_t>(fault(op));
}

int plat_host_descriptor(int16_t fd) { return host_fd(fd); }
