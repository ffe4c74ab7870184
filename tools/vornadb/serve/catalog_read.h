// How vornadb serve reads the catalog for one request.
//
// Every request opens the four databases, shared and only for reading, and
// closes them before its answer is sent, so that no lock is held between
// requests and a conversion can run meanwhile. A database that a writer
// holds, or that an interrupted run left with a journal, is not read: the
// request gets a page that says so and what to do.
//
// Rows are decoded by vornadb export's row builders (export_rows.h) and so
// have its columns:
//   disks         disk, volume, category, size, files, date, value, source,
//                 serial
//   files         name, full_name, location, directory, disk, date, type,
//                 size
//   members       name, full_name, archive, archive_type, disk, date, type,
//                 size
//   descriptions  name, description, date, type, size, flags
#ifndef VORNA_TOOLS_VORNADB_SERVE_CATALOG_READ_H_
#define VORNA_TOOLS_VORNADB_SERVE_CATALOG_READ_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/export_rows.h"
#include "tools/vornadb/value.h"

using Row = std::vector<Value>;

// Column numbers of the rows above.
namespace col {
constexpr size_t kDiskNumber = 0, kDiskVolume = 1, kDiskCategory = 2, kDiskSize = 3,
                 kDiskFiles = 4, kDiskDate = 5, kDiskValue = 6, kDiskSource = 7;
constexpr size_t kName = 0, kFullName = 1;
constexpr size_t kFileLocation = 2, kFileDirectory = 3, kFileDisk = 4, kFileDate = 5,
                 kFileType = 6, kFileSize = 7;
constexpr size_t kMemberArchive = 2, kMemberArchiveType = 3, kMemberDisk = 4, kMemberDate = 5,
                 kMemberType = 6, kMemberSize = 7;
constexpr size_t kDescName = 0, kDescText = 1, kDescDate = 2, kDescType = 3, kDescSize = 4;
}  // namespace col

// Why a catalog could not be read.
enum class OpenTrouble {
  kNone,
  kBusy,     // a writer (a conversion, a repair) has a database open
  kJournal,  // an interrupted run left a journal that must be rolled back
  kBroken,   // vorna.cfg or a database is missing or cannot be used
};

// A point in time after which a long scan stops with what it has.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget)
      : end_(std::chrono::steady_clock::now() + budget) {}
  // True once the budget is used up; looks at the clock every 256th call.
  bool passed() {
    if ((++calls_ & 255) != 0) return passed_;
    passed_ = passed_ || std::chrono::steady_clock::now() >= end_;
    return passed_;
  }

 private:
  std::chrono::steady_clock::time_point end_;
  uint32_t calls_ = 0;
  bool passed_ = false;
};

// The catalog of one request: open while the session lives.
class CatalogSession {
 public:
  CatalogSession() = default;
  ~CatalogSession();
  CatalogSession(const CatalogSession&) = delete;
  CatalogSession& operator=(const CatalogSession&) = delete;

  // Opens the catalog whose vorna.cfg is in the absolute host directory
  // `dir`, makes it the working directory, and reads the disks. False with
  // *trouble and `error` set, and nothing left open, when it cannot.
  bool open(const std::string& dir, OpenTrouble* trouble, std::string* error);

  const VornaCatalog& catalog() const { return cat_; }
  // Every disk in disk-number order.
  const std::vector<Row>& disks() const { return disks_; }
  // The disk row with this number, or null.
  const Row* disk(uint32_t number) const;
  // Row builders that know the disks' volume names.
  ExportRows& rows() { return rows_; }
  // Host paths of the data and index files of the four databases.
  const std::vector<std::string>& files() const { return files_; }

 private:
  VornaCatalog cat_;
  bool open_ = false;
  std::vector<Row> disks_;
  std::map<uint32_t, size_t> by_number_;
  ExportRows rows_{false};
  std::vector<std::string> files_;
};

// A text cell's bytes ("" for null or a number).
inline const std::string& cell_text(const Row& row, size_t column) {
  static const std::string kEmpty;
  return column < row.size() && row[column].kind == Value::kText ? row[column].text : kEmpty;
}
// A number cell's value, or `fallback` for null or a text.
inline uint64_t cell_number(const Row& row, size_t column, uint64_t fallback = 0) {
  return column < row.size() && row[column].kind == Value::kNumber ? row[column].number
                                                                   : fallback;
}
inline bool cell_is_number(const Row& row, size_t column) {
  return column < row.size() && row[column].kind == Value::kNumber;
}

#endif  // VORNA_TOOLS_VORNADB_SERVE_CATALOG_READ_H_
