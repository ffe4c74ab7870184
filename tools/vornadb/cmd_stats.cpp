// vornadb stats: what a Vorna catalog holds, counted.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/row_format.h"
#include "tools/vornadb/text.h"

namespace {

// Reads the disk, file, member and description databases of a catalog in turn, gathers the figures
// in one Stats and prints them as tables or JSON. Disks are read before files, because each file
// is credited to its disk through the volume map that the disk pass fills. Printing starts only
// after the tally has succeeded and the databases are closed, so a failed read yields an error
// message and no partial figures.
const char kStatsHelp[] =
    "usage: vornadb stats [CATALOG-DIR] [--format table|json]\n\n"
    "Counts what the Vorna catalog whose vorna.cfg is in CATALOG-DIR (default:\n"
    "the current directory) holds:\n"
    "  totals         disks, files (regular files), members (files inside\n"
    "                 archives), descriptions; bytes: the sizes of the regular\n"
    "                 files added up, member_bytes those of the members; oldest\n"
    "                 and newest: the earliest and latest date of a regular file\n"
    "  largest disks  the ten disks whose regular files add up to the most bytes:\n"
    "                 disk, volume, files, bytes (ties by disk number)\n"
    "  types          regular files by file type (none: no known type): type,\n"
    "                 files, bytes (most files first)\n"
    "A file belongs to the disk whose volume name equals the first 11 characters\n"
    "of its location, blanks at either end ignored. A value that cannot be\n"
    "decoded is left out of the sums and dates.\n"
    "--format table (default) for people, or json: one object with the totals\n"
    "and the arrays largest_disks and types. The value may be in any letter\n"
    "case.\n";

// Drops spaces only, not tabs; a string of nothing but spaces becomes empty. Volume names and
// locations both go through here, so that they compare equal as map keys.
std::string trim_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Stands for one distinct volume name, not one disk record: disks sharing a name share the entry,
// under the number of the first one read.
struct DiskTally {
  uint32_t number = 0;
  std::string volume;
  uint64_t files = 0;
  uint64_t bytes = 0;
};

struct TypeTally {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The first four counters take in every record read, while the sums, dates and types use only
// records whose attributes decode. The positions held in disk_of_volume stay valid because by_disk
// is only appended to, never reordered.
struct Stats {
  uint64_t disks = 0, files = 0, members = 0, descriptions = 0;
  uint64_t bytes = 0, member_bytes = 0;
  // Until this is set, the zeros in oldest and newest mean nothing.
  bool has_dates = false;
  int32_t oldest = 0, newest = 0;  // year * 10000 + month * 100 + day
  std::vector<DiskTally> by_disk;
  std::map<std::string, size_t> disk_of_volume;  // trimmed volume -> by_disk index
  std::map<std::string, TypeTally> by_type;
};

// Unpacks the key: 19950314 gives 1995, then 199503 % 100 = 3, then 14.
std::string date_of(int32_t key) { return date_text(key / 10000, key / 100 % 100, key % 100); }

bool tally(const VornaCatalog& cat, Stats* s, std::string* error) {
  // Each lookup is skipped once an earlier one has failed, so `error` keeps the first failure and
  // a non-null `descriptions` proves that all four indexes were found.
  IndexView* disks = require_index(cat.disk, "disk", "disknondx", error);
  IndexView* files =
      disks != nullptr ? require_index(cat.catalog, "catalog", "vrncatfn", error) : nullptr;
  IndexView* members =
      files != nullptr ? require_index(cat.member, "archive-member", "file index", error) : nullptr;
  IndexView* descriptions = members != nullptr
                                ? require_index(cat.description, "description", "vrnfiles", error)
                                : nullptr;
  // The callbacks below index the fields without a bounds check, up to f[6] for disks, so the
  // field counts must be settled before any reading.
  if (descriptions == nullptr || !require_field_count(cat.disk, "disk", 8, error) ||
      !require_field_count(cat.catalog, "catalog", 6, error) ||
      !require_field_count(cat.member, "archive-member", 6, error) ||
      !require_field_count(cat.description, "description", 4, error)) {
    return false;
  }
  bool ok = read_whole_index(
      cat.disk, disks, "disk",
      [&](char** f) {
        ++s->disks;
        DiskTally d;
        // Such a disk is still in the disk count, but gets no entry that files could be credited
        // to.
        if (!decode_decimal(f[6], &d.number)) return true;
        d.volume = trim_blanks(f[0] != nullptr ? f[0] : "");
        // The first disk of a volume name owns its files.
        if (s->disk_of_volume.emplace(d.volume, s->by_disk.size()).second) {
          // The size given to emplace is the position this push fills: with two entries held, a
          // new volume maps to 2 and lands in by_disk[2].
          s->by_disk.push_back(d);
        }
        return true;
      },
      error);
  // A failed pass makes the later ones be skipped, so its error message is not overwritten.
  ok = ok && read_whole_index(
                 cat.catalog, files, "catalog",
                 [&](char** f) {
                   // Counted before decoding, so the total can exceed the sum over the types: ten
                   // records with one undecodable give 10 here and 9 there.
                   ++s->files;
                   Attributes a;
                   if (f[2] == nullptr || !decode_attributes(f[2], &a)) return true;
                   s->bytes += a.size;
                   // A date that is not a calendar date is no date.
                   if (is_calendar_date(a.year, a.month, a.day)) {
                     // Year first, then month and day, so that comparing the integers compares the
                     // dates.
                     const int32_t date = a.year * 10000 + a.month * 100 + a.day;
                     // The first date sets both ends, which is why has_dates may only be set after
                     // these two lines.
                     s->oldest = s->has_dates ? std::min(s->oldest, date) : date;
                     s->newest = s->has_dates ? std::max(s->newest, date) : date;
                     s->has_dates = true;
                   }
                   TypeTally& t = s->by_type[type_text(a.type)];
                   ++t.files;
                   t.bytes += a.size;
                   const std::string location = f[1] != nullptr ? f[1] : "";
                   // The cut comes before the trim, so blanks padding a short volume name go too.
                   // The lookup is exact, letter case included.
                   auto it = s->disk_of_volume.find(trim_blanks(location.substr(0, 11)));
                   // A file whose volume matches no disk still counts in the totals and types.
                   if (it != s->disk_of_volume.end()) {
                     ++s->by_disk[it->second].files;
                     s->by_disk[it->second].bytes += a.size;
                   }
                   return true;
                 },
                 error);
  ok = ok && read_whole_index(
                 cat.member, members, "archive-member",
                 [&](char** f) {
                   ++s->members;
                   Attributes a;
                   // Member sizes are kept apart from `bytes`, which covers file records only.
                   if (f[2] != nullptr && decode_attributes(f[2], &a)) s->member_bytes += a.size;
                   return true;
                 },
                 error);
  ok = ok && read_whole_index(
                 cat.description, descriptions, "description",
                 [&](char**) {
                   ++s->descriptions;
                   return true;
                 },
                 error);
  return ok;
}

Table largest_disks(const Stats& s) {
  // Sorts a copy, since reordering by_disk itself would break the positions in disk_of_volume.
  std::vector<DiskTally> disks = s.by_disk;
  std::sort(disks.begin(), disks.end(), [](const DiskTally& a, const DiskTally& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.number < b.number;
  });
  // Cut only after sorting, so the largest remain. Disks without files can appear when there are
  // few others.
  if (disks.size() > 10) disks.resize(10);
  Table t{"largest disks", {"disk", "volume", "files", "bytes"}, {}};
  for (const DiskTally& d : disks) {
    t.rows.push_back({number_value(d.number), text_value(d.volume), number_value(d.files),
                      number_value(d.bytes)});
  }
  return t;
}

Table types(const Stats& s) {
  std::vector<std::pair<std::string, TypeTally>> list(s.by_type.begin(), s.by_type.end());
  // The list arrives in name order from the map and a stable sort keeps it for ties: A, B and C
  // with 5, 9 and 5 files come out as B, A, C.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second.files > b.second.files; });
  Table t{"types", {"type", "files", "bytes"}, {}};
  for (const auto& [name, tally] : list) {
    t.rows.push_back({text_value(name), number_value(tally.files), number_value(tally.bytes)});
  }
  return t;
}

void write_stats(const Stats& s, const std::string& format) {
  const std::string oldest = s.has_dates ? date_of(s.oldest) : "";
  const std::string newest = s.has_dates ? date_of(s.newest) : "";
  const Table disks = largest_disks(s);
  const Table by_type = types(s);
  if (format == "json") {
    // Without dates the JSON value is a bare null, not a quoted string.
    auto date = [&](const std::string& d) { return s.has_dates ? json_string(d) : "null"; };
    std::printf(
        "{\n  \"disks\": %llu,\n  \"files\": %llu,\n  \"members\": %llu,\n"
        "  \"descriptions\": %llu,\n  \"bytes\": %llu,\n  \"member_bytes\": %llu,\n"
        "  \"oldest\": %s,\n  \"newest\": %s,\n  \"largest_disks\": ",
        static_cast<unsigned long long>(s.disks), static_cast<unsigned long long>(s.files),
        static_cast<unsigned long long>(s.members), static_cast<unsigned long long>(s.descriptions),
        static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.member_bytes),
        date(oldest).c_str(), date(newest).c_str());
    // Continues the object right after the "largest_disks" key printed above, so these calls must
    // stay in this order.
    write_json_rows(stdout, disks, "  ");
    std::printf(",\n  \"types\": ");
    write_json_rows(stdout, by_type, "  ");
    std::printf("\n}\n");
    return;
  }
  const std::pair<const char*, std::string> totals[] = {
      {"disks", std::to_string(s.disks)},     {"files", std::to_string(s.files)},
      {"members", std::to_string(s.members)}, {"descriptions", std::to_string(s.descriptions)},
      {"bytes", std::to_string(s.bytes)},     {"member_bytes", std::to_string(s.member_bytes)},
      {"oldest", s.has_dates ? oldest : "-"}, {"newest", s.has_dates ? newest : "-"},
  };
  std::printf("totals\n");
  // The longest names have 12 characters, so a width of 13 lines the values up.
  for (const auto& [name, value] : totals) std::printf("  %-13s %s\n", name, value.c_str());
  std::printf("\n");
  write_table(stdout, disks);
  std::printf("\n");
  write_table(stdout, by_type);
}

}  // namespace

int cmd_stats(int argc, char** argv) {
  CliGrammar grammar{{}, {"--format"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("stats", argc, argv, grammar, kStatsHelp, &args, &early)) return early;
  if (args.positional.size() > 1) return usage_error("stats", "give at most one CATALOG-DIR");
  const std::string format = cli_format(args);
  if (format != "table" && format != "json") {
    return usage_error("stats", "--format must be table or json");
  }
  std::string error;
  VornaCatalog cat;
  if (!open_vorna_catalog(args.positional.empty() ? "." : args.positional[0], &cat, &error)) {
    report_error(error);
    return kExitFailed;
  }
  Stats s;
  bool ok = tally(cat, &s, &error);
  // Closes on success and failure alike; Stats holds its own copies, so it can be printed
  // afterwards.
  db_close_all();
  if (!ok) {
    report_error(error);
    return kExitFailed;
  }
  write_stats(s, format);
  // Output is buffered, so a write error may surface only at the flush; ferror also catches one
  // from an earlier write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("writing the statistics failed");
    return kExitFailed;
  }
  return kExitOk;
}
