// vornadb find: which disk holds this file?
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/name_search.h"
#include "tools/vornadb/row_format.h"
#include "tools/vornadb/wildcard.h"

namespace {

// Searches a catalog's files, archive members and descriptions for names matching wildcard
// patterns and prints a table for each kind searched. The command line becomes a FindOptions;
// after the catalog is opened, find_in runs once per wanted kind, and a row maker turns each
// matching record into a row. One Found is shared by these runs, so --limit counts rows across the
// kinds. One DiskBook is shared by the file and member row makers and must be opened before they
// run. Output starts after the searches have succeeded and the databases are closed.
const char kFindHelp[] =
    "usage: vornadb find PATTERN... [CATALOG-DIR] [--in WHAT] [--disk VOLUME]\n"
    "                    [--format table|csv|json] [--encoding cp437|latin1|raw]\n"
    "                    [--limit N]\n\n"
    "Finds files by name in the Vorna catalog whose vorna.cfg is in CATALOG-DIR\n"
    "(default: the current directory; the last argument is taken as CATALOG-DIR\n"
    "when it is a directory and there are two or more, or it holds a slash).\n\n"
    "PATTERN: a file name with the DOS wildcards * (any characters, also none)\n"
    "and ? (exactly one character); letter case is ignored. A name is matched\n"
    "as it was on the disk: a file stored as PHOTO with type ZIP is found by\n"
    "PHOTO.ZIP, PHOTO.* and *.ZIP, one whose extension was kept (TOOLS.BAS) by\n"
    "TOOLS.BAS and *.BAS. A pattern ending in .* also finds names without an\n"
    "extension, so *.* finds every name. With several patterns a name matching\n"
    "any of them is found.\n\n"
    "--in files,members,descriptions   what to search (default all three):\n"
    "  files         regular files: name, volume, disk, directory, date, type, size\n"
    "  members       files inside archives: name, volume, disk, archive,\n"
    "                archive_type, date, type, size\n"
    "  descriptions  described file names: name, description, date, type, size\n"
    "--disk VOLUME   only files and members on disks whose volume name (blanks at\n"
    "                either end ignored) matches VOLUME, wildcards allowed; may be\n"
    "                repeated. Descriptions belong to no disk and are left out.\n"
    "--format        table (default), csv or json, as vornadb export writes them:\n"
    "                one table each for files, members and descriptions searched\n"
    "                (the table form leaves out those with no rows). The value\n"
    "                may be in any letter case.\n"
    "--encoding      how the bytes 0x80-0xFF of names and descriptions are\n"
    "                shown, as vornadb export shows them: cp437 (the DOS code page,\n"
    "                the default), latin1, or raw (the bytes as stored).\n"
    "--limit N       at most N rows in all.\n\n"
    "A pattern that begins with a letter or digit is answered through the name\n"
    "index, reading only the names that begin as it does; one that begins with\n"
    "a wildcard reads the data files in file order and sorts what matches into\n"
    "the order of the name index (temporary files in TMPDIR).\n\n"
    "With --text \"WORDS\" find searches the descriptions for words instead\n"
    "(see vornadb find --text --help).\n\n"
    "Exit status: 0 something was found, 1 nothing was found, 2 usage error or\n"
    "the catalog could not be read, 3 a database is in use by another program\n"
    "(a running conversion).\n";

// find reports trouble as grep does, apart from "nothing found".
constexpr int kFindTrouble = 2;

// Only the space character counts as a blank. With "  AB C " the first other character is at 2 and
// the last at 5, so 5 - 2 + 1 = 4 characters remain: "AB C".
std::string trim_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  // A string of blanks or an empty one ends here; substr with npos as its start would throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A path that cannot be examined gives false just like one that is not a directory, so parse_find
// then leaves the argument among the patterns.
bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Disk numbers and volume names looked up through the disk database's
// indexes as rows need them, each at most once.
class DiskBook {
 public:
  // Must succeed before the lookups are used. The second index is requested only after the first
  // was found, so testing by_number_ covers both. The field count check comes before fields 0 and
  // 6 of a disk record are read.
  bool open(Database* db, std::string* error) {
    db_ = db;
    by_volume_ = require_index(db, "disk", "volndx", error);
    by_number_ = by_volume_ != nullptr ? require_index(db, "disk", "disknondx", error) : nullptr;
    return by_number_ != nullptr && require_field_count(db, "disk", 8, error);
  }

  // The number of the disk whose volume name equals the first 11
  // characters of a location, blanks at either end ignored. False on a read
  // failure; *found tells whether there is such a disk.
  bool number_of(const std::string& volume, uint32_t* number, bool* found, std::string* error) {
    // The cache key is the volume exactly as passed in, blanks included. A read failure returns
    // before anything is stored, so it is not remembered as a missing disk.
    auto it = numbers_.find(volume);
    if (it == numbers_.end()) {
      uint32_t n = 0;
      bool hit = false;
      // Stored as in the location (Kalmetrix, Telvanto), else without the
      // blanks the location fills in (Durmond).
      for (const std::string& key : {volume, trim_blanks(volume)}) {
        RecordBuffer* r = nullptr;
        if (!lookup(by_volume_, key, &r, error)) return false;
        // A record counts only if its volume name agrees after trimming and field 6 decodes as a
        // number. Otherwise the loop goes on to the trimmed key, and after that the volume is
        // taken to have no disk.
        if (r != nullptr && trim_blanks(field(*r, 0)) == trim_blanks(volume) &&
            decode_decimal(r->fields[6], &n)) {
          hit = true;
          break;
        }
      }
      // A miss is stored as -1, so the same unknown volume is not looked up again. The map holds
      // 64-bit values because every 32-bit number could be a real disk number and none could be
      // spared as the mark.
      it = numbers_.emplace(volume, hit ? static_cast<int64_t>(n) : -1).first;
    }
    *found = it->second >= 0;
    *number = static_cast<uint32_t>(it->second);
    // True means the lookup worked, not that a disk exists. For a missing disk *number holds the
    // converted -1, so callers must test *found before using it.
    return true;
  }

  // The volume name (blanks at either end removed) of disk `number`.
  bool volume_of(uint32_t number, std::string* volume, bool* found, std::string* error) {
    auto it = volumes_.find(number);
    if (it == volumes_.end()) {
      // The key is the number padded with zeros to at least five digits: 42 becomes "00042", while
      // 123456 keeps its six. The largest 32-bit number has ten digits, so 16 bytes are enough.
      char text[16];
      std::snprintf(text, sizeof text, "%5.5lu", static_cast<unsigned long>(number));
      RecordBuffer* r = nullptr;
      if (!lookup(by_number_, text, &r, error)) return false;
      std::string v = r != nullptr ? trim_blanks(field(*r, 0)) : std::string();
      // The flag is kept beside the name because an empty name alone could mean either no such
      // disk or a disk whose volume name is blank.
      it = volumes_.emplace(number, std::make_pair(r != nullptr, v)).first;
    }
    *found = it->second.first;
    *volume = it->second.second;
    return true;
  }

 private:
  static std::string field(const RecordBuffer& r, size_t i) {
    return r.fields[i] != nullptr ? r.fields[i] : "";
  }

  // *record: the record with exactly this key, or null when there is none.
  bool lookup(IndexView* view, const std::string& key, RecordBuffer** record, std::string* error) {
    // The list of key values ends with a null pointer; this lookup gives one value.
    const char* values[] = {key.c_str(), nullptr};
    int16_t r = db_find(db_, view, values);
    *record = nullptr;
    // Result 3 and a key too long for the index both mean that no such record exists: success with
    // *record null. Of the other results only 2 goes on to read a record; the rest are reported as
    // failures.
    if (r == 3 || (r == -1 && db_error == DB_KEY_TOO_LONG)) return true;
    if (r != 2) {
      *error = "reading the disk database failed (" + db_error_name(db_error) + ")";
      return false;
    }
    // Each hit is read into the one record_ buffer, so the pointer handed out is good only until
    // the next lookup. Both callers take what they need from it before they look up again.
    if (!read_current_record(db_, view, "disk", &record_, error)) return false;
    *record = &record_;
    return true;
  }

  Database* db_ = nullptr;
  IndexView* by_volume_ = nullptr;
  IndexView* by_number_ = nullptr;
  RecordBuffer record_;
  // Keyed by the volume part of a location, blanks included; -1 marks a volume without a usable
  // disk record.
  std::map<std::string, int64_t> numbers_;
  // Keyed by disk number; the flag is false when no disk has that number, and the name is then
  // empty.
  std::map<uint32_t, std::pair<bool, std::string>> volumes_;
};

// The defaults here stand for options not given: the three kinds searched, any disk, table output,
// cp437 and, as -1, no limit.
struct FindOptions {
  std::vector<std::string> patterns;
  std::string dir = ".";
  bool files = true, members = true, descriptions = true;
  std::vector<std::string> disks;
  std::string format = "table";
  TextEncoding encoding = TextEncoding::kCp437;
  long limit = -1;
};

// An empty list admits any disk; otherwise one matching pattern is enough. The volume must come
// without its outer blanks, which both row makers see to.
bool on_chosen_disk(const FindOptions& o, const std::string& volume) {
  if (o.disks.empty()) return true;
  for (const std::string& d : o.disks) {
    if (wildcard_match(d, volume)) return true;
  }
  return false;
}

// Parses the command line; a usage message in *error when it is wrong.
bool parse_find(const CliArgs& args, FindOptions* o, std::string* error) {
  std::vector<std::string> positional = args.positional;
  // No name holds a slash, so a last argument with one is never a pattern.
  const bool slash = !positional.empty() && positional.back().find('/') != std::string::npos;
  // A last argument without a slash needs a pattern before it to be taken as the directory.
  // "PHOTO.ZIP cat" searches in cat if that is a directory, while "cat" alone is a pattern even if
  // such a directory exists. "./cat" alone is taken as the directory and then fails below for want
  // of a pattern.
  if ((positional.size() >= 2 || slash) && is_directory(positional.back())) {
    o->dir = positional.back();
    positional.pop_back();
  }
  if (positional.empty()) {
    *error = "give at least one PATTERN";
    return false;
  }
  for (const std::string& p : positional) {
    if (p.empty()) {
      *error = "a PATTERN cannot be empty";
      return false;
    }
  }
  o->patterns = positional;
  if (args.has("--in")) {
    // The first --in switches off the default of searching everything; several --in options then
    // add up.
    o->files = o->members = o->descriptions = false;
    for (const std::string& list : args.all("--in")) {
      size_t start = 0;
      // The test is <= so that an empty piece at the end is still looked at and refused. For
      // "files," the second round starts at 6, the length of the list, and gets an empty word,
      // which is none of the three names.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string what =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (what == "files") {
          o->files = true;
        } else if (what == "members") {
          o->members = true;
        } else if (what == "descriptions") {
          o->descriptions = true;
        } else {
          *error = "--in takes files, members and descriptions, separated by commas";
          return false;
        }
        if (comma == std::string::npos) break;
        // Steps past the comma: in "files,members" it stands at 5, so the next piece starts at 6
        // and runs to the end.
        start = comma + 1;
      }
    }
  }
  for (const std::string& d : args.all("--disk")) {
    if (d.empty()) {
      *error = "--disk cannot be empty";
      return false;
    }
    o->disks.push_back(d);
  }
  // Descriptions are dropped without a message as long as files or members are still searched. It
  // is an error only when descriptions were the one kind asked for, since nothing would be left to
  // search.
  if (!o->disks.empty()) {
    if (!o->files && !o->members) {
      *error = "descriptions belong to no disk: --disk needs --in files or members";
      return false;
    }
    o->descriptions = false;
  }
  o->format = cli_format(args);
  if (!is_row_format(o->format)) {
    *error = "--format must be table, csv or json";
    return false;
  }
  if (args.has("--encoding") && !text_encoding_from_name(args.value("--encoding"), &o->encoding)) {
    *error = "--encoding must be cp437, latin1 or raw";
    return false;
  }
  // Zero is refused, so a limit that is set leaves room for at least one row. The upper bound fits
  // a long even where that has 32 bits.
  if (args.has("--limit") && !cli_number(args.value("--limit"), 1, 0x7FFFFFFF, &o->limit)) {
    *error = "--limit must be a number from 1 up";
    return false;
  }
  return true;
}

// The rows found, and what stops the search once --limit is reached.
struct Found {
  long rows = 0;
  long limit = -1;
  bool full() const { return limit >= 0 && rows >= limit; }
  // Returns whether the search should go on. With a limit of 2 the first row is stored and gives
  // true; the second is stored and gives false, which stops the search at once. The fullness test
  // before the push keeps a further row out of the table.
  bool add(Table* table, std::vector<Value> row) {
    if (!full()) table->rows.push_back(std::move(row));
    ++rows;
    return !full();
  }
};

// What one kind of row is searched in.
struct Source {
  const char* label;  // of the database, for messages
  const char* index;  // its name index
  int16_t field_count;
  int16_t name_field;  // the attributes are field 2 in all three
};
const Source kFiles{"catalog", "vrncatfn", 6, 0};
const Source kMembers{"archive-member", "file index", 6, 0};
// Here the name is field 1, because field 0 holds the description text.
const Source kDescriptions{"description", "vrnfiles", 4, 1};

// Makes the row of a matching record; false on a read failure. Leaves
// *keep false for a record that is not wanted after all (another disk).
using RowMaker = std::function<bool(char** fields, std::vector<Value>* row, bool* keep)>;

// Checks the record layout and the name index, then lets search_names call back for each match.
// The callback has the row made, drops unwanted records and stores the others in the table.
bool find_in(const FindOptions& o, Database* db, const std::string& data, const Source& what,
             const RowMaker& make, Table* table, Found* found, std::string* error) {
  NameSource source;
  if (!require_field_count(db, what.label, what.field_count, error) ||
      !name_source(db, what.label, what.index, what.name_field, 2, &source, error)) {
    return false;
  }
  source.data_path = data;
  // The callback returns false both when the limit is reached and when a row could not be made.
  // This flag is cleared only in the second case, so that stopping at the limit still counts as
  // success.
  bool ok = true;
  SearchCounts counts;
  bool searched = search_names(
      source, o.patterns,
      [&](char** f) {
        std::vector<Value> row;
        bool keep = true;
        if (!make(f, &row, &keep)) {
          ok = false;
          return false;
        }
        // A record on an unwanted disk does not use up the limit; the search simply goes on.
        return !keep || found->add(table, std::move(row));
      },
      &counts, error);
  return searched && ok;
}

// Files: name, volume, disk, directory, date, type, size.
RowMaker file_rows(const FindOptions& o, DiskBook* book, std::string* error) {
  // The function returned holds a reference to the options and the pointers to book and error, so
  // these must outlive it. They are locals of cmd_find, which outlast the search.
  return [&o, book, error](char** f, std::vector<Value>* row, bool* keep) {
    // The first 11 characters are the volume name and the rest is the directory: PHOTOS filled up
    // with five blanks and followed by PICS gives volume PHOTOS and directory PICS. A null
    // location counts as empty.
    const std::string location = f[1] != nullptr ? f[1] : "";
    const std::string volume = location.substr(0, 11);
    *keep = on_chosen_disk(o, trim_blanks(volume));
    // Deciding on the volume first spares a disk database lookup for rows that are dropped.
    if (!*keep) return true;
    uint32_t number = 0;
    bool has_number = false;
    // The volume goes in untrimmed, because number_of tries the name as stored in the location
    // before the trimmed one.
    if (!book->number_of(volume, &number, &has_number, error)) return false;
    row->push_back(text_value(known_name(f[0], f[2])));
    row->push_back(text_value(trim_blanks(volume)));
    row->push_back(has_number ? number_value(number) : Value{});
    // The length test is needed because substr throws when its start lies beyond the end, as with
    // a location shorter than 11 characters.
    row->push_back(text_value(location.size() > 11 ? location.substr(11) : ""));
    add_attribute_values(f[2], row);
    return true;
  };
}

// Members: name, volume, disk, archive, archive_type, date, type, size.
RowMaker member_rows(const FindOptions& o, DiskBook* book, std::string* error) {
  return [&o, book, error](char** f, std::vector<Value>* row, bool* keep) {
    uint32_t number = 0;
    // A member record carries the disk number instead of the volume name, so the lookup runs the
    // other way from file_rows. A null or undecodable field leaves both volume and disk without a
    // value.
    bool has_number = f[3] != nullptr && decode_disk_number_block(f[3], &number);
    std::string volume;
    bool has_volume = false;
    // This has to come before the choice of disk, which needs the volume name. With --disk given,
    // a member whose volume is unknown is not kept.
    if (has_number && !book->volume_of(number, &volume, &has_volume, error)) return false;
    *keep = o.disks.empty() || (has_volume && on_chosen_disk(o, volume));
    if (!*keep) return true;
    row->push_back(text_value(known_name(f[0], f[2])));
    row->push_back(has_volume ? text_value(volume) : Value{});
    row->push_back(has_number ? number_value(number) : Value{});
    row->push_back(text_value(f[4]));
    row->push_back(f[5] != nullptr ? text_value(archive_type_text(f[5])) : Value{});
    add_attribute_values(f[2], row);
    return true;
  };
}

// Descriptions: name, description, date, type, size.
bool description_row(char** f, std::vector<Value>* row, bool*) {
  // No lookup is made here, so this row maker cannot fail. It leaves the keep flag at the true
  // that find_in set, as parse_find has already ruled out descriptions together with --disk.
  row->push_back(text_value(known_name(f[1], f[2])));
  row->push_back(text_value(f[0]));
  add_attribute_values(f[2], row);
  return true;
}

}  // namespace

int cmd_find(int argc, char** argv) {
  // Has to come before the grammar below, which does not include --text.
  if (find_wants_text(argc, argv)) return cmd_find_text(argc, argv);
  CliGrammar grammar{{}, {"--in", "--disk", "--format", "--encoding", "--limit"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("find", argc, argv, grammar, kFindHelp, &args, &early)) return early;
  FindOptions o;
  std::string error;
  if (!parse_find(args, &o, &error)) return usage_error("find", error);

  VornaCatalog cat;
  if (!open_vorna_catalog(o.dir, &cat, &error)) {
    report_error(error);
    return kFindTrouble;
  }
  // The column names must stay in the order in which the row makers push their values, here and in
  // the two tables that follow.
  Table files{"files", {"name", "volume", "disk", "directory", "date", "type", "size"}, {}};
  Table members{
      "members", {"name", "volume", "disk", "archive", "archive_type", "date", "type", "size"}, {}};
  Table descriptions{"descriptions", {"name", "description", "date", "type", "size"}, {}};
  Found found;
  found.limit = o.limit;
  DiskBook book;
  // The disk database is opened even when only descriptions are searched, so trouble with it ends
  // the command in that case too.
  bool ok = book.open(cat.disk, &error);
  if (ok && o.files && !found.full()) {
    ok = find_in(o, cat.catalog, cat.catalog_data, kFiles, file_rows(o, &book, &error), &files,
                 &found, &error);
  }
  // When files have already used up the limit, members and descriptions are not searched at all:
  // with --limit 5 and five files found, the command goes straight to the output.
  if (ok && o.members && !found.full()) {
    ok = find_in(o, cat.member, cat.member_data, kMembers, member_rows(o, &book, &error), &members,
                 &found, &error);
  }
  if (ok && o.descriptions && !found.full()) {
    ok = find_in(o, cat.description, cat.description_data, kDescriptions, description_row,
                 &descriptions, &found, &error);
  }
  // Runs before the result is examined, so that success and failure both leave the databases
  // closed. After a failure the rows gathered so far are not printed.
  db_close_all();
  if (!ok) {
    report_error(error);
    return kFindTrouble;
  }
  // CSV and JSON keep the shape of what was searched, for scripts; the table
  // form for people shows only what was found, and nothing when nothing was.
  std::vector<Table> tables;
  for (auto [searched, table] : {std::pair{o.files, &files}, std::pair{o.members, &members},
                                 std::pair{o.descriptions, &descriptions}}) {
    if (searched && (o.format != "table" || !table->rows.empty())) {
      // The rows are moved out, so the three tables must not be used after this loop; the exit
      // status is taken from the count in found instead.
      tables.push_back(std::move(*table));
    }
  }
  write_tables(stdout, o.format, tables, o.encoding);
  // Output may still sit in the buffer of stdout, and a full disk may show only when it is
  // flushed. Without this check a cut-off result could end with the status for success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("writing the rows found failed");
    return kFindTrouble;
  }
  return found.rows > 0 ? kExitOk : kExitFailed;
}
