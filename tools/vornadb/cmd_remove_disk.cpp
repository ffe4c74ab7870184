// vornadb remove-disk: takes disks out of a Vorna catalog with everything
// that belongs to them, through the engine's delete, so that every named
// index and the free-space list stay exact.
//
// Which disks go: those whose volume name (field 1), blanks at either end
// dropped and letters a-z taken as A-Z, equals a VOLUME given likewise, or
// matches it as a DOS wildcard pattern with --wildcards. A VOLUME that
// matches several disks lists them and needs --yes.
//
// What belongs to a disk (the records the converters write for it):
//   disk records      the disks chosen;
//   file records      the first 11 characters of field 2, the location,
//                     equal to the volume name of a disk that goes, blanks
//                     dropped and letters folded likewise;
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
#include "tools/vornadb/wildcard.h"

namespace {

const char kHelp[] =
    "usage: vornadb remove-disk VOLUME... [DIR] [--dry-run] [--descriptions]\n"
    "                           [--wildcards] [--yes]\n\n"
    "Removes the disks named VOLUME from the Vorna catalog whose vorna.cfg is\n"
    "in DIR (default: the working directory; DIR is the last argument when it\n"
    "is a directory holding vorna.cfg), together with what belongs to them:\n"
    "the file records whose location starts with the volume name and the\n"
    "archive members with the disk's number. With --descriptions the\n"
    "descriptions of the removed files go as well, unless a file that stays\n"
    "has the same name and attributes. Each record is deleted through the\n"
    "engine, which takes its key out of every named index and turns its space\n"
    "into a free block.\n\n"
    "A VOLUME names the disks whose volume name is the same, letter case and\n"
    "blanks at either end aside (as vornadb find --disk matches them). With\n"
    "--wildcards a VOLUME is a pattern with the DOS wildcards * and ?. A\n"
    "VOLUME that names several disks lists them and removes nothing unless\n"
    "--yes is given.\n\n"
    "Nothing is changed unless every database involved is sound (as vornadb\n"
    "check finds it) and has what the converters need, and every VOLUME names\n"
    "a disk. The removal is one run, all or nothing: a failure or a crash on\n"
    "the way leaves the catalog as it was (the rollback journal of the\n"
    "converters); a conversion running on the catalog keeps it out.\n\n"
    "  --dry-run       list what would go, change nothing\n"
    "  --descriptions  remove the removed files' descriptions too\n"
    "  --wildcards     VOLUME is a pattern (* any characters, ? one)\n"
    "  --yes           go ahead when a VOLUME names several disks\n\n"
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

// A volume name as it is compared: blanks at either end dropped, a-z as A-Z.
std::string volume_key(const std::string& s) {
  std::string k = trimmed(s);
  for (char& c : k) c = wildcard_fold(c);
  return k;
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

void count_problem(void* context, const char* message) {
  auto* lines = static_cast<std::vector<std::string>*>(context);
  lines->push_back(message);
}

// One removal: what the command line asks, the databases, and what goes.
struct Removal {
  std::vector<std::string> volumes;
  std::string dir = ".";
  bool dry_run = false, with_descriptions = false, wildcards = false, yes = false;
  std::map<CatDatabase, Opened> open;
  std::vector<Item> disks, members, files, descriptions;
  std::set<std::string> gone_volumes;  // volume_key of every disk that goes
  std::set<uint32_t> numbers;          // of the disks that go
  size_t shared = 0;                   // descriptions kept for files that stay
};

// The databases the removal needs, opened and each found sound and as the
// converters need it. False with *error.
bool open_sound_databases(Removal* r, std::string* error) {
  if (!enter_catalog_directory(r->dir, error)) return false;
  const std::string cfg_path = vorna_config_path(".");
  if (cfg_path.empty()) {
    *error = "no vorna.cfg in " + r->dir;
    return false;
  }
  VornaConfigFields cfg;
  if (!read_vorna_config(cfg_path, &cfg, error)) return false;
  std::vector<std::pair<CatDatabase, std::string>> wanted = {
      {CAT_DISK_DB, cfg.disk_path()},
      {CAT_CATALOG_DB, cfg.catalog_path()},
      {CAT_MEMBER_DB, cfg.member_path()}};
  if (r->with_descriptions) wanted.push_back({CAT_DESCRIPTION_DB, cfg.description_path()});
  declare_run_databases(
      {cfg.disk_path(), cfg.catalog_path(), cfg.member_path(), cfg.description_path()});
  int32_t page_size = 2048;
  for (const auto& w : wanted) page_size = std::max(page_size, index_page_size(w.second));
  if (!engine_setup(page_size, error)) return false;
  // Every database is opened and found sound before anything is read for
  // removal: a walk through a damaged index could miss records.
  for (const auto& w : wanted) {
    bool physical = false;
    Database* db = open_database(w.second, &physical, error);
    if (db == nullptr || physical) return false;
    r->open[w.first] = {db, w.second};
    std::vector<std::string> problems;
    const int32_t n = db_check(db, count_problem, &problems);
    check_converter_needs(db, w.first, count_problem, &problems);
    if (n != 0 || !problems.empty()) {
      *error = w.second + " is not sound" +
               (problems.empty() ? std::string() : " (" + problems[0] + ")") +
               "; run vornadb check " + r->dir;
      return false;
    }
  }
  return true;
}

// True when the stored volume name `stored` is one `volume` names.
bool names_disk(const Removal& r, const std::string& volume, const std::string& stored) {
  return r.wildcards ? wildcard_match(trimmed(volume), trimmed(stored))
                     : volume_key(volume) == volume_key(stored);
}

// The disks that go. False with *error when a VOLUME names none, names
// several without --yes (they are listed on standard output), or the disk
// numbers do not tell the members apart.
bool choose_disks(Removal* r, std::string* error) {
  std::map<std::string, std::vector<std::string>> named;  // VOLUME -> disks it names
  std::set<uint32_t> kept_numbers;
  bool bad_number = false;
  const bool ok = each_record(
      r->open[CAT_DISK_DB].db, "volndx",
      [&](RecordAddress a, const std::vector<std::string>& rec) {
        uint32_t number = 0;
        const bool known = decode_decimal(rec[6].c_str(), &number);
        const std::string line = "disk " + quote_for_people(rec[0]) + " (number " + rec[6] + ")";
        bool goes = false;
        for (const std::string& v : r->volumes) {
          if (!names_disk(*r, v, rec[0])) continue;
          named[v].push_back(line);
          goes = true;
        }
        if (!goes) {
          if (known) kept_numbers.insert(number);
          return;
        }
        if (!known) bad_number = true;
        r->gone_volumes.insert(volume_key(rec[0]));
        r->numbers.insert(number);
        r->disks.push_back({a, line});
      },
      error);
  if (!ok) {
    *error = r->open[CAT_DISK_DB].dos + ": " + *error;
    return false;
  }
  for (const std::string& v : r->volumes) {
    if (named[v].empty()) {
      *error = "no disk " + quote_for_people(trimmed(v)) + " in " + r->open[CAT_DISK_DB].dos;
      return false;
    }
  }
  for (const std::string& v : r->volumes) {
    if (named[v].size() < 2 || r->yes) continue;
    std::printf("%s names %zu disks:\n", quote_for_people(trimmed(v)).c_str(), named[v].size());
    for (const std::string& line : named[v]) std::printf("  %s\n", line.c_str());
    *error = quote_for_people(trimmed(v)) + " names " + std::to_string(named[v].size()) +
             " disks; give --yes to remove them all";
    return false;
  }
  if (bad_number) {
    *error = "a disk to remove has a disk number that cannot be read, so its archive members "
             "cannot be told";
    return false;
  }
  for (uint32_t n : r->numbers) {
    if (kept_numbers.count(n) != 0) {
      *error = "disk number " + std::to_string(n) + " belongs to a disk that stays as well, so "
               "its archive members cannot be told apart";
      return false;
    }
  }
  return true;
}

// Members, files and (with --descriptions) descriptions of the disks that go.
bool choose_records(Removal* r, std::string* error) {
  bool ok = each_record(
      r->open[CAT_MEMBER_DB].db, "file index",
      [&](RecordAddress a, const std::vector<std::string>& rec) {
        uint32_t number = 0;
        if (!decode_disk_number_block(rec[3].c_str(), &number) || r->numbers.count(number) == 0) {
          return;
        }
        r->members.push_back({a, "member " + quote_for_people(rec[0]) + " in " +
                                     quote_for_people(rec[4]) + " (disk " +
                                     std::to_string(number) + ")"});
      },
      error);
  if (!ok) {
    *error = r->open[CAT_MEMBER_DB].dos + ": " + *error;
    return false;
  }
  // The name and attributes of every file that goes or stays.
  std::set<std::pair<std::string, std::string>> gone, staying;
  ok = each_record(
      r->open[CAT_CATALOG_DB].db, "vrncatfn",
      [&](RecordAddress a, const std::vector<std::string>& rec) {
        if (r->gone_volumes.count(volume_key(rec[1].substr(0, 11))) == 0) {
          staying.insert({rec[0], rec[2]});
          return;
        }
        gone.insert({rec[0], rec[2]});
        r->files.push_back(
            {a, "file " + quote_for_people(rec[0]) + " at " + quote_for_people(rec[1])});
      },
      error);
  if (!ok) {
    *error = r->open[CAT_CATALOG_DB].dos + ": " + *error;
    return false;
  }
  if (!r->with_descriptions) return true;
  ok = each_record(
      r->open[CAT_DESCRIPTION_DB].db, "vrnfiles",
      [&](RecordAddress a, const std::vector<std::string>& rec) {
        const std::pair<std::string, std::string> key = {rec[1], rec[2]};
        if (gone.count(key) == 0) return;
        if (staying.count(key) != 0) {
          ++r->shared;
          return;
        }
        r->descriptions.push_back({a, "description of " + quote_for_people(rec[1]) + ": " +
                                          quote_for_people(rec[0])});
      },
      error);
  if (!ok) *error = r->open[CAT_DESCRIPTION_DB].dos + ": " + *error;
  return ok;
}

// Deletes (or, with --dry-run, lists) what goes: members, files,
// descriptions, then the disk records, so that a run that stops early leaves
// disks that can be removed again. The exit status.
int remove_chosen(Removal* r) {
  const char* verb = r->dry_run ? "would remove" : "removed";
  struct Batch {
    Database* db;
    const std::vector<Item>* items;
  } batches[] = {{r->open[CAT_MEMBER_DB].db, &r->members},
                 {r->open[CAT_CATALOG_DB].db, &r->files},
                 {r->with_descriptions ? r->open[CAT_DESCRIPTION_DB].db : nullptr, &r->descriptions},
                 {r->open[CAT_DISK_DB].db, &r->disks}};
  size_t removed = 0;
  for (const Batch& b : batches) {
    for (const Item& item : *b.items) {
      if (!r->dry_run && db_delete_record(b.db, item.address) != 1) {
        const int16_t code = db_error;
        std::fflush(stdout);
        // Nothing of a failed removal stays: the run is rolled back.
        const int16_t outcome = db_abort_all();
        report_error("removing " + trimmed(item.line) + " failed (" + db_error_name(code) + "); " +
                     (outcome == DB_RUN_UNDONE
                          ? std::string("nothing was removed")
                          : "undoing the " + std::to_string(removed) +
                                " removals before it failed; the next vornadb or converter run "
                                "on " + r->dir + " undoes them"));
        return kExitFailed;
      }
      ++removed;
      std::printf("%s %s\n", verb, trimmed(item.line).c_str());
    }
  }
  if (!r->dry_run && db_close_all() != 1) {
    // A failed close undoes the whole run.
    report_error("writing the databases back failed (" + db_error_name(db_error) + "); " +
                 (db_run_outcome() == DB_RUN_UNDONE
                      ? std::string("nothing was removed")
                      : "the next vornadb or converter run on " + r->dir + " undoes the removal"));
    return kExitFailed;
  }
  if (r->dry_run) db_close_all();
  std::printf("%s %s, %s, %s and %s\n", verb, counted(r->disks.size(), "disk", "disks").c_str(),
              counted(r->files.size(), "file", "files").c_str(),
              counted(r->members.size(), "archive member", "archive members").c_str(),
              counted(r->descriptions.size(), "description", "descriptions").c_str());
  if (r->shared != 0) {
    std::printf("kept %s shared with files that stay\n",
                counted(r->shared, "description", "descriptions").c_str());
  }
  return kExitOk;
}

}  // namespace

int cmd_remove_disk(int argc, char** argv) {
  CliGrammar grammar{{"--dry-run", "--descriptions", "--wildcards", "--yes"}, {}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("remove-disk", argc, argv, grammar, kHelp, &args, &early)) return early;
  Removal r;
  r.volumes = args.positional;
  if (!r.volumes.empty() && !is_dos_name(r.volumes.back()) &&
      !vorna_config_path(r.volumes.back()).empty()) {
    r.dir = r.volumes.back();
    r.volumes.pop_back();
  }
  if (r.volumes.empty()) return usage_error("remove-disk", "give at least one VOLUME");
  for (const std::string& v : r.volumes) {
    if (trimmed(v).empty()) return usage_error("remove-disk", "a VOLUME cannot be blank");
  }
  r.dry_run = args.has_flag("--dry-run");
  r.with_descriptions = args.has_flag("--descriptions");
  r.wildcards = args.has_flag("--wildcards");
  r.yes = args.has_flag("--yes");
  std::string error;
  if (!open_sound_databases(&r, &error) || !choose_disks(&r, &error) ||
      !choose_records(&r, &error)) {
    report_error(error + "; nothing was removed");
    db_close_all();
    return kExitFailed;
  }
  return remove_chosen(&r);
}
