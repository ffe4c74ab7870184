// The disks of an open Vorna catalog, read once, for the queries that give
// each file its disk (text search, tree, duplicates).
//
// A file's disk is the first disk (in the order of the disk-number index)
// whose volume name, blanks at either end removed, equals the first 11
// characters of the file's location with the same blanks removed: the
// converters write the volume into a location left-aligned (Kalmetrix,
// Telvanto) or right-aligned (Durmond). An archive member names its disk by
// number. The list holds one entry per disk, which is what a catalog has
// fewest of.
#ifndef VORNA_TOOLS_VORNADB_QUERY_DISKS_H_
#define VORNA_TOOLS_VORNADB_QUERY_DISKS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"

struct DiskEntry {
  uint32_t number = 0;
  std::string volume;  // blanks at either end removed
};

class DiskList {
 public:
  // Reads every disk record through "disknondx". False with `error` set
  // when the disk database lacks the index, has another field count or
  // cannot be read. A disk whose number field cannot be decoded is left out.
  bool load(Database* disk_db, std::string* error);

  // The disks in the order of the disk-number index.
  const std::vector<DiskEntry>& disks() const { return disks_; }

  // The disk of a location (its first 11 characters); null when no disk
  // has that volume.
  const DiskEntry* of_location(const char* location) const;
  // The disk with this number; null when there is none.
  const DiskEntry* of_number(uint32_t number) const;

 private:
  std::vector<DiskEntry> disks_;
  std::map<std::string, size_t> by_volume_;  // first disk of each volume
  std::map<uint32_t, size_t> by_number_;
};

// The `n` bytes at `s` without the blanks at either end.
std::string trimmed_text(const char* s, size_t n);
inline std::string trimmed_text(const std::string& s) { return trimmed_text(s.data(), s.size()); }

// What a FileAttributes field says of a file, as export shows it.
struct FileFacts {
  bool ok = false;    // the field could be decoded; the rest is empty when not
  std::string date;   // YYYY-MM-DD; "" (no value) when not a calendar date
  std::string type;   // the type name ("ZIP"), "" for none
  uint32_t size = 0;
};
FileFacts file_facts(const char* attributes);

// The name as the user knows it (PHOTO of type ZIP is PHOTO.ZIP), blanks at
// either end of the stored name removed.
std::string user_name(const char* stored, const char* attributes);

#endif  // VORNA_TOOLS_VORNADB_QUERY_DISKS_H_
