#include "tools/vornadb/query_tree.h"

#include <cstring>
#include <map>
#include <set>

#include "catalog/catalog.h"
#include "platform/le.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/row_sort.h"
#include "tools/vornadb/wildcard.h"

namespace {

// Rows of one disk held in memory before they go to a temporary file.
constexpr size_t kTreeSortMemory = 1024 * 1024;

// The parts of a directory text between backslashes, empty parts dropped.
std::vector<std::string> path_parts(const std::string& directory) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= directory.size()) {
    size_t e = directory.find('\\', i);
    if (e == std::string::npos) e = directory.size();
    if (e > i) parts.push_back(directory.substr(i, e - i));
    i = e + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count, char separator) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i != 0 || separator == '\\') out.push_back(separator);
    out += parts[i];
  }
  if (separator == '\\' && out.empty()) out = "\\";
  return out;
}

// The parts of a sort key made by joined(parts, n, '\x01').
std::vector<std::string> key_parts(const std::string& key) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (!key.empty() && i <= key.size()) {
    size_t e = key.find('\x01', i);
    if (e == std::string::npos) e = key.size();
    parts.push_back(key.substr(i, e - i));
    i = e + 1;
  }
  return parts;
}

std::string folded(std::string s) {
  for (char& c : s) c = wildcard_fold(c);
  return s;
}

// True when the directory `parts` is `path` or below it: each part in
// `encoding`, letters folded, equals the part of `path`.
bool under_path(const std::vector<std::string>& parts, const std::vector<std::string>& path,
                TextEncoding encoding) {
  if (parts.size() < path.size()) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    std::string part;
    for (char c : parts[i]) append_encoded(&part, static_cast<unsigned char>(c), encoding);
    if (folded(part) != path[i]) return false;
  }
  return true;
}

bool matches_volume(const TreeQuery& q, const std::string& volume) {
  for (const std::string& p : q.volumes) {
    if (wildcard_match(p, volume)) return true;
  }
  return false;
}

std::string cell_text(const Cell& c) { return std::string(c.text, c.kind == Value::kText ? c.size : 0); }

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

class DiskTree {
 public:
  DiskTree(const VornaCatalog& cat, const DiskList& disks, const DiskEntry& disk,
           const std::vector<std::string>& path, TextEncoding encoding, IndexView* by_location,
           IndexView* members, const TreeTake& take, std::string* error)
      : cat_(cat),
        disks_(disks),
        disk_(disk),
        path_(path),
        encoding_(encoding),
        by_location_(by_location),
        members_(members),
        take_(take),
        error_(error),
        rows_({0, 1}, kTreeSortMemory) {}

  // False on a failure (error set) or when `take` stopped (*stopped).
  bool run(bool* stopped) {
    if (!collect()) return done(stopped);
    // With a path, a disk that does not have it is left out.
    if (!path_.empty() && rows_.size() == 0) return true;
    if (!learn_archives() || !count() || !emit_disk()) return done(stopped);
    if (!emit_tree()) return done(stopped);
    if (path_.empty() && !emit_orphans()) return done(stopped);
    return true;
  }

 private:
  bool done(bool* stopped) {
    *stopped = stopped_;
    return false;
  }

  // Every regular file of the disk into the sorter, keyed by the directory
  // parts (joined by a byte below every printable one, so that a
  // directory's subdirectories come right after its own files) and name.
  bool collect() {
    const std::string& v = disk_.volume;
    const size_t room = v.size() < 11 ? 11 - v.size() : 0;
    const std::string volume = v.substr(0, 11);
    PackedRow row;
    bool failed = false;
    // A blank volume has one form only.
    for (size_t lead = 0; lead <= (v.empty() ? 0 : room); ++lead) {
      const std::string prefix = std::string(lead, ' ') + volume + std::string(room - lead, ' ');
      const char* values[] = {prefix.c_str(), nullptr};
      if (!read_index_from(
              cat_.catalog, by_location_, "catalog", values,
              [&](char** f) {
                const char* location = f[1] != nullptr ? f[1] : "";
                if (!starts_with_folded(location, prefix)) return false;
                if (disks_.of_location(location) != &disk_) return true;
                const std::vector<std::string> parts =
                    path_parts(std::strlen(location) > 11 ? location + 11 : "");
                const FileFacts facts = file_facts(f[2]);
                disk_totals_.files += 1;
                disk_totals_.bytes += facts.size;
                if (!under_path(parts, path_, encoding_)) return true;
                const std::string key = joined(parts, parts.size(), '\x01');
                const std::string name = user_name(f[0], f[2]);
                row.clear();
                row.add_text(key.data(), key.size());
                row.add_text(name.data(), name.size());
                row.add_text(f[0]);
                row.add_text(f[2]);
                if (!rows_.add(row.data(), row.size())) {
                  failed = true;
                  return false;
                }
                return true;
              },
              error_)) {
        return false;
      }
      if (failed) return write_failed();
    }
    if (!rows_.finish()) return write_failed();
    return true;
  }

  bool write_failed() {
    *error_ = "no room for the rows of disk " + disk_.volume + " in a temporary file";
    return false;
  }

  // Each directory's totals, subdirectories included.
  bool count() {
    Cell cells[4];
    if (!rows_.each([&](const char* r, size_t n) {
          unpack_cells(r, n, cells, 4);
          const FileFacts facts = file_facts(cells[3].kind == Value::kText ? cell_text(cells[3]).c_str() : nullptr);
          std::string key = cell_text(cells[0]);
          while (true) {
            Totals& t = totals_[key];
            t.files += 1;
            t.bytes += facts.size;
            if (key.empty()) break;
            const size_t cut = key.rfind('\x01');
            key = cut == std::string::npos ? "" : key.substr(0, cut);
          }
          return true;
        })) {
      *error_ = "reading back the rows of disk " + disk_.volume + " failed";
      return false;
    }
    return true;
  }

  bool give(const TreeRow& row) {
    if (!take_(row)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  TreeRow base(TreeRow::Kind kind) const {
    TreeRow r;
    r.kind = kind;
    r.disk = disk_.number;
    r.volume = disk_.volume;
    return r;
  }

  bool emit_disk() {
    TreeRow r = base(TreeRow::kDisk);
    r.name = disk_.volume;
    r.files = disk_totals_.files;
    r.bytes = disk_totals_.bytes;
    return give(r);
  }

  // The directory rows from `from` parts deep down to all of `parts`.
  bool emit_directories(const std::vector<std::string>& parts, size_t from) {
    for (size_t depth = from; depth <= parts.size(); ++depth) {
      TreeRow r = base(TreeRow::kDirectory);
      r.directory = joined(parts, depth, '\\');
      r.depth = static_cast<int>(depth);
      r.name = depth == 0 ? "\\" : parts[depth - 1];
      const Totals& t = totals_[joined(parts, depth, '\x01')];
      r.files = t.files;
      r.bytes = t.bytes;
      if (!give(r)) return false;
    }
    return true;
  }

  bool emit_tree() {
    std::vector<std::string> shown;  // parts of the last directory shown
    bool any = false;
    bool ok = true;
    Cell cells[4];
    if (!rows_.each([&](const char* packed, size_t n) {
          unpack_cells(packed, n, cells, 4);
          const std::vector<std::string> parts = key_parts(cell_text(cells[0]));
          if (!any || parts != shown) {
            size_t common = 0;
            if (any) {
              while (common < parts.size() && common < shown.size() &&
                     parts[common] == shown[common]) {
                ++common;
              }
              ++common;  // the common directory itself is shown already
            } else {
              common = path_.size();
            }
            if (!emit_directories(parts, common)) return ok = false;
            shown = parts;
            any = true;
          }
          const std::string stored = cell_text(cells[2]);
          const std::string attributes = cell_text(cells[3]);
          const FileFacts facts =
              file_facts(cells[3].kind == Value::kText ? attributes.c_str() : nullptr);
          TreeRow r = base(TreeRow::kFile);
          r.directory = joined(parts, parts.size(), '\\');
          r.depth = static_cast<int>(parts.size());
          r.name = cell_text(cells[1]);
          r.has_attributes = facts.ok;
          r.date = facts.date;
          r.type = facts.type;
          r.size = facts.size;
          if (!give(r)) return ok = false;
          Attributes a;
          if (cells[3].kind == Value::kText && decode_attributes(attributes.c_str(), &a) &&
              cat_is_member_archive(a.type) == 1) {
            if (!emit_members(stored, a.type, r)) return ok = false;
          }
          return true;
        })) {
      *error_ = "reading back the rows of disk " + disk_.volume + " failed";
      return false;
    }
    // A disk without files still has its root.
    if (ok && !any && path_.empty()) return emit_directories({}, 0);
    return ok;
  }

  // What identifies an archive for its members: the name without blanks,
  // letters folded, and the type. The blanks go because durmconv takes
  // them out of file names but not out of the archive names of members.
  static std::string archive_key(const std::string& name, uint32_t type) {
    std::string key;
    for (char c : name) {
      if (c != ' ') key.push_back(wildcard_fold(c));
    }
    return key + '\0' + std::to_string(type);
  }

  // The archive names the disk's members give, each spelling once, by the
  // key of their archive.
  bool learn_archives() {
    return read_members("", [&](char** f) {
      uint32_t type = 0;
      const std::string name = f[4] != nullptr ? f[4] : "";
      if (f[5] == nullptr || !decode_decimal(f[5], &type)) type = 0xFFFFFFFFu;
      std::vector<std::string>& spellings = archives_[archive_key(name, type)];
      for (const std::string& s : spellings) {
        if (s == name) return true;
      }
      spellings.push_back(name);
      return true;
    });
  }

  // Reads the member records of the disk, from the first of archive
  // `archive` (all of the disk's for an empty one), handing each to `take`
  // until it returns false or the disk's records end.
  bool read_members(const std::string& archive,
                    const std::function<bool(char**)>& take) {
    uint8_t block[4];
    le_put_u32(block, disk_.number);
    uint8_t encoded[9];
    cat_zero_run_encode(block, 4, encoded);
    const char* text = reinterpret_cast<const char*>(encoded);
    const char* with_archive[] = {text, archive.c_str(), nullptr};
    const char* disk_only[] = {text, nullptr};
    return read_index_from(
        cat_.member, members_, "archive-member", archive.empty() ? disk_only : with_archive,
        [&](char** f) {
          uint32_t number = 0;
          if (f[3] == nullptr || !decode_disk_number_block(f[3], &number) ||
              number != disk_.number) {
            return false;
          }
          return take(f);
        },
        error_);
  }

  TreeRow member_row(char** f, const TreeRow& archive) const {
    TreeRow r = base(TreeRow::kMember);
    r.directory = archive.directory;
    r.depth = archive.depth;
    r.archive = archive.name;
    r.name = user_name(f[0], f[2]);
    const FileFacts facts = file_facts(f[2]);
    r.has_attributes = facts.ok;
    r.date = facts.date;
    r.type = facts.type;
    r.size = facts.size;
    return r;
  }

  // The members of every spelling of `key`'s archive.
  bool emit_spellings(const std::string& key, const std::vector<std::string>& spellings,
                      const TreeRow& archive) {
    for (const std::string& spelling : spellings) {
      bool ok = read_members(spelling, [&](char** f) {
        const char* a = f[4] != nullptr ? f[4] : "";
        if (std::strlen(a) != spelling.size() || !starts_with_folded(a, spelling)) return false;
        uint32_t type = 0;
        if (f[5] == nullptr || !decode_decimal(f[5], &type)) type = 0xFFFFFFFFu;
        if (a != spelling || archive_key(a, type) != key) return true;
        return give(member_row(f, archive));
      });
      if (!ok || stopped_) return false;
    }
    return true;
  }

  bool emit_members(const std::string& stored, int16_t type, const TreeRow& archive) {
    const std::string key = archive_key(stored, static_cast<uint32_t>(type));
    const auto it = archives_.find(key);
    if (it == archives_.end() || taken_.count(key) != 0) return true;
    taken_.insert(key);
    return emit_spellings(key, it->second, archive);
  }

  // Members whose archive is not among the disk's files.
  bool emit_orphans() {
    for (const auto& [key, spellings] : archives_) {
      if (taken_.count(key) != 0) continue;
      const uint32_t type = static_cast<uint32_t>(std::stoul(key.substr(key.rfind('\0') + 1)));
      const char* type_name = type < 16 ? cat_file_type_name(static_cast<int16_t>(type)) : nullptr;
      TreeRow archive = base(TreeRow::kMember);
      archive.name = trimmed_text(spellings[0]) + (type_name != nullptr ? std::string(".") + type_name : "");
      if (!emit_spellings(key, spellings, archive)) return false;
    }
    return true;
  }

  const VornaCatalog& cat_;
  const DiskList& disks_;
  const DiskEntry& disk_;
  const std::vector<std::string>& path_;  // folded parts of --path
  TextEncoding encoding_;                 // of --path
  IndexView* by_location_;
  IndexView* members_;
  const TreeTake& take_;
  std::string* error_;
  RowSorter rows_;
  Totals disk_totals_;
  std::map<std::string, Totals> totals_;  // by directory key
  std::map<std::string, std::vector<std::string>> archives_;  // see learn_archives
  std::set<std::string> taken_;  // archives that took members
  bool stopped_ = false;
};

}  // namespace

std::string tree_path(const std::string& path) {
  std::string p = path;
  for (char& c : p) c = c == '/' ? '\\' : wildcard_fold(c);
  return joined(path_parts(p), static_cast<size_t>(-1), '\\');
}

bool query_tree(const VornaCatalog& cat, const DiskList& disks, const TreeQuery& query,
                const TreeTake& take, size_t* matched, std::string* error) {
  *matched = 0;
  IndexView* by_location = require_index(cat.catalog, "catalog", "vrncatvf", error);
  if (by_location == nullptr || !require_field_count(cat.catalog, "catalog", 6, error)) {
    return false;
  }
  IndexView* members = require_index(cat.member, "archive-member", "disk index", error);
  if (members == nullptr || !require_field_count(cat.member, "archive-member", 6, error)) {
    return false;
  }
  std::string p = query.path;
  for (char& c : p) c = c == '/' ? '\\' : wildcard_fold(c);
  const std::vector<std::string> path = path_parts(p);
  for (const DiskEntry& disk : disks.disks()) {
    if (!matches_volume(query, disk.volume)) continue;
    ++*matched;
    DiskTree tree(cat, disks, disk, path, query.encoding, by_location, members, take, error);
    bool stopped = false;
    if (!tree.run(&stopped)) return stopped;
  }
  return true;
}
