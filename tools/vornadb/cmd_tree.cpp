// vornadb tree: what is on the floppy in my hand?
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/query_disks.h"
#include "tools/vornadb/query_output.h"
#include "tools/vornadb/query_tree.h"
#include "tools/vornadb/row_format.h"

namespace {

// The columns named under --format, the values built by tree_values, the enum that indexes them
// and the names cmd_tree gives QueryRows list the same twelve columns in the same order, so a
// change to one needs the others changed too.
const char kTreeHelp[] =
    "usage: vornadb tree VOLUME [CATALOG-DIR] [--path PATH]\n"
    "                    [--format table|csv|json] [--encoding cp437|latin1|raw]\n\n"
    "Shows the disks whose volume name matches VOLUME (blanks at either end\n"
    "ignored, DOS wildcards * and ?, letter case ignored, as find --disk) in\n"
    "the Vorna catalog whose vorna.cfg is in CATALOG-DIR (default: the current\n"
    "directory): each disk's directories as a tree, the files in each with\n"
    "size and date, and the files inside each archive under the archive. One\n"
    "tree per matching disk, by disk number.\n\n"
    "Totals: the regular files and their bytes of each disk and of each\n"
    "directory with all its subdirectories; files inside archives are listed,\n"
    "not counted. Members go under the first archive of their name and type\n"
    "on the disk (a member record does not say which directory its archive is\n"
    "in); those whose archive is not on the disk come after the tree.\n"
    "--path PATH     only the directory PATH and what is below it (\\ or / as\n"
    "                separator, letters a to z in either case; compared with\n"
    "                the directory names as --encoding writes them).\n"
    "--format        table (default; a heading per disk, names indented by\n"
    "                depth), csv or json. CSV and JSON have one row per disk,\n"
    "                directory, file and member: kind (disk, directory, file,\n"
    "                member), disk, volume, directory, depth, name, archive,\n"
    "                date, type, size, files, bytes; no value is empty (CSV)\n"
    "                or null (JSON).\n"
    "--encoding      how bytes 0x80-0xFF of names are written, as for export.\n\n"
    "Exit status: 0 shown, 1 no disk matched VOLUME (or none has PATH), 2 usage\n"
    "error or the catalog could not be read.\n";

// Returned when the catalog cannot be opened or read, the rows cannot be kept, or the output
// cannot be written. It equals kExitUsage, which leaves 1 to mean that the volume or path was not
// found.
constexpr int kTreeTrouble = 2;

Value text_or_null(bool has, const std::string& s) { return has ? text_value(s) : Value{}; }

// Cells that do not apply to a kind stay null rather than empty or 0, so a disk row fills only
// kind, disk, volume, files and bytes.
std::vector<Value> tree_values(const TreeRow& r) {
  const bool item = r.kind == TreeRow::kFile || r.kind == TreeRow::kMember;
  const bool totals = !item;
  // A member with an empty directory is one whose archive is not on the disk. Its directory and
  // depth become null, and tree_view relies on that null directory to tell it from a member listed
  // under its archive.
  const bool placed = r.kind != TreeRow::kDisk && !(r.kind == TreeRow::kMember && r.directory.empty());
  return {text_value(tree_kind_name(r.kind)),
          number_value(r.disk),
          text_value(r.volume),
          text_or_null(placed, r.directory),
          placed ? number_value(static_cast<uint64_t>(r.depth)) : Value{},
          text_or_null(r.kind != TreeRow::kDisk, r.name),
          text_or_null(r.kind == TreeRow::kMember, r.archive),
          text_or_null(item && r.has_attributes && !r.date.empty(), r.date),
          text_or_null(item && r.has_attributes && !r.type.empty(), r.type),
          item && r.has_attributes ? number_value(r.size) : Value{},
          totals ? number_value(r.files) : Value{},
          totals ? number_value(r.bytes) : Value{}};
}

// Columns of tree_values.
enum { kKind, kDiskNumber, kVolume, kDirectory, kDepth, kName, kArchive, kDate, kType, kSize,
       kFiles, kBytes };

TableView tree_view(TextEncoding encoding) {
  TableView v;
  v.columns = {"name", "date", "type", "size", "files", "bytes"};
  v.numeric = {false, false, false, true, true, true};
  // The encoding is captured by value because the view is used after tree_view has returned. The
  // kind is told from its text, so the words compared here must stay as tree_kind_name writes
  // them.
  v.show = [encoding](const std::vector<Value>& row, const std::vector<Value>*,
                      std::vector<std::string>* cells, std::string* heading) {
    const std::string kind = row[kKind].text;
    if (kind == "disk") {
      *heading = plain_text(row[kVolume].text, encoding) + " (disk " +
                 std::to_string(row[kDiskNumber].number) + "): " +
                 std::to_string(row[kFiles].number) + " files, " +
                 std::to_string(row[kBytes].number) + " bytes";
      return;
    }
    // Depth is null for a member without its archive; the 0 is not used there, since that branch
    // has a fixed indent.
    const size_t depth = row[kDepth].kind == Value::kNumber ? row[kDepth].number : 0;
    std::string name;
    // Each level is two blanks, and files and members step in further: for depth 2 a directory row
    // gets 4 blanks, a file row 6 and a member row 8. The directory line shows the directory
    // column, not the name column.
    if (kind == "directory") {
      name = std::string(2 * depth, ' ') + plain_text(row[kDirectory].text, encoding);
    } else if (kind == "file") {
      name = std::string(2 * depth + 2, ' ') + plain_text(row[kName].text, encoding);
    } else if (row[kDirectory].kind == Value::kNull) {
      name = "  " + plain_text(row[kName].text, encoding) + "  (in " +
             plain_text(row[kArchive].text, encoding) + ", not on the disk)";
    } else {
      name = std::string(2 * depth + 4, ' ') + plain_text(row[kName].text, encoding);
    }
    const bool item = kind == "file" || kind == "member";
    *cells = {name,
              item ? table_cell(row[kDate], encoding) : "",
              item ? table_cell(row[kType], encoding) : "",
              item ? table_cell(row[kSize], encoding) : "",
              item ? "" : table_cell(row[kFiles], encoding),
              item ? "" : table_cell(row[kBytes], encoding)};
  };
  return v;
}

}  // namespace

int cmd_tree(int argc, char** argv) {
  CliGrammar grammar{{}, {"--path", "--format", "--encoding"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("tree", argc, argv, grammar, kTreeHelp, &args, &early)) return early;
  if (args.positional.empty() || args.positional.size() > 2) {
    return usage_error("tree", "give VOLUME and at most one CATALOG-DIR");
  }
  TreeQuery query;
  query.volumes = {args.positional[0]};
  if (query.volumes[0].empty()) return usage_error("tree", "VOLUME cannot be empty");
  const std::string dir = args.positional.size() == 2 ? args.positional[1] : ".";
  query.path = args.value("--path");
  const bool by_path = args.has("--path");
  const std::string format = cli_format(args);
  if (!is_row_format(format)) return usage_error("tree", "--format must be table, csv or json");
  // A reference into the query, so one parsed --encoding governs both the comparison of --path
  // with directory names and the text written at the end.
  TextEncoding& encoding = query.encoding;
  if (args.has("--encoding") && !text_encoding_from_name(args.value("--encoding"), &encoding)) {
    return usage_error("tree", "--encoding must be cp437, latin1 or raw");
  }

  VornaCatalog cat;
  std::string error;
  if (!open_vorna_catalog(dir, &cat, &error)) {
    report_error(error);
    return kTreeTrouble;
  }
  DiskList disks;
  QueryRows rows("tree", {"kind", "disk", "volume", "directory", "depth", "name", "archive",
                          "date", "type", "size", "files", "bytes"});
  size_t matched = 0;
  size_t with_path = 0;
  bool kept = true;
  // Rows are gathered first and written only after the query has ended, so an error while reading
  // gives a message and no partial tree. If the disks fail to load, query_tree is not run.
  bool ok = disks.load(cat.disk, &error) &&
            query_tree(
                cat, disks, query,
                [&](const TreeRow& r) {
                  // Disk rows are counted as they come, while matched is filled by query_tree;
                  // comparing each with 0 tells a missing path from a missing volume.
                  if (r.kind == TreeRow::kDisk) ++with_path;
                  kept = rows.add(tree_values(r));
                  return kept;
                },
                &matched, &error);
  db_close_all();
  // A query that reports success although its callback stopped it is turned into an error here;
  // one that failed by itself keeps its own message.
  if (ok && !kept) {
    ok = false;
    error = "no room for the rows of the tree in a temporary file";
  }
  if (!ok) {
    report_error(error);
    return kTreeTrouble;
  }
  const TableView view = tree_view(encoding);
  // Output is buffered, so a full disk may show only at the flush; without that check a cut-off
  // tree could end with status 0.
  if (!rows.write(stdout, format, encoding, &view) || std::fflush(stdout) != 0 ||
      std::ferror(stdout)) {
    report_error("writing the tree failed");
    return kTreeTrouble;
  }
  // Tested before the path, since with no matching volume with_path is 0 as well and the path
  // message would mislead. With two matches of which one has the path, neither test holds and the
  // status is 0.
  if (matched == 0) {
    std::fprintf(stderr, "vornadb tree: no disk's volume name matches %s\n",
                 args.positional[0].c_str());
    return kExitFailed;
  }
  if (by_path && with_path == 0) {
    std::fprintf(stderr, "vornadb tree: no disk matching %s has the directory %s\n",
                 args.positional[0].c_str(), tree_path(query.path).c_str());
    return kExitFailed;
  }
  return kExitOk;
}
