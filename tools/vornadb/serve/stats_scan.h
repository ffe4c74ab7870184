// The figures of the statistics page: one pass over the files, members and
// descriptions of the catalog. The figures of the last pass are kept with
// the size and modification time of the databases' files, and given again
// while none of those has changed, so that the page is computed once per
// state of the catalog (a conversion changes the files, and so the figures).
#ifndef VORNA_TOOLS_VORNADB_SERVE_STATS_SCAN_H_
#define VORNA_TOOLS_VORNADB_SERVE_STATS_SCAN_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vornadb/serve/catalog_read.h"

struct CatalogFigures {
  uint64_t disks = 0, files = 0, members = 0, descriptions = 0;
  uint64_t bytes = 0;  // sizes of the regular files added up
  struct Tally {
    uint64_t files = 0;
    uint64_t bytes = 0;
  };
  std::map<std::string, Tally> by_type;  // type name ("none": no type)
  std::map<int, uint64_t> by_year;       // regular files by year of their date
  uint64_t undated = 0;                  // files whose date is no calendar date
  // Per disk that owns files (the first disk of its volume name), in disk
  // number order: number, volume, files, bytes.
  struct Disk {
    uint32_t number = 0;
    std::string volume;
    Tally tally;
  };
  std::vector<Disk> by_disk;
  bool stopped = false;  // the deadline ended the pass: the figures are partial
};

// The figures of the catalog open in `session`, from the last pass when the
// files are unchanged. False with `error` set when a database cannot be read.
bool catalog_figures(CatalogSession& session, Deadline* deadline, CatalogFigures* out,
                     std::string* error);

// Forgets the kept figures (for tests and benchmarks).
void forget_catalog_figures();

#endif  // VORNA_TOOLS_VORNADB_SERVE_STATS_SCAN_H_
