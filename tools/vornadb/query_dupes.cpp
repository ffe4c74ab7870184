#include "tools/vornadb/query_dupes.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "tools/vornadb/data_scan.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/row_sort.h"
#include "tools/vornadb/wildcard.h"

namespace {

// Rows held in memory by each sorter before they go to a temporary file.
constexpr size_t kDupesSortMemory = 4 * 1024 * 1024;

// Columns of a copy as the first sorter holds it.
enum CopyColumn : size_t {
  kKey,        // the name, letters folded
  kSizeKey,    // the size with name+size, else 0
  kName,       // the name as the user knows it
  kMember,     // 1 for an archive member
  kDisk,       // disk number, null when unknown
  kVolume,     // text, "" when unknown
  kPlace,      // directory or archive
  kAttributes, // stored field, null when missing
  kCopyColumns
};

// The size a FileAttributes field gives, 0 when it cannot be decoded.
uint32_t size_of(const char* attributes) {
  Attributes a;
  return attributes != nullptr && decode_attributes(attributes, &a) ? a.size : 0;
}

std::string cell_text(const Cell& c) {
  return c.kind == Value::kText ? std::string(c.text, c.size) : std::string();
}

struct Summary {
  uint64_t copies = 0;
  uint64_t extra = 0;
};

class Dupes {
 public:
  Dupes(const VornaCatalog& cat, const DiskList& disks, const DupesQuery& q, const DupeTake& take,
        DupesCounts* counts, std::string* error)
      : cat_(cat),
        disks_(disks),
        q_(q),
        take_(take),
        counts_(counts),
        error_(error),
        copies_({kKey, kSizeKey}, kDupesSortMemory),
        // Largest extra bytes first (stored inverted), then the group, then
        // where the copy is.
        groups_({0, 1, 2, 3, 4, 5}, kDupesSortMemory) {}

  ~Dupes() {
    if (summaries_ != nullptr) std::fclose(summaries_);
  }

  bool run() {
    if (!collect_files()) return false;
    if (q_.members && !collect_members()) return false;
    if (!copies_.finish()) return no_room();
    if (!summarise() || !regroup()) return false;
    if (!groups_.finish()) return no_room();
    return hand_out();
  }

 private:
  bool no_room() {
    *error_ = "no room for the copies in a temporary file";
    return false;
  }
  bool read_back_failed() {
    *error_ = "reading back the copies from a temporary file failed";
    return false;
  }

  // One copy into the first sorter; false when it could not be kept.
  bool add(const char* stored, const char* attributes, bool member, const DiskEntry* disk,
           const std::string& place) {
    const uint32_t size = size_of(attributes);
    if (size < q_.min_size) return true;
    ++counts_->files;
    const std::string name = user_name(stored, attributes);
    std::string key = name;
    for (char& c : key) c = wildcard_fold(c);
    row_.clear();
    row_.add_text(key.data(), key.size());
    row_.add_number(q_.by_size ? size : 0);
    row_.add_text(name.data(), name.size());
    row_.add_number(member ? 1 : 0);
    if (disk != nullptr) {
      row_.add_number(disk->number);
      row_.add_text(disk->volume.data(), disk->volume.size());
    } else {
      row_.add_null();
      row_.add_text("", 0);
    }
    row_.add_text(place.data(), place.size());
    row_.add_text(attributes);
    if (!copies_.add(row_.data(), row_.size())) {
      failed_ = true;
      return false;
    }
    return true;
  }

  // Every record of a database: its data file in file order, a block at a
  // time, or, when that file cannot be opened, through `index` (in the
  // order of its keys, which the sorter does not need). A data file that
  // opens but cannot be read to its end is a damaged database.
  bool read_all(Database* db, const std::string& data, const char* label, const char* index,
                int16_t fields, const std::function<bool(char**)>& take) {
    IndexView* view = require_index(db, label, index, error_);
    if (view == nullptr || !require_field_count(db, label, fields, error_)) return false;
    std::FILE* probe = data.empty() ? nullptr : std::fopen(data.c_str(), "rb");
    if (probe != nullptr) {
      std::fclose(probe);
      std::string why;
      const bool ok = scan_data_records(data, fields, take, &why);
      if (failed_) return no_room();
      if (!ok) *error_ = std::string("reading the ") + label + " database failed (" + why + ")";
      return ok;
    }
    const bool ok = read_whole_index(db, view, label, take, error_);
    if (failed_) return no_room();
    return ok;
  }

  bool collect_files() {
    return read_all(cat_.catalog, cat_.catalog_data, "catalog", "vrncatvf", 6, [&](char** f) {
      const char* location = f[1] != nullptr ? f[1] : "";
      const std::string directory = std::strlen(location) > 11 ? location + 11 : "";
      return add(f[0], f[2], false, disks_.of_location(location), directory);
    });
  }

  bool collect_members() {
    return read_all(cat_.member, cat_.member_data, "archive-member", "file index", 6,
                    [&](char** f) {
                      uint32_t number = 0;
                      const DiskEntry* disk =
                          f[3] != nullptr && decode_disk_number_block(f[3], &number)
                              ? disks_.of_number(number)
                              : nullptr;
                      const char* archive = f[4] != nullptr ? f[4] : "";
                      return add(f[0], f[2], true, disk,
                                 trimmed_text(archive, std::strlen(archive)));
                    });
  }

  // One pass over the sorted copies: each group's copies and extra bytes,
  // written in group order to a temporary file.
  bool summarise() {
    summaries_ = open_temporary_file();
    if (summaries_ == nullptr) return no_room();
    std::string key;
    uint64_t size_key = 0;
    Summary s;
    uint64_t largest = 0;
    bool any = false;
    bool written = true;
    auto close_group = [&]() {
      s.extra -= largest;
      if (std::fwrite(&s, sizeof s, 1, summaries_) != 1) written = false;
      if (s.copies >= 2) ++counts_->groups;
    };
    Cell cells[kCopyColumns];
    if (!copies_.each([&](const char* r, size_t n) {
          unpack_cells(r, n, cells, kCopyColumns);
          const uint32_t size = size_of(cells[kAttributes].kind == Value::kText
                                            ? cell_text(cells[kAttributes]).c_str()
                                            : nullptr);
          if (!any || cell_text(cells[kKey]) != key || cells[kSizeKey].number != size_key) {
            if (any) close_group();
            key = cell_text(cells[kKey]);
            size_key = cells[kSizeKey].number;
            s = Summary{};
            largest = 0;
            any = true;
          }
          ++s.copies;
          s.extra += size;
          if (size > largest) largest = size;
          return written;
        })) {
      return read_back_failed();
    }
    if (any) close_group();
    if (!written || std::fflush(summaries_) != 0) return no_room();
    std::rewind(summaries_);
    return true;
  }

  // A second pass: the copies of every group of two or more into the second
  // sorter, each with its group's figures.
  bool regroup() {
    std::string key;
    uint64_t size_key = 0;
    Summary s;
    bool any = false;
    bool ok = true;
    Cell cells[kCopyColumns];
    if (!copies_.each([&](const char* r, size_t n) {
          unpack_cells(r, n, cells, kCopyColumns);
          if (!any || cell_text(cells[kKey]) != key || cells[kSizeKey].number != size_key) {
            key = cell_text(cells[kKey]);
            size_key = cells[kSizeKey].number;
            any = true;
            if (std::fread(&s, sizeof s, 1, summaries_) != 1) return ok = false;
          }
          if (s.copies < 2) return true;
          row_.clear();
          row_.add_number(~s.extra);
          row_.add_text(key.data(), key.size());
          row_.add_number(size_key);
          row_.add_number(cells[kDisk].kind == Value::kNumber ? cells[kDisk].number : ~0ull);
          row_.add_number(cells[kMember].number);
          row_.add_text(cells[kPlace].text, cells[kPlace].size);
          row_.add_text(cells[kName].text, cells[kName].size);
          if (cells[kDisk].kind == Value::kNumber) {
            row_.add_number(cells[kDisk].number);
          } else {
            row_.add_null();
          }
          row_.add_text(cells[kVolume].text, cells[kVolume].size);
          if (cells[kAttributes].kind == Value::kText) {
            row_.add_text(cells[kAttributes].text, cells[kAttributes].size);
          } else {
            row_.add_null();
          }
          row_.add_number(s.copies);
          row_.add_number(s.extra);
          if (!groups_.add(row_.data(), row_.size())) {
            failed_ = true;
            return ok = false;
          }
          return true;
        })) {
      return read_back_failed();
    }
    if (failed_) return no_room();
    if (!ok) return read_back_failed();
    return true;
  }

  bool hand_out() {
    constexpr size_t kColumns = 12;
    Cell cells[kColumns];
    std::string last;
    DupeCopy copy;
    bool stopped = false;
    if (!groups_.each([&](const char* r, size_t n) {
          unpack_cells(r, n, cells, kColumns);
          // The group: its inverted extra bytes, key and size key.
          std::string group(reinterpret_cast<const char*>(&cells[0].number), 8);
          group += cell_text(cells[1]);
          group.append(reinterpret_cast<const char*>(&cells[2].number), 8);
          if (copy.group == 0 || group != last) {
            ++copy.group;
            last = group;
            copy.name = cell_text(cells[6]);
            copy.copies = cells[10].number;
            copy.extra_bytes = cells[11].number;
          }
          copy.member = cells[4].number == 1;
          copy.has_disk = cells[7].kind == Value::kNumber;
          copy.disk = copy.has_disk ? static_cast<uint32_t>(cells[7].number) : 0;
          copy.volume = cell_text(cells[8]);
          copy.directory = copy.member ? "" : cell_text(cells[5]);
          copy.archive = copy.member ? cell_text(cells[5]) : "";
          const FileFacts facts =
              file_facts(cells[9].kind == Value::kText ? cell_text(cells[9]).c_str() : nullptr);
          copy.has_attributes = facts.ok;
          copy.date = facts.date;
          copy.size = facts.size;
          if (!take_(copy)) {
            stopped = true;
            return false;
          }
          return true;
        }) &&
        !stopped) {
      return read_back_failed();
    }
    return true;
  }

  const VornaCatalog& cat_;
  const DiskList& disks_;
  const DupesQuery& q_;
  const DupeTake& take_;
  DupesCounts* counts_;
  std::string* error_;
  RowSorter copies_;
  RowSorter groups_;
  std::FILE* summaries_ = nullptr;
  PackedRow row_;
  bool failed_ = false;
};

}  // namespace

bool query_dupes(const VornaCatalog& cat, const DiskList& disks, const DupesQuery& query,
                 const DupeTake& take, DupesCounts* counts, std::string* error) {
  *counts = DupesCounts{};
  Dupes dupes(cat, disks, query, take, counts, error);
  return dupes.run();
}
