// The temporary copy of the Vorna databases that a dry run converts into.
#include "catalog/dry_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/explain.h"
#include "platform/dosfs.h"
#include "platform/durable.h"

namespace {

// The run's temporary directory ("" while there is none) and how many live
// directories were redirected into numbered directories below it.
char temp_root[PLAT_MAX_HOST_PATH] = "";
int redirected = 0;
constexpr int kMaxDirectories = 8;
char live_dirs[kMaxDirectories][PLAT_MAX_HOST_PATH];
char copy_dirs[kMaxDirectories][PLAT_MAX_HOST_PATH];

// Copies the host file `from` to `to` (created new, mode 0600). 0 when it
// worked, else the errno of the failure.
int copy_file(const char* from, const char* to) {
  // O_NONBLOCK: a FIFO in the database's place must not block the open.
  const int in = open(from, O_RDONLY | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(in);
    return EINVAL;
  }
  const int out = open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) {
    const int e = errno;
    close(in);
    return e;
  }
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : EIO;
        break;
      }
      done += put;
    }
    if (error != 0) break;
  }
  close(in);
  if (close(out) != 0 && error == 0) error = errno;
  return error;
}

// The directory part of a host path and its last component.
void split(const char* host, char* dir, size_t dir_size, const char** last) {
  const char* slash = strrchr(host, '/');
  *last = slash != nullptr ? slash + 1 : host;
  const size_t n = slash != nullptr ? static_cast<size_t>(slash - host) : 0;
  snprintf(dir, dir_size, "%.*s", static_cast<int>(n), host);
}

// The copy directory for the live directory `dir`, made on first use; null
// when it cannot be made (errno set).
const char* copy_dir_for(const char* dir) {
  for (int i = 0; i < redirected; ++i) {
    if (strcmp(live_dirs[i], dir) == 0) return copy_dirs[i];
  }
  if (redirected == kMaxDirectories) {
    errno = EMFILE;
    return nullptr;
  }
  if (temp_root[0] == '\0') {
    const char* tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] == '\0') tmp = "/tmp";
    snprintf(temp_root, sizeof temp_root, "%s/vorna-dry-run-XXXXXX", tmp);
    if (mkdtemp(temp_root) == nullptr) {
      temp_root[0] = '\0';
      return nullptr;
    }
  }
  char made[PLAT_MAX_HOST_PATH];
  snprintf(made, sizeof made, "%s/%d", temp_root, redirected + 1);
  if (mkdir(made, 0700) != 0) return nullptr;
  snprintf(live_dirs[redirected], sizeof live_dirs[redirected], "%s", dir);
  snprintf(copy_dirs[redirected], sizeof copy_dirs[redirected], "%s", made);
  return copy_dirs[redirected++];
}

// Removes every file in `dir`, then `dir`.
void remove_tree(const char* dir) {
  DIR* d = opendir(dir);
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      char path[PLAT_MAX_HOST_PATH];
      snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
      struct stat st;
      if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_tree(path);
      } else {
        unlink(path);
      }
    }
    closedir(d);
  }
  rmdir(dir);
}

void prepare_files(const char* dos_path, const char* shown, int16_t code);

}  // namespace

bool cat_dry_run_active() { return temp_root[0] != '\0'; }

void cat_dry_run_prepare(const char* dos_path, const char* shown, int16_t code) {
  // The live files are looked at without the redirections made so far (a
  // second database may share a directory with the first).
  plat_redirect_clear();
  prepare_files(dos_path, shown, code);
  for (int i = 0; i < redirected; ++i) {
    if (plat_redirect_directory(live_dirs[i], copy_dirs[i]) != 1) {
      cat_diagnose("the dry run cannot redirect %s to its copy %s", live_dirs[i], copy_dirs[i]);
      cat_exit(code);
    }
  }
}

namespace {

// Ends the run when what lies beside the live database keeps a real run
// from converting into it: a conversion holding it (code 42), the journal
// of an interrupted run, or a damaged journal kept as NAME.JBD (`code`).
void refuse_what_a_run_would(const char* dos_path, const char* shown, int16_t code,
                             int32_t lock) {
  if (lock == PLAT_LOCK_BUSY) {
    cat_diagnose("%s is in use by another program; run again when it has finished", shown);
    cat_exit(CAT_EXIT_IN_USE);
  }
  // The live names, resolved before this directory is redirected.
  static const char* const kJournals[] = {".JNL", ".JNR", ".JBD"};
  for (const char* ext : kJournals) {
    char dos[PLAT_MAX_HOST_PATH];
    char host[PLAT_MAX_HOST_PATH];
    cat_database_file_name(dos_path, ext, dos, sizeof dos);
    if (plat_dos_to_host(dos, host, sizeof host) != 1 || plat_exists_host(host) != 1) continue;
    plat_unlock(lock);
    if (strcmp(ext, ".JBD") == 0) {
      cat_diagnose("%s has beside it %s, the damaged journal of an interrupted run, and may "
                   "hold part of that run; nothing converts into it until that file is dealt "
                   "with: check the database (vornadb check), repair it or restore it from a "
                   "backup, then remove %s",
                   shown, host, host);
    } else {
      cat_diagnose("%s has the journal %s of an interrupted run beside it, and a dry run "
                   "changes nothing there: run \"vornadb check\" on the catalog (or the "
                   "conversion without --dry-run), which undoes that run, then try again",
                   shown, host);
    }
    cat_exit(code);
  }
}

void prepare_files(const char* dos_path, const char* shown, int16_t code) {
  static const char* const kFiles[] = {".DB", ".IDX"};
  char live[2][PLAT_MAX_HOST_PATH];
  for (int i = 0; i < 2; ++i) {
    char dos[PLAT_MAX_HOST_PATH];
    cat_database_file_name(dos_path, kFiles[i], dos, sizeof dos);
    if (plat_dos_to_host(dos, live[i], sizeof live[i]) != 1) {
      refuse_what_a_run_would(dos_path, shown, code, PLAT_LOCK_NONE);
      return;  // the open says why
    }
  }
  // The shared lock readers take keeps a conversion from changing the live
  // files while they are copied; a conversion holding them refuses the
  // dry run as it would refuse a real one.
  const int32_t lock =
      plat_exists_host(live[0]) == 1 ? plat_lock_host(live[0], 0) : PLAT_LOCK_NONE;
  refuse_what_a_run_would(dos_path, shown, code, lock);
  for (int i = 0; i < 2; ++i) {
    // A missing file is left missing: the open of the copy then fails as the
    // open of the live database would.
    if (plat_exists_host(live[i]) != 1) continue;
    char dir[PLAT_MAX_HOST_PATH];
    const char* last = nullptr;
    split(live[i], dir, sizeof dir, &last);
    const char* copy_dir = copy_dir_for(dir);
    int error = copy_dir == nullptr ? errno : 0;
    char copy[2 * PLAT_MAX_HOST_PATH + 2];
    if (copy_dir != nullptr) {
      snprintf(copy, sizeof copy, "%s/%s", copy_dir, last);
      // A file copied already (two databases in one directory share no
      // files, but a name given twice would) is not copied again.
      if (plat_exists_host(copy) != 1) error = copy_file(live[i], copy);
    }
    if (error != 0) {
      plat_unlock(lock);
      cat_diagnose("the dry run cannot copy %s into %s: %s; set TMPDIR to a directory with "
                   "room that you may write", live[i],
                   temp_root[0] != '\0' ? temp_root : "TMPDIR", strerror(error));
      cat_exit(code);
    }
  }
  plat_unlock(lock);
}

}  // namespace

void cat_dry_run_suspend() { plat_redirect_clear(); }

void cat_dry_run_finish() {
  plat_redirect_clear();
  if (temp_root[0] == '\0') return;
  remove_tree(temp_root);
  temp_root[0] = '\0';
  redirected = 0;
}
