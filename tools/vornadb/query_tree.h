// One disk's contents as a tree: its directories, the regular files in
// each, the members of each archive under the archive, and totals.
//
// Directories are the directory parts of the files' locations, split at
// backslashes; empty parts are dropped, so "\DOCS" and "\DOCS\" are one
// directory, and a directory that holds only subdirectories is shown too.
// The root is "\". Rows come depth first: a directory, its files by name,
// then its subdirectories by name, each with all that is under it.
//
// Members: the archive-member records of the disk (by number, through
// "disk index") whose archive name equals a regular file's stored name
// (letters a to z folded) and whose archive type is that file's type go
// under that file; the first such file in tree order takes them, as a
// member record does not say which directory its archive is in. Members
// whose archive is not on the disk come after the tree, with no directory.
//
// Totals count regular files and their bytes: each directory's with all
// its subdirectories, each disk's over all its files. Members are listed,
// not counted (the archive's own size counts).
//
// Memory: the rows of one disk go through a RowSorter (bounded, the rest in
// a temporary file), plus one total per directory and the names of the
// archives that took members.
#ifndef VORNA_TOOLS_VORNADB_QUERY_TREE_H_
#define VORNA_TOOLS_VORNADB_QUERY_TREE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/query_disks.h"
#include "tools/vornadb/text.h"

struct TreeQuery {
  // Volume patterns, matched as find --disk matches them (DOS wildcards,
  // letter case ignored, against the volume without its padding blanks);
  // a disk matching any is shown.
  std::vector<std::string> volumes;
  // Only this directory and what is below it; "\" or "" for the whole disk.
  // "/" separates as "\" does; letters a to z match either case. It is
  // compared with the stored directory names as `encoding` writes them
  // (as typed in UTF-8: "\Ã\x9c" + "BER" finds the DOS byte 0x9A).
  std::string path;
  TextEncoding encoding = TextEncoding::kCp437;
};

struct TreeRow {
  enum Kind { kDisk, kDirectory, kFile, kMember } kind = kDisk;
  uint32_t disk = 0;
  std::string volume;     // blanks trimmed
  std::string directory;  // "\", "\DOCS\OLD"; kMember: the archive's, "" when not found
  int depth = 0;          // kDirectory: 0 for the root; kFile, kMember: of the directory
  std::string name;       // kDirectory: last part ("\" for the root); kFile, kMember: known name
  std::string archive;    // kMember: the archive's known name (PHOTO.ZIP)
  bool has_attributes = false;  // kFile, kMember
  std::string date;             // YYYY-MM-DD; "" when not a calendar date
  std::string type;             // "" for none
  uint32_t size = 0;
  // kDisk, kDirectory: regular files and their bytes, subdirectories included.
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The word a row's kind is shown as: "disk", "directory", "file", "member".
inline const char* tree_kind_name(TreeRow::Kind kind) {
  switch (kind) {
    case TreeRow::kDisk: return "disk";
    case TreeRow::kDirectory: return "directory";
    case TreeRow::kFile: return "file";
    case TreeRow::kMember: return "member";
  }
  return "";
}

// Called with each row; false stops.
using TreeTake = std::function<bool(const TreeRow& row)>;

// Normalises a --path value: "/" as "\", parts between separators, letters
// a to z upper-cased ("docs/old/" -> "\DOCS\OLD"; "" and "/" -> "\").
std::string tree_path(const std::string& path);

// For every disk of `disks` matching `query`, in disk-number order: its
// kDisk row, then its tree; with a path, only the disks that have a file in
// or below that directory. *matched: how many disks matched the volumes. False with `error` set when a
// database lacks its index or cannot be read, or a temporary file cannot be
// written.
bool query_tree(const VornaCatalog& cat, const DiskList& disks, const TreeQuery& query,
                const TreeTake& take, size_t* matched, std::string* error);

#endif  // VORNA_TOOLS_VORNADB_QUERY_TREE_H_
