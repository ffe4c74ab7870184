// The cause-and-fix diagnostics of the readers' own endings: a disk that is
// already in Vorna (kalmconv and durmconv 12, durmconv 33).
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "catalog/catalog.h"

namespace {

// The volume name without its padding blanks, as the user types it.
void bare_volume(const char* volume, char* out, size_t size) {
  snprintf(out, size, "%s", volume);
  cat_trim_right(out);
  cat_trim_left(out);
}

// The directory a user passes to vornadb: the working directory, where
// vorna.cfg lies.
const char* catalog_dir_shown() {
  static char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) snprintf(cwd, sizeof cwd, ".");
  return cwd;
}

}  // namespace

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

void cat_advise_duplicates(const char* const* volumes, int named, int count) {
  char list[512] = "";
  size_t used = 0;
  for (int i = 0; i < named && used < sizeof list; ++i) {
    char bare[64];
    bare_volume(volumes[i], bare, sizeof bare);
    const int n = snprintf(list + used, sizeof list - used, "%s\"%s\"", i == 0 ? "" : " ", bare);
    if (n > 0) used += static_cast<size_t>(n);
  }
  cat_diagnose("%d %s of the Durmond catalog %s already in Vorna, so nothing was added; remove "
               "%s from Vorna first (vornadb remove-disk %s %s) or from the Durmond catalog, "
               "then run durmconv again", count, count == 1 ? "disk" : "disks",
               count == 1 ? "is" : "are", count == 1 ? "it" : "them", list, catalog_dir_shown());
}
