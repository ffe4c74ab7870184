// One small foreign catalog of each kind, for whole runs of the converters in
// tests and fuzz targets: a disk with a file, an archive and a member (the
// member only where the format holds members), and a description where the
// format holds descriptions. Every volume name ends in `tag`, so that
// catalogs made with different tags hold different disks.
#ifndef VORNA_TESTS_SUPPORT_SMALL_CATALOGS_H_
#define VORNA_TESTS_SUPPORT_SMALL_CATALOGS_H_

#include <string>

#include "tools/writers/foreign_writers.h"

inline KalmetrixCatalog small_kalmetrix(const std::string& tag) {
  KalmetrixCatalog k;
  k.directories = {"\\", "\\UTIL"};
  k.categories = {"One"};
  k.entries = {kalmetrix_disk("K" + tag, 0, 1, 0), kalmetrix_file("A", "ZIP", 1, 1, 0),
               kalmetrix_member("M", "TXT", 1, 0), kalmetrix_file("B", "", 0, 1, 0)};
  return k;
}

inline DurmondCatalog small_durmond(const std::string& tag) {
  DurmondCatalog d;
  DurmondDisk disk;
  disk.volume = "D" + tag;
  d.disks = {disk};
  DurmondFile file;
  file.volume = disk.volume;
  file.name_field = durmond_name("F", "TXT");
  file.description = "Text " + tag;
  DurmondFile member = file;
  member.kind = DURMOND_ZIP;
  member.archive = "ARC.ZIP";
  d.files = {file, member};
  return d;
}

inline TelvantoCatalog small_telvanto(const std::string& tag) {
  TelvantoCatalog t;
  TelvantoDisk disk;
  disk.volume = "T" + tag;
  disk.volume.resize(11, ' ');
  disk.files = {{"README.DOC  ", true, "Read me " + tag, -1, -1},
                {"X.TXT       ", false, "", -1, -1}};
  t.disks = {disk};
  return t;
}

#endif  // VORNA_TESTS_SUPPORT_SMALL_CATALOGS_H_
