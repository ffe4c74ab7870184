// vornadb dupes: which files do I have on several disks, and how much room
// do the copies take?
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/query_disks.h"
#include "tools/vornadb/query_dupes.h"
#include "tools/vornadb/query_output.h"
#include "tools/vornadb/row_format.h"

namespace {

// Finds names that occur more than once in a catalog and prints one row per copy. cmd_dupes checks
// the whole command line before it opens the catalog, then loads the disk list and runs
// query_dupes, whose callback turns each copy into a row of QueryRows. The databases are closed
// before any output, so a failed query prints no partial result. The rows are then written in the
// chosen format, with dupes_view shaping the table for people.
const char kDupesHelp[] =
    "usage: vornadb dupes [CATALOG-DIR] [--by name|name+size] [--members]\n"
    "                     [--min-size N] [--format table|csv|json]\n"
    "                     [--encoding cp437|latin1|raw]\n\n"
    "Lists the file names (name with extension, as find matches them) found\n"
    "more than once in the Vorna catalog whose vorna.cfg is in CATALOG-DIR\n"
    "(default: the current directory), on several disks or in several\n"
    "directories of one disk, grouped: each group with its copies' disks and\n"
    "directories and the bytes the extra copies take (the sizes added up, less\n"
    "the largest). Largest groups first, then by name; copies by disk number,\n"
    "files before members, then by directory or archive.\n"
    "--by name       group by name alone (default)\n"
    "--by name+size  group by name and size. Telvanto stores every size as 0,\n"
    "                so its files still group by name.\n"
    "--members       count files inside archives too (placed by disk and\n"
    "                archive)\n"
    "--min-size N    leave out files smaller than N bytes\n"
    "--format        table (default; the group's values on its first copy\n"
    "                only), csv or json: one row per copy with group (1 for the\n"
    "                first), name, copies, extra_bytes, kind (file or member),\n"
    "                disk, volume, directory, archive, date, size.\n"
    "--encoding      how bytes 0x80-0xFF of names are written, as for export.\n"
    "Sorting goes through temporary files in TMPDIR (default /tmp), so that\n"
    "memory stays small on any catalog and a read-only catalog is answered.\n\n"
    "Exit status: 0 duplicates found, 1 none found, 2 usage error or the\n"
    "catalog could not be read.\n";

// Kept apart from kExitFailed, which here means that the search worked and found nothing.
constexpr int kDupesTrouble = 2;

// Positions in a row. The order must match the column names in dupes_view and in cmd_dupes as well
// as the values the callback adds; a column moved in one place has to move in all of them.
enum { kGroup, kName, kCopies, kExtra, kKind, kDisk, kVolume, kDirectory, kArchive, kDate, kSize };

TableView dupes_view(TextEncoding encoding) {
  TableView v;
  v.columns = {"group", "name", "copies", "extra_bytes", "kind", "disk", "volume", "directory",
               "archive", "date", "size"};
  v.numeric = {true, false, true, true, false, true, false, false, false, false, true};
  // The encoding is captured by value because the function object outlives this call.
  v.show = [encoding](const std::vector<Value>& row, const std::vector<Value>* previous,
                      std::vector<std::string>* cells, std::string*) {
    // `previous` is null for the first row, which therefore always starts a group.
    const bool first = previous == nullptr || (*previous)[kGroup].number != row[kGroup].number;
    for (size_t c = 0; c < row.size(); ++c) {
      // Columns 0 to 3, up to kExtra, belong to the group. In a group of three copies the first
      // line shows them, and the next two leave these four cells empty and begin with the kind.
      const bool group_cell = c <= kExtra;
      cells->push_back(group_cell && !first ? "" : table_cell(row[c], encoding));
    }
  };
  return v;
}

}  // namespace

int cmd_dupes(int argc, char** argv) {
  CliGrammar grammar{{"--members"}, {"--by", "--min-size", "--format", "--encoding"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("dupes", argc, argv, grammar, kDupesHelp, &args, &early)) return early;
  if (args.positional.size() > 1) return usage_error("dupes", "give at most one CATALOG-DIR");
  const std::string dir = args.positional.empty() ? "." : args.positional[0];
  DupesQuery query;
  // Without --by the value is "name", which leaves query.by_size as DupesQuery sets it.
  const std::string by = args.value("--by", "name");
  if (by == "name+size") {
    query.by_size = true;
  } else if (by != "name") {
    return usage_error("dupes", "--by must be name or name+size");
  }
  query.members = args.has_flag("--members");
  long min_size = 0;
  // The accepted range is 0 to 2147483647, so the later cast to an unsigned type never meets a
  // negative number. Without the option the limit is 0, which leaves out no file.
  if (args.has("--min-size") && !cli_number(args.value("--min-size"), 0, 0x7FFFFFFF, &min_size)) {
    return usage_error("dupes", "--min-size must be a number of bytes");
  }
  query.min_size = static_cast<uint64_t>(min_size);
  const std::string format = cli_format(args);
  if (!is_row_format(format)) return usage_error("dupes", "--format must be table, csv or json");
  TextEncoding encoding = TextEncoding::kCp437;
  if (args.has("--encoding") && !text_encoding_from_name(args.value("--encoding"), &encoding)) {
    return usage_error("dupes", "--encoding must be cp437, latin1 or raw");
  }

  VornaCatalog cat;
  std::string error;
  if (!open_vorna_catalog(dir, &cat, &error)) {
    report_error(error);
    return kDupesTrouble;
  }
  // Loaded before the query starts, since query_dupes takes the disks along with the catalog.
  DiskList disks;
  QueryRows rows("dupes", {"group", "name", "copies", "extra_bytes", "kind", "disk", "volume",
                           "directory", "archive", "date", "size"});
  DupesCounts counts;
  // Turns false when a row cannot be stored. The callback returns it to the query, and it is
  // looked at again below to choose the message.
  bool kept = true;
  // If loading the disks fails, the query is not run. In the callback an empty Value stands for
  // "no value": a file has a directory but no archive, a member the reverse, and a copy without a
  // known disk has neither number nor volume. A missing date stays empty even when the size is
  // known.
  bool ok = disks.load(cat.disk, &error) &&
            query_dupes(
                cat, disks, query,
                [&](const DupeCopy& c) {
                  kept = rows.add({number_value(c.group), text_value(c.name),
                                   number_value(c.copies), number_value(c.extra_bytes),
                                   text_value(c.member ? "member" : "file"),
                                   c.has_disk ? number_value(c.disk) : Value{},
                                   c.has_disk ? text_value(c.volume) : Value{},
                                   c.member ? Value{} : text_value(c.directory),
                                   c.member ? text_value(c.archive) : Value{},
                                   c.has_attributes && !c.date.empty() ? text_value(c.date) : Value{},
                                   c.has_attributes ? number_value(c.size) : Value{}});
                  return kept;
                },
                &counts, &error);
  // From here on the output comes from `rows` alone, so the catalog is not held open while
  // writing.
  db_close_all();
  // Covers a query that reports success although a row was lost. If the query itself failed, its
  // own message is kept.
  if (ok && !kept) {
    ok = false;
    error = "no room for the duplicates in a temporary file";
  }
  if (!ok) {
    report_error(error);
    return kDupesTrouble;
  }
  const TableView view = dupes_view(encoding);
  // The flush comes before the success is believed, because buffered output may fail only when it
  // is pushed out, for example on a full disk.
  if (!rows.write(stdout, format, encoding, &view) || std::fflush(stdout) != 0 ||
      std::ferror(stdout)) {
    report_error("writing the duplicates failed");
    return kDupesTrouble;
  }
  // There is one row per copy, so no rows means no duplicates: status 0 when some were found, 1
  // when none were.
  return rows.size() > 0 ? kExitOk : kExitFailed;
}
