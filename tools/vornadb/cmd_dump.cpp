// vornadb indexes and vornadb dump.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "engine/db/walk.h"
#include "tools/vornadb/layouts.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/text.h"

namespace {

// Prints a database for people, either its field and index lists or its records. cmd_indexes opens
// the database through the engine and lists its indexes sorted by number, while cmd_dump resolves
// the name and hands over to dump_file_order or dump_index_order. Both dump paths get the field
// names, let choose_layout pick a decoding, print a heading and pass one record at a time to
// print_fields. engine_setup has to come before open_database, since it is given the page size
// taken from the index. Every path that has tried to open a database ends with db_close_all.
const char kIndexesHelp[] =
    "usage: vornadb indexes BASE\n\n"
    "Lists the field dictionary and the named indexes of the database BASE:\n"
    "index number, name and key fields, in index-number order.\n\n"
    "BASE is a host path without extension, or a DOS name (see vornadb --help).\n";

const char kDumpHelp[] =
    "usage: vornadb dump BASE [--index NAME] [--raw] [--as KIND]\n\n"
    "Shows every record of the database BASE. Without --index the data file is\n"
    "walked in file order, free blocks included; with --index the records come\n"
    "in the order of that named index.\n\n"
    "The fields of the four Vorna record kinds are decoded for people: file\n"
    "attributes as date, type name and size; volume information as letter,\n"
    "value, file count and date; disk numbers, categories, serial numbers and\n"
    "archive types with their meaning. The kind is recognised from the field\n"
    "names that 'vornadb create-catalog' gives; --as disk|catalog|member|\n"
    "description decodes by field position instead. --raw shows every field as\n"
    "stored, undecoded (bytes outside printable ASCII as \\xNN).\n\n"
    "BASE is a host path without extension, or a DOS name (see vornadb --help).\n";

size_t name_width(const std::vector<std::string>& names) {
  size_t w = 0;
  for (const std::string& n : names) w = std::max(w, n.size());
  return w;
}

// Goes by `names`, not by `fields`, so a record that yields too few texts still shows a line for
// each field. `layout` is indexed by the same position, so it must have an entry for every name.
void print_fields(const std::vector<std::string>& names, const std::vector<const char*>& fields,
                  const Layout* layout, bool raw) {
  size_t width = name_width(names);
  for (size_t i = 0; i < names.size(); ++i) {
    // With 6 names and 4 texts, positions 4 and 5 get null here and are shown as "(missing)".
    const char* text = i < fields.size() ? fields[i] : nullptr;
    std::string shown;
    if (text == nullptr) {
      shown = "(missing)";
    } else if (raw || layout == nullptr) {
      shown = quote_for_people(text);
    } else {
      shown = describe_field(layout->fields[i], text);
    }
    std::printf("  %-*s  %s\n", static_cast<int>(width), names[i].c_str(), shown.c_str());
  }
}

// The layout to decode with, or null for plain texts. False on a bad --as.
bool choose_layout(const CliArgs& args, const std::vector<std::string>& names,
                   const Layout** layout, std::string* error) {
  *layout = nullptr;
  // Takes precedence over --as: the layout stays null and print_fields quotes the stored texts.
  if (args.has_flag("--raw")) return true;
  if (args.has("--as")) {
    const Layout* l = layout_by_label(args.value("--as"));
    if (l == nullptr) {
      *error = "--as wants disk, catalog, member or description";
      return false;
    }
    // print_fields reads layout->fields at every name's position. A layout of 6 fields on a
    // database of 8 would be read at positions 6 and 7, past its end.
    if (static_cast<size_t>(l->field_count) != names.size()) {
      *error = "a " + std::string(l->label) + " record has " + std::to_string(l->field_count) +
               " fields, this database " + std::to_string(names.size());
      return false;
    }
    *layout = l;
    return true;
  }
  // The lookup takes a null-terminated array of pointers. These borrow the texts of `names`, so
  // they are good only while `names` is unchanged. A null result is no error here: the record is
  // then shown as plain texts.
  std::vector<char*> ptrs;
  for (const std::string& n : names) ptrs.push_back(const_cast<char*>(n.c_str()));
  ptrs.push_back(nullptr);
  *layout = layout_by_names(ptrs.data());
  return true;
}

// The texts of a record's bytes: up to `count` zero-terminated texts (a
// broken record may hold fewer, the last one cut short).
std::vector<std::string> texts_of(const uint8_t* body, int32_t n, size_t count) {
  std::vector<std::string> texts;
  int32_t p = 0;
  // The bytes 'A' 'B' 0 0 'C' 'D' with n = 6 give "AB", an empty text and "CD", the last ended by
  // n and not by a zero byte. With count = 2 the loop stops after the empty text.
  while (p < n && texts.size() < count) {
    const int32_t start = p;
    while (p < n && body[p] != 0) ++p;
    texts.emplace_back(reinterpret_cast<const char*>(body + start), static_cast<size_t>(p - start));
    // Steps over the zero byte. After a text cut short, p becomes n + 1, which ends the loop as
    // well.
    ++p;
  }
  return texts;
}

// The database opened through the engine for the dump in file order, which
// takes its shared lock and rolls back what an interrupted run left, as
// every command's open does; the data file is then walked read-only while
// the database stays open. False when it is in use, or when what an
// interrupted run or repair left beside it was not undone (refused,
// damaged, no write access, failed): its data file may hold half-written
// records then (*error says so). A database whose files the engine cannot
// open at all (a damaged header, a missing index file) is walked as it is.
bool open_for_dump(const std::string& dos, Database** db, std::string* error) {
  *db = nullptr;
  if (!engine_setup(index_page_size(dos), error)) return false;
  // Not looked at below: a database that opens with this flag set is good enough here, because the
  // records come from the data file. dump_index_order turns the same case down.
  bool physical = false;
  *db = open_database(dos, &physical, error);
  if (*db != nullptr) return true;
  if (db_error == DB_LOCKED || db_error == DB_JOURNAL_ERROR || db_error == DB_JOURNAL_REFUSED ||
      db_error == DB_JOURNAL_DAMAGED || db_error == DB_JOURNAL_READ_ONLY ||
      db_error == DB_REPAIR_UNFINISHED) {
    return false;
  }
  // The caller goes on to walk the file without an open database, so the message of the failed
  // open must not linger. *db stays null.
  error->clear();
  return true;
}

int dump_file_order(const CliArgs& args, const std::string& base, const std::string& dos) {
  std::string host = dos_to_host(dos + ".DB");
  std::string error;
  if (host.empty()) {
    report_error("the drive of " + dos + " is not mapped");
    return kExitFailed;
  }
  Database* db = nullptr;
  DbWalk walk;
  // The order matters: opening through the engine may roll back changes in the data file, so the
  // walk must not start before it. If the open is refused, the walk is not tried.
  if (!open_for_dump(dos, &db, &error) || !db_walk_open(host.c_str(), &walk, &error)) {
    // Puts the host path in front unless the message already names it.
    report_error(error.find(host) == std::string::npos ? host + ": " + error : error);
    db_close_all();
    return kExitFailed;
  }
  const Layout* layout = nullptr;
  // --as can be checked against the field count only now that the walk has read the field names,
  // so a usage error has to close both the walk and the database.
  if (!choose_layout(args, walk.field_names, &layout, &error)) {
    db_walk_close(&walk);
    db_close_all();
    return usage_error("dump", error);
  }
  // The label strings are temporaries that live until the end of this statement, long enough for
  // printf to read them.
  std::printf("database %s: %zu fields%s%s, file order\n", base.c_str(), walk.field_names.size(),
              layout != nullptr ? ", " : "",
              layout != nullptr ? (std::string(layout->label) + " records").c_str() : "");
  size_t records = 0, free_blocks = 0;
  std::string damage;
  DbStretch s;
  int16_t r;
  while ((r = db_walk_next(&walk, &s)) == 1) {
    // Nothing after a torn stretch is read. Its message replaces that of an earlier broken record,
    // as it is what ended the dump.
    if (s.kind == DB_STRETCH_TORN) {
      damage = "at " + std::to_string(s.address) + ": " + s.fault;
      break;
    }
    if (s.kind == DB_STRETCH_FREE) {
      ++free_blocks;
      std::printf("free block at %d, %d bytes\n", s.address, s.size);
      continue;
    }
    ++records;
    std::printf("record at %d, %d bytes\n", s.address, s.size);
    // A broken record does not stop the walk: the first one is remembered for the final message,
    // and the fields it does have are still printed.
    if (s.kind == DB_STRETCH_BROKEN && damage.empty()) {
      damage = "the record at " + std::to_string(s.address) + " " + s.fault;
    }
    const std::vector<std::string> texts = texts_of(s.body, s.size, walk.field_names.size());
    // These pointers lead into `texts`, which must stay alive and unchanged until print_fields
    // returns.
    std::vector<const char*> fields;
    for (const std::string& f : texts) fields.push_back(f.c_str());
    print_fields(walk.field_names, fields, layout, args.has_flag("--raw"));
  }
  // Copied into `damage` before the walk is closed. A failed step takes the place of any earlier
  // message.
  if (r < 0) damage = s.fault;
  db_walk_close(&walk);
  db_close_all();
  std::printf("%zu record%s, %zu free block%s\n", records, records == 1 ? "" : "s", free_blocks,
              free_blocks == 1 ? "" : "s");
  // Reported after the counts, so the output holds what was readable before the command ends with
  // a failure status.
  if (!damage.empty()) {
    report_error(base + ": the data file is damaged: " + damage);
    return kExitFailed;
  }
  return kExitOk;
}

int dump_index_order(const CliArgs& args, const std::string& base, const std::string& dos) {
  std::string error;
  if (!engine_setup(index_page_size(dos), &error)) {
    report_error(error);
    return kExitFailed;
  }
  bool physical = false;
  Database* db = open_database(dos, &physical, &error);
  // Walking an index needs more than the data file, so a database opened with `physical` set is
  // refused too, with the message open_database left.
  if (db == nullptr || physical) {
    report_error(error);
    db_close_all();
    return kExitFailed;
  }
  const std::string index = args.value("--index");
  IndexView* view = db_index(db, index.c_str());
  if (view == nullptr) {
    report_error(base + " has no index named '" + index + "'");
    db_close_all();
    return kExitFailed;
  }
  std::vector<std::string> names;
  // The engine's list ends with a null pointer; a null list gives no names.
  for (char** n = db_field_names(db); n != nullptr && *n != nullptr; ++n) names.push_back(*n);
  const Layout* layout = nullptr;
  if (!choose_layout(args, names, &layout, &error)) {
    db_close_all();
    return usage_error("dump", error);
  }
  std::printf("database %s: %zu fields%s%s, order of index \"%s\"\n", base.c_str(), names.size(),
              layout != nullptr ? ", " : "",
              layout != nullptr ? (std::string(layout->label) + " records").c_str() : "",
              index.c_str());
  size_t records = 0;
  int status = kExitOk;
  // One slot more than there are fields, reused for each record. The extra slot is left out when
  // the fields are printed.
  std::vector<char*> fv(names.size() + 1, nullptr);
  while (true) {
    int16_t rc = db_next(db, view);
    // -3 is the normal end of the index. Any other result but 1 is a failure, which ends the loop
    // but still prints the count so far.
    if (rc == -3) break;
    if (rc != 1) {
      report_error("reading index " + index + " of " + base + " failed (" +
                   db_error_name(db_error) + ")");
      status = kExitFailed;
      break;
    }
    int16_t length = 0;
    // The length is asked for first because it sizes the buffer; zero or less counts as
    // unreadable.
    if (db_record_length(db, view, &length) != 1 || length <= 0) {
      report_error("cannot read a record of " + base + " (" + db_error_name(db_error) + ")");
      status = kExitFailed;
      break;
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    // Length 100 gives a buffer and a size of 101, one byte more for a closing zero. Length 32767
    // would give 32768, which does not fit an int16_t, so the size stops at 32767.
    int16_t size = static_cast<int16_t>(std::min<int32_t>(length + 1, 32767));
    if (db_read(db, view, fv.data(), buffer.data(), size) != 1) {
      report_error("cannot read a record of " + base + " (" + db_error_name(db_error) + ")");
      status = kExitFailed;
      break;
    }
    ++records;
    std::printf("record at %d, %d bytes\n", db_current_address(db, view), length);
    std::vector<const char*> fields(fv.begin(), fv.begin() + static_cast<long>(names.size()));
    print_fields(names, fields, layout, args.has_flag("--raw"));
  }
  std::printf("%zu record%s\n", records, records == 1 ? "" : "s");
  db_close_all();
  return status;
}

}  // namespace

int cmd_indexes(int argc, char** argv) {
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("indexes", argc, argv, CliGrammar{}, kIndexesHelp, &args, &early)) return early;
  std::string error;
  if (args.positional.size() != 1) return usage_error("indexes", "give exactly one BASE");
  const std::string base = args.positional[0];
  std::string dos;
  // base_to_dos must run first, because index_page_size reads the name it fills in.
  if (!base_to_dos(base, &dos, &error) || !engine_setup(index_page_size(dos), &error)) {
    report_error(error);
    return kExitFailed;
  }
  bool physical = false;
  Database* db = open_database(dos, &physical, &error);
  // Only a null database ends the command here. One opened with `physical` set is still listed,
  // and its message waits in `error` until the end, so nothing in between may overwrite it.
  if (db == nullptr) {
    report_error(error);
    db_close_all();
    return kExitFailed;
  }
  std::printf("database %s\nfields:", base.c_str());
  for (char** n = db_field_names(db); n != nullptr && *n != nullptr; ++n) std::printf(" %s", *n);
  std::printf("\n");
  struct Row {
    int16_t number;
    std::string name;
    std::string keys;
  };
  // Copied before the lookups, so that the loop below does not walk the engine's own list while
  // calling into the engine.
  std::vector<std::string> index_names;
  for (char** n = db_index_names(db); n != nullptr && *n != nullptr; ++n) {
    index_names.push_back(*n);
  }
  std::vector<Row> rows;
  for (const std::string& name : index_names) {
    IndexView* view = db_index(db, name.c_str());
    // A name the engine gives no view for is left out of the listing.
    if (view == nullptr) continue;
    Row row{db_index_number(db, view), name, ""};
    for (char** k = db_key_field_names(db, view); k != nullptr && *k != nullptr; ++k) {
      if (!row.keys.empty()) row.keys += ", ";
      row.keys += *k;
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.number < b.number; });
  size_t width = 0;
  // The 2 is for the quotes added when printing: a name of 8 characters takes 10 columns.
  for (const Row& r : rows) width = std::max(width, r.name.size() + 2);
  std::printf("indexes:%s\n", rows.empty() ? " none" : "");
  for (const Row& r : rows) {
    std::string quoted = "\"" + r.name + "\"";
    std::printf("  %3d  %-*s  %s\n", r.number, static_cast<int>(width), quoted.c_str(),
                r.keys.c_str());
  }
  int status = kExitOk;
  // The listing is complete as far as the database opened, but the exit status still tells of the
  // failure.
  if (physical) {
    report_error(error);
    status = kExitFailed;
  }
  db_close_all();
  return status;
}

int cmd_dump(int argc, char** argv) {
  CliGrammar grammar{{"--raw"}, {"--index", "--as"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("dump", argc, argv, grammar, kDumpHelp, &args, &early)) return early;
  std::string error;
  if (args.positional.size() != 1) return usage_error("dump", "give exactly one BASE");
  std::string dos;
  if (!base_to_dos(args.positional[0], &dos, &error)) {
    report_error(error);
    return kExitFailed;
  }
  // The name as typed goes along for headings and messages, the DOS name for opening.
  return args.has("--index") ? dump_index_order(args, args.positional[0], dos)
                             : dump_file_order(args, args.positional[0], dos);
}
