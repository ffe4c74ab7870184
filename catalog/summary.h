// What a conversion did, told on standard error when the run ends.
//
// The record writers and the readers count as they go; cat_exit writes one
// line when the run reached the conversion (the reader was started): the
// disks added and skipped, the files, archive members and descriptions
// added, the archives whose members were not read (by kind), and the time
// the run took. A run that adds nothing says so and why. A dry run says
// that it was one. --help, --version and usage errors print no summary.
//
//   kalmconv: added 3 disks, 120 files, 14 archive members, 0 descriptions;
//     skipped 1 disk already in Vorna; members not read: 2 ZOO archives; 0.21 s
//   telvconv: nothing added: the catalog holds no disks; 0.00 s
#ifndef VORNA_CATALOG_SUMMARY_H_
#define VORNA_CATALOG_SUMMARY_H_

#include <cstddef>
#include <cstdint>

// The run's counts. Every counter only grows; cat_summary_line reads them.
struct CatSummary {
  bool reached = false;       // the reader was started
  uint32_t disks_seen = 0;    // disk entries of the foreign catalog that were read
  uint32_t disks_added = 0;
  uint32_t disks_skipped = 0; // already in Vorna, and skipped without ending the run
  uint32_t files = 0;
  uint32_t members = 0;
  uint32_t descriptions = 0;
  // Archives whose members were not read, by kind ("ZOO", "kind 0xF0").
  static constexpr int kKinds = 8;
  char unread_kind[kKinds][16] = {};
  uint32_t unread_count[kKinds] = {};
};

extern CatSummary cat_summary;

// Notes the start of the run (for the time taken); called by cat_start.
void cat_summary_clock_start();
// The reader has started: the run reached the conversion.
void cat_summary_reached();
// One archive of `kind` whose members were not read.
void cat_summary_unread_archive(const char* kind);

// The summary line (no line break) into `out`: `code` is the run's exit
// code, `undone` whether its changes were undone.
void cat_summary_line(int16_t code, bool undone, bool dry_run, char* out, size_t size);

#endif  // VORNA_CATALOG_SUMMARY_H_
