// vornadb create: a new database from a field list and named indexes.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"

namespace {

const char kCreateHelp[] =
    "usage: vornadb create BASE --fields A,B,C [--index NAME:FIELD[,FIELD...]]...\n"
    "                           [--page-size N]\n\n"
    "Creates the database BASE: the data file BASE.DB with the given field\n"
    "dictionary and the index file BASE.IDX whose catalog holds the named\n"
    "indexes. Indexes are numbered 1, 2, ... in the order given; the text\n"
    "after the last ':' lists the key fields, which must be dictionary fields.\n"
    "Neither file may exist. The page size of the index file is 2048 unless\n"
    "given (512 to 32767).\n\n"
    "BASE is a host path without extension (its directory must exist; the file\n"
    "names are created in upper case, e.g. ./vrndisk makes VRNDISK.DB and\n"
    "VRNDISK.IDX) or a DOS name on a mapped drive.\n\n"
    "Example:\n"
    "  vornadb create ./people --fields NAME,CITY --index byname:NAME \\\n"
    "      --index \"by city:CITY,NAME\"\n";

// Empty parts are kept: "A,,B" gives "A", "" and "B", an empty text gives one empty part, and a
// trailing separator adds one. Callers rely on this to reject a stray comma instead of silently
// dropping it.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t p = text.find(sep, start);
    parts.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

}  // namespace

int cmd_create(int argc, char** argv) {
  CliGrammar grammar{{}, {"--fields", "--index", "--page-size"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("create", argc, argv, grammar, kCreateHelp, &args, &early)) return early;
  std::string error;
  if (args.positional.size() != 1) return usage_error("create", "give exactly one BASE");
  if (!args.has("--fields")) return usage_error("create", "--fields is required");

  // When --fields is repeated the last one is used; the lists are not joined.
  std::vector<std::string> fields = split(args.value("--fields"), ',');
  for (const std::string& f : fields) {
    if (f.empty()) return usage_error("create", "empty field name in --fields");
  }
  // Stays at the default unless --page-size is given and in range. The upper bound also keeps the
  // value within the int16_t that db_create takes.
  long page_size = 2048;
  if (args.has("--page-size") &&
      !cli_number(args.value("--page-size"), 512, 32767, &page_size)) {
    return usage_error("create", "--page-size must be a number from 512 to 32767");
  }

  // Index definitions; the strings stay alive in `names` and `keys`.
  const std::vector<std::string>& index_definitions = args.all("--index");
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> keys;
  for (const std::string& s : index_definitions) {
    // Splitting at the last colon lets an index name hold colons itself: "a:b:NAME" is index "a:b"
    // on the field NAME. A colon at the very start would leave no name, and one at the very end no
    // key.
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) {
      return usage_error("create", "--index wants NAME:FIELD[,FIELD...], got '" + s + "'");
    }
    names.push_back(s.substr(0, colon));
    keys.push_back(split(s.substr(colon + 1), ','));
    for (const std::string& k : keys.back()) {
      if (k.empty()) return usage_error("create", "empty key field in --index " + s);
    }
  }
  // Checked before the definitions are built, so the index numbers assigned below run from 1 to at
  // most 127.
  if (names.size() > 127) return usage_error("create", "at most 127 indexes");

  // The engine takes null-terminated arrays of C strings. These pointers lead into `fields`,
  // `names` and `keys`, so none of those may change until db_create has returned.
  std::vector<const char*> field_ptrs;
  for (const std::string& f : fields) field_ptrs.push_back(f.c_str());
  field_ptrs.push_back(nullptr);
  // Given its full size at once, so that the inner arrays stay where they are while `defs`
  // collects pointers to them.
  std::vector<std::vector<const char*>> key_ptrs(names.size());
  std::vector<DbIndexDefinition> defs;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const std::string& k : keys[i]) key_ptrs[i].push_back(k.c_str());
    // The terminator goes in before data() is taken, because a later push_back could move the
    // array and leave the definition pointing at freed memory.
    key_ptrs[i].push_back(nullptr);
    defs.push_back(DbIndexDefinition{names[i].c_str(), static_cast<int16_t>(i + 1),
                                     key_ptrs[i].data()});
  }

  std::string dos;
  if (!base_to_dos(args.positional[0], &dos, &error)) {
    report_error(error);
    return kExitFailed;
  }
  // Both files are looked for before anything is created, so an existing index file without its
  // data file stops the command too. A name that gives no host path is passed over here and left
  // to db_create.
  for (const char* ext : {".DB", ".IDX"}) {
    std::string host = dos_to_host(dos + ext);
    struct stat st;
    if (!host.empty() && stat(host.c_str(), &st) == 0) {
      report_error("cannot create " + args.positional[0] + ": " + host + " exists already");
      return kExitFailed;
    }
  }
  if (!engine_setup(page_size, &error)) {
    report_error(error);
    return kExitFailed;
  }
  // Without any --index the engine gets a null definition list and a count of 0.
  int16_t rc = db_create(dos.c_str(), field_ptrs.data(), defs.empty() ? nullptr : defs.data(),
                         static_cast<int16_t>(defs.size()), static_cast<int16_t>(page_size));
  // Copied before db_close_all, which may itself change the global error code.
  int16_t code = db_error;
  db_close_all();
  if (rc != 1) {
    // Existing files were ruled out above, so DB_CREATE_ERROR is explained here as a faulty
    // definition. Other codes get their general name.
    std::string why = code == DB_CREATE_ERROR
                          ? "an index names a field the dictionary does not have, or two "
                            "indexes share a name"
                          : db_error_name(code);
    report_error("cannot create " + args.positional[0] + " (" + why + ")");
    return kExitFailed;
  }
  std::printf("created %s (%zu field%s, %zu index%s)\n", args.positional[0].c_str(),
              fields.size(), fields.size() == 1 ? "" : "s", names.size(),
              names.size() == 1 ? "" : "es");
  return kExitOk;
}
