// vornadb find --text: which disk holds the file whose description says
// this?
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/query_disks.h"
#include "tools/vornadb/query_output.h"
#include "tools/vornadb/query_text.h"
#include "tools/vornadb/row_format.h"
#include "tools/vornadb/wildcard.h"

namespace {

// Answers find --text: it looks for descriptions holding the given words and prints a row for each
// hit, with the file's details where it has a file. cmd_find hands over to cmd_find_text when
// find_wants_text sees the option in the raw arguments. The disk list is loaded before query_text
// runs, and a callback filters the hits by disk, builds rows and stops at the limit. The rows are
// gathered in a QueryRows and written after the databases are closed.
const char kFindTextHelp[] =
    "usage: vornadb find --text \"WORDS\" [CATALOG-DIR] [--disk VOLUME]\n"
    "                    [--same-attributes] [--format table|csv|json]\n"
    "                    [--encoding cp437|latin1|raw] [--limit N]\n\n"
    "Finds the files whose description holds every one of WORDS (one argument,\n"
    "words separated by blanks), in the Vorna catalog whose vorna.cfg is in\n"
    "CATALOG-DIR (default: the current directory). A word is found anywhere in\n"
    "the description (\"letter\" also finds \"letters\"); letters a to z match\n"
    "either case, no other character is folded; * and ? are plain characters.\n"
    "Descriptions are compared as the text export writes for them in the\n"
    "--encoding (default cp437: the byte 0x82 is the character e acute, so the\n"
    "word caf\xc3\xa9 finds it).\n\n"
    "One row for each file of a described name (name and type, so PHOTO.ZIP\n"
    "and not PHOTO.GIF): name, description, volume, disk, directory, date,\n"
    "type, size; a description whose name no file has gives one row with no\n"
    "file values. The same text described for several files of one name is\n"
    "one description. Rows come in the order of the names.\n"
    "--same-attributes  only the files whose date, type and size are those\n"
    "                the description was written with: the very file it\n"
    "                describes. durmconv writes a description for every file,\n"
    "                so without it each file of a common name comes once for\n"
    "                each of the name's descriptions that match.\n"
    "--disk VOLUME   only files on disks whose volume name matches VOLUME\n"
    "                (wildcards allowed, letter case ignored); may be repeated.\n"
    "--format        table (default), csv or json, as export writes them; the\n"
    "                table is called \"described\".\n"
    "--limit N       at most N rows.\n\n"
    "Exit status: 0 something was found, 1 nothing was found, 2 usage error or\n"
    "the catalog could not be read.\n";

constexpr int kFindTrouble = 2;

// No patterns means that any volume will do; otherwise one match is enough.
bool on_disks(const std::vector<std::string>& patterns, const std::string& volume) {
  if (patterns.empty()) return true;
  for (const std::string& p : patterns) {
    if (wildcard_match(p, volume)) return true;
  }
  return false;
}

}  // namespace

// Looks at the raw arguments because the choice of command decides which grammar parses them. It
// stops at "--", so after that mark --text is an ordinary argument.
bool find_wants_text(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    // Both "--text WORDS" and "--text=WORDS" count. The seven characters compared include the
    // equals sign, so a longer option that merely starts with --text is not taken for it.
    if (std::strcmp(argv[i], "--text") == 0 || std::strncmp(argv[i], "--text=", 7) == 0) {
      return true;
    }
  }
  return false;
}

int cmd_find_text(int argc, char** argv) {
  // Help first, so that "find --text --help" shows it although --text then
  // has no value.
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kFindTextHelp, stdout);
      return kExitOk;
    }
  }
  CliGrammar grammar{{"--same-attributes"}, {"--text", "--disk", "--format", "--encoding", "--limit"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("find", argc, argv, grammar, kFindTextHelp, &args, &early)) return early;
  // The words come as the option's value, so the one positional argument allowed is the directory.
  // Unlike in parse_find it is not tested here; a wrong one shows up when the catalog is opened.
  if (args.positional.size() > 1) {
    return usage_error("find", "--text takes no PATTERN; give at most one CATALOG-DIR");
  }
  const std::string dir = args.positional.empty() ? "." : args.positional[0];
  TextQuery query;
  query.words = text_words(args.value("--text"));
  if (query.words.empty()) return usage_error("find", "--text needs at least one word");
  query.same_attributes = args.has_flag("--same-attributes");
  const std::string format = cli_format(args);
  if (!is_row_format(format)) return usage_error("find", "--format must be table, csv or json");
  // The encoding is stored in the query because it governs the comparison as well as the output;
  // the same value is passed to the writer at the end.
  if (args.has("--encoding") && !text_encoding_from_name(args.value("--encoding"), &query.encoding)) {
    return usage_error("find", "--encoding must be cp437, latin1 or raw");
  }
  long limit = -1;
  if (args.has("--limit") && !cli_number(args.value("--limit"), 1, 0x7FFFFFFF, &limit)) {
    return usage_error("find", "--limit must be a number from 1 up");
  }
  const std::vector<std::string>& disks_wanted = args.all("--disk");
  for (const std::string& d : disks_wanted) {
    if (d.empty()) return usage_error("find", "--disk cannot be empty");
  }

  VornaCatalog cat;
  std::string error;
  if (!open_vorna_catalog(dir, &cat, &error)) {
    report_error(error);
    return kFindTrouble;
  }
  DiskList disks;
  QueryRows rows("described",
                 {"name", "description", "volume", "disk", "directory", "date", "type", "size"});
  TextCounts counts;
  // Turns false when a row could not be stored. The callback also returns false at the limit, so
  // its return value alone could not tell the two apart.
  bool kept = true;
  // The disk list must be loaded first, since the query uses it; if loading fails, the query is
  // not run and the error is that of the load.
  bool ok = disks.load(cat.disk, &error) &&
            query_text(
                cat, disks, query,
                [&](const TextHit& hit) {
                  // With --disk given, a description without a file is passed over, as it has no
                  // volume to match. Returning true goes on to the next hit, and the skipped one
                  // does not count towards the limit.
                  if (!disks_wanted.empty() && (!hit.has_file || !on_disks(disks_wanted, hit.volume))) {
                    return true;
                  }
                  std::vector<Value> row = {text_value(hit.name), text_value(hit.description)};
                  if (hit.has_file) {
                    row.push_back(text_value(hit.volume));
                    row.push_back(hit.has_disk ? number_value(hit.disk) : Value{});
                    row.push_back(text_value(hit.directory));
                  } else {
                    // Stands in for volume, disk and directory. Every path through this callback
                    // must push eight values, 2 + 3 + 3, to fit the columns named above.
                    row.insert(row.end(), 3, Value{});
                  }
                  // Without a file, or without attributes for it, date, type and size are left
                  // without a value. When there are attributes, an empty date or type also becomes
                  // an empty value, while the size is put in as a number even if it is 0.
                  if (hit.has_file && hit.has_attributes) {
                    row.push_back(hit.date.empty() ? Value{} : text_value(hit.date));
                    row.push_back(hit.type.empty() ? Value{} : text_value(hit.type));
                    row.push_back(number_value(hit.size));
                  } else {
                    row.insert(row.end(), 3, Value{});
                  }
                  // The row is added before the limit is tested, so the last permitted row is
                  // kept: with a limit of 3 the third call stores its row, finds 3 < 3 false and
                  // stops the query.
                  kept = rows.add(row);
                  return kept && (limit < 0 || rows.size() < static_cast<size_t>(limit));
                },
                &counts, &error);
  db_close_all();
  // Stopping the query from the callback need not make it fail, so a row that could not be stored
  // is turned into an error here. Testing ok first keeps an error message the query has already
  // set.
  if (ok && !kept) {
    ok = false;
    error = "no room for the rows found in a temporary file";
  }
  if (!ok) {
    report_error(error);
    return kFindTrouble;
  }
  // A failed write, a failed flush and an error noted earlier on the stream all lead to the same
  // message, so output that was cut short does not end with the status for success.
  if (!rows.write(stdout, format, query.encoding, nullptr) || std::fflush(stdout) != 0 ||
      std::ferror(stdout)) {
    report_error("writing the rows found failed");
    return kFindTrouble;
  }
  // Descriptions without a file count as found too, so such a row alone is enough for success.
  // Finding nothing has a status of its own, apart from kFindTrouble.
  return rows.size() > 0 ? kExitOk : kExitFailed;
}
