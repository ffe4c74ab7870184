// Duplicate files: names (with extension) found more than once in a Vorna
// catalog, on several disks or in several directories of one disk.
//
// Copies are grouped by the name as the user knows it (PHOTO.ZIP), blanks
// at either end removed and letters a to z folded, or by that name and the
// size. Telvanto stores every size as 0, so its files group by name alone
// either way. With `members`, files inside archives count too, each placed
// by its disk and archive. Files smaller than `min_size` are left out.
//
// A group's extra bytes are what its copies take beyond one copy: the sum
// of the sizes less the largest. Groups come largest extra bytes first,
// then by name (and size); the copies of a group by disk number, then
// files before members, then directory (members: archive).
//
// The files (and members) are read from their data files in file order, a
// block at a time (through an index when a data file cannot be opened).
// Memory is bounded whatever the catalog's size: every copy is packed into
// a row and sorted by a RowSorter (the rest in temporary files in TMPDIR,
// so a read-only catalog is answered), the groups are counted in one pass
// over the sorted rows with their summaries in a temporary file, and the
// copies of the groups with two or more are sorted again by group size.
#ifndef VORNA_TOOLS_VORNADB_QUERY_DUPES_H_
#define VORNA_TOOLS_VORNADB_QUERY_DUPES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/query_disks.h"

struct DupesQuery {
  bool by_size = false;  // name+size
  bool members = false;
  uint64_t min_size = 0;
};

// One copy of a duplicated file, with its group.
struct DupeCopy {
  uint64_t group = 0;        // 1 for the first group handed out
  std::string name;          // the group's name (first copy's spelling)
  uint64_t copies = 0;       // in the group
  uint64_t extra_bytes = 0;  // of the group
  bool member = false;       // inside an archive
  std::string volume;        // blanks trimmed; "" when the disk is unknown
  bool has_disk = false;
  uint32_t disk = 0;
  std::string directory;  // regular file
  std::string archive;    // member: the archive's name as stored
  bool has_attributes = false;
  std::string date;  // YYYY-MM-DD; "" when not a calendar date
  uint32_t size = 0;
};

struct DupesCounts {
  uint64_t files = 0;   // copies read (files and, with members, members)
  uint64_t groups = 0;  // groups of two or more
};

// Called with each copy, the copies of one group one after another; false
// stops.
using DupeTake = std::function<bool(const DupeCopy& copy)>;

// False with `error` set when a database lacks its index or cannot be
// read, or a temporary file cannot be written.
bool query_dupes(const VornaCatalog& cat, const DiskList& disks, const DupesQuery& query,
                 const DupeTake& take, DupesCounts* counts, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_QUERY_DUPES_H_
