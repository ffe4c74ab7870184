// The cause-and-fix diagnostics of the readers' own endings: a disk that is
// already in Vorna (kalmconv and durmconv 12, durmconv 33).
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "platform/dosfs.h"

namespace {

// The volume name without its padding blanks, as the user types it.
void bare_volume(const char* volume, char* out, size_t size) {
  // The trims work in place, so they run on this copy and the caller's padded name stays as it
  // was; a name longer than size - 1 is cut.
  snprintf(out, size, "%s", volume);
  cat_trim_right(out);
  cat_trim_left(out);
}

// The directory a user passes to vornadb: the working directory, where
// vorna.cfg lies.
const char* catalog_dir_shown() {
  // Static because the pointer is returned: every call refills the same buffer. When getcwd fails,
  // "." still names the working directory.
  static char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) snprintf(cwd, sizeof cwd, ".");
  return cwd;
}

}  // namespace

// Only records the text through cat_diagnose, where the last call wins, and then returns; the
// caller still has to end the run with a nonzero code for it to be printed.
void cat_diagnose_cataloged(const char* volume) {
  char bare[64];
  bare_volume(volume, bare, sizeof bare);
  if (cat_program == CAT_KALMCONV) {
    cat_diagnose("the disk \"%s\" is already in %s; the conversion stopped there, nothing of "
                 "that disk was written again. To convert it again, remove it from Vorna first "
                 "(vornadb remove-disk \"%s\" %s), or run with --skip-cataloged to skip every "
                 "disk Vorna has", bare, cat_disk_database_name(), bare, catalog_dir_shown());
  } else {
    cat_diagnose("the Durmond disk summary names the disk \"%s\" twice; the disks before it "
                 "were added to %s, no files. Remove the second entry from the Durmond "
                 "catalog, or the added disks from Vorna (vornadb remove-disk VOLUME... %s) "
                 "before converting again", bare, cat_disk_database_name(),
                 catalog_dir_shown());
  }
}

// `volumes` must hold at least `named` entries; `count` may be larger and sets the number and the
// wording of the message.
void cat_advise_duplicates(const char* const* volumes, int named, int count) {
  char list[512] = "";
  size_t used = 0;
  // snprintf returns the length it wanted, so `used` can pass the end of `list`: with 505 used, a
  // blank and "DISK01" in quotes add 9 and give 514. The test against 512 then ends the loop
  // before `sizeof list - used` could wrap around.
  for (int i = 0; i < named && used < sizeof list; ++i) {
    char bare[64];
    bare_volume(volumes[i], bare, sizeof bare);
    const int n = snprintf(list + used, sizeof list - used, "%s\"%s\"", i == 0 ? "" : " ", bare);
    if (n > 0) used += static_cast<size_t>(n);
  }
  // More duplicates than named: the command holds the first ones.
  char more[64] = "";
  if (count > named) snprintf(more, sizeof more, " ... (%d in all, listed above)", count);
  cat_diagnose("%d %s of the Durmond catalog %s already in Vorna, so nothing was added; remove "
               "%s from Vorna first (vornadb remove-disk %s%s %s) or from the Durmond catalog, "
               "then run durmconv again", count, count == 1 ? "disk" : "disks",
               count == 1 ? "is" : "are", count == 1 ? "it" : "them", list, more,
               catalog_dir_shown());
}

// The file is tested before its directory, and only the first obstacle is reported. On false,
// `out` is left untouched.
bool cat_permission_fix(const char* data_host, char* out, size_t size) {
  char dir[4096];
  snprintf(dir, sizeof dir, "%s", data_host);
  // Reduces the path to its directory: "/srv/cat/F.DAT" gives "/srv/cat", "F.DAT" gives ".", and
  // "/F.DAT" keeps its slash, since cutting there would leave an empty name.
  char* slash = strrchr(dir, '/');
  if (slash == nullptr) {
    snprintf(dir, sizeof dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  const char* dry = "; --dry-run needs only read permission";
  // F_OK comes first because access also fails for a missing file, which chmod could not help.
  if (access(data_host, F_OK) == 0 && access(data_host, R_OK | W_OK) != 0) {
    snprintf(out, size, "this user may not read and write %s: give it that permission "
             "(chmod u+rw %s) or run as the file's owner%s", data_host, data_host, dry);
    return true;
  }
  // Making a file in a directory takes both write and search permission on it.
  if (access(dir, F_OK) == 0 && access(dir, W_OK | X_OK) != 0) {
    snprintf(out, size, "this user may not make files in the directory %s, where a run keeps "
             "its journals beside the databases: give it write permission (chmod u+w %s) or "
             "run as the directory's owner%s", dir, dir, dry);
    return true;
  }
  return false;
}

// The texts are string literals, so the caller neither frees nor copies them.
const char* cat_exit_fix(int16_t code) {
  switch (code) {
    case 1:
      return "run the converter in the directory that holds vorna.cfg, the Vorna configuration "
             "file that names the Vorna databases (\"vornadb config DIR\" shows what the one in "
             "DIR names)";
    case 2: {
      // Opening fails for a directory or FIFO named vorna.cfg too, which no
      // permission mends.
      char host[PLAT_MAX_HOST_PATH];
      struct stat st;
      // stat follows symbolic links, so a link to a regular file counts as regular. If the name
      // does not resolve or stat fails, the permission advice below is given.
      if (plat_resolve_host("vorna.cfg", host, sizeof host) == 1 && stat(host, &st) == 0 &&
          !S_ISREG(st.st_mode)) {
        return "it is not a regular file (a directory or a pipe): put the Vorna configuration "
               "file itself there";
      }
      return "give this user read permission on vorna.cfg (chmod u+r vorna.cfg)";
    }
    default:
      return nullptr;
  }
}
