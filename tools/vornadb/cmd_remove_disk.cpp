// vornadb remove-disk: takes disks out of a Vorna catalog with everything
// that belongs to them, through the engine's delete, so that every named
// index and the free-space list stay exact.
//
// What belongs to a disk (the records the converters write for it):
//   disk records      field 1, the volume name, equal to VOLUME once blanks
//                     at either end are dropped (so every disk of that name
//                     goes);
//   file records      the first 11 characters of field 2, the location,
//                     equal to the volume name, blanks dropped likewise;
//   archive members   field 4, the 4-byte disk number block, equal to the
//                     disk number (field 7) of a disk that goes;
//   descriptions      (only with --descriptions) field 2, the file name,
//                     and field 3, the file attributes, equal to those of a
//                     file that goes, and of no file that stays: a
//                     description is kept for as long as a file it could
//                     describe remains.
// Removal order: members, files, descriptions, then the disk records, so that
// a run that stops early leaves disks that can be removed again.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/schema_check.h"
#include "tools/vornadb/text.h"
#include "tools/vornadb/vorna_config.h"

namespace {

const char kHelp[] =
    "usage: vornadb remove-disk VOLUME... [DIR] [--dry-run] [--descriptions]\n\n"
    "Removes the disks named VOLUME (blanks at either end of a stored volume\n"
    "name do not count) from the Vorna catalog whose vorna.cfg is in DIR\n"
    "(default: the working directory; DIR is the last argument when it is a\n"
    "directory holding vorna.cfg), together with what belongs to them: the\n"
    "file records whose location starts with the volume name and the archive\n"
    "members with the disk's number. With --descriptions the descriptions of\n"
    "the removed files go as well, unless a file that stays has the same name\n"
    "and attributes. Each record is deleted through the engine, which takes its\n"
    "key out of every named index and turns its space into a free block.\n\n"
    "Nothing is changed unless every database involved is sound (as vornadb\n"
    "check finds it) and has what the converters need, and every VOLUME names\n"
    "a disk. The removal is one run, all or nothing: a failure or a crash on\n"
    "the way leaves the catalog as it was (the rollback journal of the\n"
    "converters); a conversion running on the catalog keeps it out.\n\n"
    "  --dry-run       list what would go, change nothing\n"
    "  --descriptions  remove the removed files' descriptions too\n\n"
    "Output: the records removed (with --dry-run: that would go), one line\n"
    "each, then a summary line.\n"
    "Exit status: 0 success, 1 failure (nothing removed), 2 usage error.\n";

struct Opened {
  Database* db = nullptr;
  std::string dos;
};

struct Item {
  RecordAddress address;
  std::string line;  // how it is listed
};

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Calls `take` with the fields of every record of `db` in the order of the
// named index `index`; false with `error` set when a record cannot be read.
template <typename Take>
bool each_record(Database* db, const char* index, Take take, std::string* error) {
  IndexView* view = db_index(db, index);
  if (view == nullptr) {
    *error = std::string("no index \"") + index + "\"";
    return false;
  }
  const int16_t count = db_field_count(db);
  std::vector<char*> fields(static_cast<size_t>(count) + 1, nullptr);
  const char* const from_first[] = {nullptr};
  int16_t step = db_find(db, view, from_first);
  if (step == 2 || step == 3) {
    // Not found leaves the view on the first key of the index, or on none
    // when the index holds no record.
    if (db_current_address(db, view) != 0) {
      step = 1;
    } else {
      step = db_error == DB_OK ? -3 : -1;
    }
  }
  while (step == 1) {
    int16_t length = 0;
    if (db_record_length(db, view, &length) != 1 || length <= 0) break;
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    const int16_t size = static_cast<int16_t>(std::min<int32_t>(length + 1, 32767));
    if (db_read(db, view, fields.data(), buffer.data(), size) != 1) break;
    std::vector<std::string> record;
    for (int16_t i = 0; i < count; ++i) record.push_back(fields[i] != nullptr ? fields[i] : "");
    take(db_current_address(db, view), record);
    step = db_next(db, view);
  }
  if (step != -3) {
    *error = std::string("reading through index \"") + index + "\" failed (" +
             db_error_name(db_error) + ")";
    return false;
  }
  return true;
}

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reports why nothing was removed, closes every database and gives the
// failure status.
int refuse(const std::string& why) {
  report_error(why + "; nothing was removed");
  db_close_all();
  return kExitFailed;
}

void count_problem(void* context, const char* message) {
  auto* lines = static_cast<std::vector<std::string>*>(context);
  lines->push_back(message);
}

}  // namespace

int cmd_remove_disk(int argc, char** argv) {
  CliGrammar grammar{{"--dry-run", "--descriptions"}, {}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("remove-disk", argc, argv, grammar, kHelp, &args, &early)) return early;
  std::vector<std::string> volumes = args.positional;
  std::string dir = ".";
  if (!volumes.empty() && !is_dos_name(volumes.back()) &&
      !vorna_config_path(volumes.back()).empty()) {
    dir = volumes.back();
    volumes.pop_back();
  }
  if (volumes.empty()) return usage_error("remove-disk", "give at least one VOLUME");
  const bool dry_run = args.has_flag("--dry-run");
  const bool with_descriptions = args.has_flag("--descriptions");

  std::string error;
  if (!enter_catalog_directory(dir, &error)) {
    report_error(error);
    return kExitFailed;
  }
  const std::string cfg_path = vorna_config_path(".");
  if (cfg_path.empty()) {
    report_error("no vorna.cfg in " + dir);
    return kExitFailed;
  }
  VornaConfigFields cfg;
  if (!read_vorna_config(cfg_path, &cfg, &error)) {
    report_error(error);
    return kExitFailed;
  }
  std::vector<std::pair<CatDatabase, std::string>> wanted = {
      {CAT_DISK_DB, cfg.disk_path()},
      {CAT_CATALOG_DB, cfg.catalog_path()},
      {CAT_MEMBER_DB, cfg.member_path()}};
  if (with_descriptions) wanted.push_back({CAT_DESCRIPTION_DB, cfg.description_path()});
  declare_run_databases(
      {cfg.disk_path(), cfg.catalog_path(), cfg.member_path(), cfg.description_path()});
  int32_t page_size = 2048;
  for (const auto& w : wanted) page_size = std::max(page_size, index_page_size(w.second));
  if (!engine_setup(page_size, &error)) {
    report_error(error);
    return kExitFailed;
  }

  // Every database is opened and found sound before anything is read for
  // removal: a walk through a damaged index could miss records.
  std::map<CatDatabase, Opened> open;
  for (const auto& w : wanted) {
    bool physical = false;
    Database* db = open_database(w.second, &physical, &error);
    if (db == nullptr || physical) {
      return refuse(error);
    }
    open[w.first] = {db, w.second};
    std::vector<std::string> problems;
    const int32_t n = db_check(db, count_problem, &problems);
    check_converter_needs(db, w.first, count_problem, &problems);
    if (n != 0 || !problems.empty()) {
      return refuse(w.second + " is not sound" +
                    (problems.empty() ? std::string() : " (" + problems[0] + ")") +
                    "; run vornadb check " + dir);
    }
  }
  Database* disk_db = open[CAT_DISK_DB].db;
  Database* catalog_db = open[CAT_CATALOG_DB].db;
  Database* member_db = open[CAT_MEMBER_DB].db;

  // Disks.
  std::set<std::string> names;
  for (const std::string& v : volumes) names.insert(trimmed(v));
  std::vector<Item> disks;
  std::set<std::string> found;
  std::set<uint32_t> numbers, kept_numbers;
  std::map<std::string, std::pair<size_t, size_t>> per_disk;  // files, members
  bool bad_number = false;
  bool ok = each_record(
      disk_db, "volndx",
      [&](RecordAddress a, const std::vector<std::string>& r) {
        uint32_t number = 0;
        const bool known = decode_decimal(r[6].c_str(), &number);
        const std::string name = trimmed(r[0]);
        if (names.count(name) == 0) {
          if (known) kept_numbers.insert(number);
          return;
        }
        if (!known) bad_number = true;
        found.insert(name);
        numbers.insert(number);
        disks.push_back({a, "disk " + quote_for_people(r[0]) + " (number " + r[6] + ")"});
      },
      &error);
  if (!ok) {
    return refuse(open[CAT_DISK_DB].dos + ": " + error);
  }
  for (const std::string& name : names) {
    if (found.count(name) == 0) {
      return refuse("no disk " + quote_for_people(name) + " in " + open[CAT_DISK_DB].dos);
    }
  }
  if (bad_number) {
    return refuse("a disk to remove has a disk number that cannot be read, so its archive "
                  "members cannot be told");
  }
  for (uint32_t n : numbers) {
    if (kept_numbers.count(n) != 0) {
      return refuse("disk number " + std::to_string(n) + " belongs to a disk that stays as "
                    "well, so its archive members cannot be told apart");
    }
  }

  // Archive members.
  std::vector<Item> members;
  ok = each_record(
      member_db, "file index",
      [&](RecordAddress a, const std::vector<std::string>& r) {
        uint32_t number = 0;
        if (!decode_disk_number_block(r[3].c_str(), &number) || numbers.count(number) == 0) return;
        members.push_back({a, "member " + quote_for_people(r[0]) + " in " +
                                  quote_for_people(r[4]) + " (disk " + std::to_string(number) +
                                  ")"});
      },
      &error);
  if (!ok) {
    return refuse(open[CAT_MEMBER_DB].dos + ": " + error);
  }

  // Files, and the name and attributes of every file that goes or stays.
  std::vector<Item> files;
  std::set<std::pair<std::string, std::string>> gone, staying;
  ok = each_record(
      catalog_db, "vrncatfn",
      [&](RecordAddress a, const std::vector<std::string>& r) {
        const std::string volume = trimmed(r[1].substr(0, 11));
        if (names.count(volume) == 0) {
          staying.insert({r[0], r[2]});
          return;
        }
        gone.insert({r[0], r[2]});
        files.push_back({a, "file " + quote_for_people(r[0]) + " at " + quote_for_people(r[1])});
      },
      &error);
  if (!ok) {
    return refuse(open[CAT_CATALOG_DB].dos + ": " + error);
  }

  std::vector<Item> descriptions;
  size_t shared = 0;
  if (with_descriptions) {
    ok = each_record(
        open[CAT_DESCRIPTION_DB].db, "vrnfiles",
        [&](RecordAddress a, const std::vector<std::string>& r) {
          const std::pair<std::string, std::string> key = {r[1], r[2]};
          if (gone.count(key) == 0) return;
          if (staying.count(key) != 0) {
            ++shared;
            return;
          }
          descriptions.push_back({a, "description of " + quote_for_people(r[1]) + ": " +
                                         quote_for_people(r[0])});
        },
        &error);
    if (!ok) {
      return refuse(open[CAT_DESCRIPTION_DB].dos + ": " + error);
    }
  }

  const std::string summary = counted(disks.size(), "disk", "disks") + ", " +
                              counted(files.size(), "file", "files") + ", " +
                              counted(members.size(), "archive member", "archive members") +
                              " and " +
                              counted(descriptions.size(), "description", "descriptions");
  const char* verb = dry_run ? "would remove" : "removed";
  struct Batch {
    Database* db;
    const std::vector<Item>* items;
  } batches[] = {{member_db, &members},
                 {catalog_db, &files},
                 {with_descriptions ? open[CAT_DESCRIPTION_DB].db : nullptr, &descriptions},
                 {disk_db, &disks}};
  size_t removed = 0;
  for (const Batch& b : batches) {
    for (const Item& item : *b.items) {
      if (!dry_run && db_delete_record(b.db, item.address) != 1) {
        const int16_t code = db_error;
        std::fflush(stdout);
        // Nothing of a failed removal stays: the run is rolled back.
        const int16_t outcome = db_abort_all();
        report_error("removing " + trimmed(item.line) + " failed (" + db_error_name(code) + "); " +
                     (outcome == DB_RUN_UNDONE
                          ? std::string("nothing was removed")
                          : "undoing the " + std::to_string(removed) +
                                " removals before it failed; the next vornadb or converter run "
                                "on " + dir + " undoes them"));
        return kExitFailed;
      }
      ++removed;
      std::printf("%s %s\n", verb, trimmed(item.line).c_str());
    }
  }
  if (!dry_run && db_close_all() != 1) {
    // A failed close undoes the whole run.
    report_error("writing the databases back failed (" + db_error_name(db_error) + "); " +
                 (db_run_outcome() == DB_RUN_UNDONE
                      ? std::string("nothing was removed")
                      : "the next vornadb or converter run on " + dir + " undoes the removal"));
    return kExitFailed;
  }
  if (dry_run) db_close_all();
  std::printf("%s %s\n", verb, summary.c_str());
  if (shared != 0) {
    std::printf("kept %s shared with files that stay\n",
                counted(shared, "description", "descriptions").c_str());
  }
  return kExitOk;
}
