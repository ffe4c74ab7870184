// Sample and synthetic disk catalogs for trying and measuring the
// converters.
//
// A SampleCatalog is a format-neutral description of disks, their files,
// archives with members, and descriptions, generated deterministically from
// a seed and a size: the same seed and size always give the same catalog, on
// every machine. It is then written in one of the three foreign formats
// through the foreign-format writers, and can be listed as plain text so
// that a reader of the converted catalog knows what went in.
#ifndef VORNA_TOOLS_MKCATALOG_SAMPLE_H_
#define VORNA_TOOLS_MKCATALOG_SAMPLE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class SampleFormat { kKalmetrix, kDurmond, kTelvanto };

struct SampleDate {
  int year = 1992;
  int month = 5;
  int day = 31;
};

struct SampleMember {
  std::string name;       // name part, up to 8 characters
  std::string extension;  // up to 3 characters, may be empty
  uint32_t size = 0;
  SampleDate date;
};

struct SampleFile {
  std::string name;        // name part, up to 8 characters
  std::string extension;   // up to 3 characters, may be empty
  std::string directory;   // "\" or "\DIR", up to 13 characters
  uint32_t size = 0;
  SampleDate date;
  std::string description;  // empty: none; up to 30 characters
  std::vector<SampleMember> members;  // when the file is an archive
};

struct SampleDisk {
  std::string volume;  // up to 11 characters, unique in the catalog
  uint32_t byte_count = 0;
  uint32_t disk_value = 0;
  int16_t category = -1;  // Kalmetrix category number, -1 for none
  SampleDate date;
  std::vector<SampleFile> files;
};

struct SampleCatalog {
  std::vector<std::string> categories;  // Kalmetrix category names
  std::vector<SampleDisk> disks;
};

struct SampleSize {
  int32_t disks = 3;
  int32_t files = 5;      // regular files per disk, archives not counted
  int32_t archives = 1;   // archives per disk
  int32_t members = 3;    // members per archive
  int32_t described = 50;  // percentage of files that have a description
};

// Generates a catalog. Volume names are `prefix` followed by the disk's
// number, zero-filled, at most 11 characters in all (prefix cut as needed).
SampleCatalog sample_generate(uint64_t seed, const SampleSize& size, const std::string& prefix);

// The volume name of disk `index` (from 0) of a catalog of `disks` disks,
// as both generators name them: `prefix` (cut as needed) and the number
// index + 1, zero-filled to three digits, one more for each power of ten
// from 1000 disks on, at most 11 characters in all.
std::string sample_volume_name(const std::string& prefix, int32_t disks, int32_t index);

// The default volume prefix of a format: "KALM", "DURM" or "TELV".
const char* sample_default_prefix(SampleFormat format);

// Writes the catalog in `format` under the host base name `base` (the
// converters' argument). What a format cannot hold is left out: Kalmetrix
// has no descriptions, Telvanto no directories, dates, sizes or members.
bool sample_write(SampleFormat format, const std::string& base, const SampleCatalog& catalog);

// Lists what the catalog file of `format` holds as tab-separated lines:
//   disk    VOLUME BYTES VALUE DATE CATEGORY
//   file    VOLUME NAME EXT DIRECTORY SIZE DATE DESCRIPTION
//   member  VOLUME ARCHIVE ARCHIVE-EXT NAME EXT SIZE DATE
// (DATE as YYYY-MM-DD), in catalog order. Values the format does not hold
// are empty (category: Kalmetrix only; descriptions: not Kalmetrix;
// disk value, directory, sizes, dates and members: not Telvanto).
void sample_list(FILE* out, SampleFormat format, const SampleCatalog& catalog);

#endif  // VORNA_TOOLS_MKCATALOG_SAMPLE_H_
