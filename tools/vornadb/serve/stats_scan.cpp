/*
 * Counts the catalog for the statistics page and keeps the last complete result for the next
 * request. catalog_figures first stamps the session's files and answers from `kept` when the
 * stamps match; otherwise scan lists the disks, then walks the file, member and description
 * indexes under one shared deadline. `kept` has no lock of its own, so calls must not overlap;
 * server.cpp holds its engine mutex around each request.
 */
#include "tools/vornadb/serve/stats_scan.h"

#include <string.h>
#include <sys/stat.h>

#include "tools/vornadb/layouts.h"

namespace {

// Device and inode are compared too, so a file replaced by another of equal size and time still
// counts as changed.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// One stamp per name, in the order given. An empty name or a failed stat leaves exists false, so a
// database that appears later makes the lists differ.
std::vector<FileStamp> stamps_of(const std::vector<std::string>& files) {
  std::vector<FileStamp> out;
  for (const std::string& f : files) {
    FileStamp s;
    struct stat st;
    if (!f.empty() && stat(f.c_str(), &st) == 0) {
      s.exists = true;
      s.device = st.st_dev;
      s.inode = st.st_ino;
      s.size = static_cast<uint64_t>(st.st_size);
      s.seconds = st.st_mtim.tv_sec;
      s.nanoseconds = st.st_mtim.tv_nsec;
    }
    out.push_back(s);
  }
  return out;
}

struct Kept {
  bool valid = false;
  std::vector<FileStamp> stamps;
  CatalogFigures figures;
};
Kept kept;

// Strips blanks at both ends only: "  A B " gives b = 2, last = 4 and the text "A B". All blanks
// or empty gives "".
std::string trim_blanks(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool scan(CatalogSession& session, Deadline* deadline, CatalogFigures* f, std::string* error) {
  const VornaCatalog& cat = session.catalog();
  std::map<std::string, size_t> disk_of_volume;
  f->disks = session.disks().size();
  for (const Row& d : session.disks()) {
    if (!cell_is_number(d, col::kDiskNumber)) continue;
    const std::string volume = cell_text(d, col::kDiskVolume);
    // The first disk with a volume name owns it; emplace refuses later ones. The size taken before
    // push_back is the new entry's index in by_disk.
    if (disk_of_volume.emplace(volume, f->by_disk.size()).second) {
      CatalogFigures::Disk disk;
      disk.number = static_cast<uint32_t>(cell_number(d, col::kDiskNumber));
      disk.volume = volume;
      f->by_disk.push_back(disk);
    }
  }
  IndexView* files = require_index(cat.catalog, "catalog", "vrncatfn", error);
  // A failed index leaves the later pointers null, so the single test of descriptions covers all
  // three.
  IndexView* members =
      files != nullptr ? require_index(cat.member, "archive-member", "file index", error) : nullptr;
  IndexView* descriptions = members != nullptr
                                ? require_index(cat.description, "description", "vrnfiles", error)
                                : nullptr;
  if (descriptions == nullptr) return false;
  auto out_of_time = [&] {
    if (!deadline->passed()) return false;
    f->stopped = true;
    return true;
  };
  // The disk of the last location seen: the files of one directory follow
  // one another in no index, but those of one disk often do.
  std::string last_volume;
  size_t last_disk = SIZE_MAX;
  bool ok = read_whole_index(
      cat.catalog, files, "catalog",
      [&](char** fields) {
        if (out_of_time()) return false;
        ++f->files;
        Attributes a;
        // A file without readable attributes stays in the total but adds nothing to bytes, types,
        // years or disks.
        if (fields[2] == nullptr || !decode_attributes(fields[2], &a)) return true;
        f->bytes += a.size;
        CatalogFigures::Tally& t = f->by_type[type_text(a.type)];
        ++t.files;
        t.bytes += a.size;
        if (is_calendar_date(a.year, a.month, a.day)) {
          ++f->by_year[a.year];
        } else {
          ++f->undated;
        }
        const char* location = fields[1] != nullptr ? fields[1] : "";
        // At most the first 11 bytes of the location are the volume, fewer when the text ends
        // sooner.
        const std::string volume(location, strnlen(location, 11));
        // SIZE_MAX means nothing was looked up yet, which matters when the first volume is empty
        // like last_volume. SIZE_MAX - 1 means looked up and not found, so a run of files on an
        // unknown volume costs one search.
        if (volume != last_volume || last_disk == SIZE_MAX) {
          last_volume = volume;
          auto it = disk_of_volume.find(trim_blanks(volume));
          last_disk = it != disk_of_volume.end() ? it->second : SIZE_MAX - 1;
        }
        if (last_disk < f->by_disk.size()) {
          ++f->by_disk[last_disk].tally.files;
          f->by_disk[last_disk].tally.bytes += a.size;
        }
        return true;
      },
      error);
  ok = ok && !f->stopped &&
       read_whole_index(
           cat.member, members, "archive-member",
           [&](char**) {
             ++f->members;
             return !out_of_time();
           },
           error);
  ok = ok && !f->stopped &&
       read_whole_index(
           cat.description, descriptions, "description",
           [&](char**) {
             ++f->descriptions;
             return !out_of_time();
           },
           error);
  // Running out of time is a success with partial figures; only a read failure returns false.
  return ok || f->stopped;
}

}  // namespace

bool catalog_figures(CatalogSession& session, Deadline* deadline, CatalogFigures* out,
                     std::string* error) {
  // Stamped before the scan: if a file changes during it, the kept stamps are already old and the
  // next call scans again.
  std::vector<FileStamp> stamps = stamps_of(session.files());
  if (kept.valid && kept.stamps == stamps) {
    *out = kept.figures;
    return true;
  }
  *out = CatalogFigures{};
  if (!scan(session, deadline, out, error)) return false;
  // Partial figures are not kept, or later requests would be given them as complete.
  if (!out->stopped) {
    kept.valid = true;
    kept.stamps = std::move(stamps);
    kept.figures = *out;
  }
  return true;
}

void forget_catalog_figures() { kept = Kept{}; }
