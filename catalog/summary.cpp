// The end-of-run summary: counts kept by the writers and readers, and the
// line cat_exit writes from them.
#include "catalog/summary.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"

// Builds the one-line report of a run from counts gathered while it worked. The record writers
// raise the counters in this shared object directly, while archives left unread go through a small
// table of kinds. The line is pieced together by repeated appends to the caller's buffer, and the
// clock has to be started first for its elapsed time to mean anything.
CatSummary cat_summary;

namespace {

timespec started{};

double seconds_since_start() {
  // The nanosecond difference may be negative and still adds up: from 1.9 s to 3.1 s gives 2 - 0.8
  // = 1.2.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - started.tv_sec) +
         static_cast<double>(now.tv_nsec - started.tv_nsec) / 1e9;
}

// Appends printf-formatted text at out[*used], keeping the text terminated
// and cut at `size`.
void add(char* out, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void add(char* out, size_t size, size_t* used, const char* format, ...) {
  if (*used >= size) return;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(out + *used, size - *used, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needed, not what it wrote. With size 10, 6 used
  // and 8 wanted, three characters and the terminator are written and *used becomes 10, so later
  // appends return at once.
  if (n > 0) *used = *used + static_cast<size_t>(n) < size ? *used + static_cast<size_t>(n) : size;
}

const char* plural(uint32_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Why a finished run added no disk.
const char* nothing_reason(int16_t code) {
  const CatSummary& s = cat_summary;
  if (code == CAT_EXIT_WRONG_KIND) return "the catalog was refused";
  if (code == 33) return "disks of the catalog are already in Vorna (listed above)";
  if (code == 12) return "its first disk is already in Vorna";
  if (code != 0) return "the run ended early";
  // Tested before the comparison below, since 0 skipped of 0 seen would otherwise read as all
  // disks being in Vorna already.
  if (s.disks_seen == 0) return "the catalog holds no disks";
  if (s.disks_skipped == s.disks_seen) {
    return s.disks_seen == 1 ? "its disk is already in Vorna"
                             : "all its disks are already in Vorna";
  }
  return "no disk of the catalog could be added";
}

}  // namespace

void cat_summary_clock_start() { clock_gettime(CLOCK_MONOTONIC, &started); }

void cat_summary_reached() { cat_summary.reached = true; }

void cat_summary_unread_archive(const char* kind) {
  CatSummary& s = cat_summary;
  int free_slot = -1;
  for (int i = 0; i < CatSummary::kKinds; ++i) {
    if (s.unread_count[i] != 0 && strcmp(s.unread_kind[i], kind) == 0) {
      ++s.unread_count[i];
      return;
    }
    if (s.unread_count[i] == 0 && free_slot < 0) free_slot = i;
  }
  // More kinds than slots: the last slot gathers the rest.
  if (free_slot < 0) {
    // The last slot's name is replaced but its count is kept: "ZOO" with 3 becomes "other" with 4,
    // and later ZOO archives are counted there too.
    free_slot = CatSummary::kKinds - 1;
    snprintf(s.unread_kind[free_slot], sizeof s.unread_kind[free_slot], "other");
  } else {
    snprintf(s.unread_kind[free_slot], sizeof s.unread_kind[free_slot], "%s", kind);
  }
  ++s.unread_count[free_slot];
}

void cat_summary_line(int16_t code, bool undone, bool dry_run, char* out, size_t size) {
  const CatSummary& s = cat_summary;
  size_t used = 0;
  out[0] = '\0';
  if (dry_run) add(out, size, &used, "dry run, the Vorna databases were not changed: ");
  // Decided before any count is looked at, because undoing a run does not reset the counters.
  if (undone) {
    // What the run had read counts no more.
    add(out, size, &used, "nothing added: the run was undone; %.2f s", seconds_since_start());
    return;
  }
  if (s.disks_added == 0 && s.files == 0 && s.members == 0 && s.descriptions == 0) {
    add(out, size, &used, "nothing added: %s", nothing_reason(code));
  } else {
    add(out, size, &used, "added %u %s, %u %s, %u archive %s, %u %s", s.disks_added,
        plural(s.disks_added, "disk", "disks"), s.files, plural(s.files, "file", "files"),
        s.members, plural(s.members, "member", "members"), s.descriptions,
        plural(s.descriptions, "description", "descriptions"));
  }
  if (s.disks_skipped > 0) {
    add(out, size, &used, "; skipped %u %s already in Vorna", s.disks_skipped,
        plural(s.disks_skipped, "disk", "disks"));
  }
  // The first kind printed brings the heading, later ones a comma: "; members not read: 2 ZOO
  // archives, 1 ARC archive".
  bool first = true;
  for (int i = 0; i < CatSummary::kKinds; ++i) {
    if (s.unread_count[i] == 0) continue;
    add(out, size, &used, "%s%u %s %s", first ? "; members not read: " : ", ", s.unread_count[i],
        s.unread_kind[i], plural(s.unread_count[i], "archive", "archives"));
    first = false;
  }
  add(out, size, &used, "; %.2f s", seconds_since_start());
}
