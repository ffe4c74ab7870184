// vornadb config: what vorna.cfg says, decoded, and where the databases it
// names are on this host.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/explain.h"
#include "platform/dosfs.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/text.h"
#include "tools/vornadb/vorna_config.h"

namespace {

const char kHelp[] =
    "usage: vornadb config [DIR]\n\n"
    "Shows the vorna.cfg in DIR (default: the working directory) as the\n"
    "converters read it there: its length, each field they use with its block,\n"
    "offset and width, decoded (bytes outside printable ASCII as \\xNN), and\n"
    "how many other bytes are set (the Vorna product's own settings, which the\n"
    "converters ignore). Then, for each of the four databases, its DOS name\n"
    "(the directory field, a backslash and the name field), the programs that\n"
    "open it, and the host files it resolves to from DIR, or why it cannot be\n"
    "used there (a drive to map, a directory too deep for DOS, a path longer\n"
    "than the 45 characters the converters allow) and whether its files exist,\n"
    "with the journals an interrupted run left beside it (JNL, JNR, a kept\n"
    "damaged JBD).\n"
    "Nothing is changed.\n\n"
    "Exit status: 0 when vorna.cfg was read; 1 when DIR has none or it is\n"
    "shorter than its two blocks (1452 + 1706 bytes).\n";

// One row of the printed table. `offset` counts from the start of the block, not of the file, and
// `text` decodes from the global cat_config, so it may be called only after both blocks are
// loaded.
struct Field {
  int block;
  size_t offset;
  size_t width;  // 0: to the end of the block
  const char* name;
  const char* (*text)();
  const char* used_by;
};

// The rows of block 1 join without gaps (0 + 9 = 9, 9 + 31 = 40, 40 + 9 = 49), and the last one
// runs to the block's end. in_field uses the same rows to tell field bytes from other bytes, so a
// wrong offset or width would also change the count of other bytes.
const Field kFields[] = {
    {1, 0, 9, "files_db_name", cat_files_db_name, "durmconv, telvconv"},
    {1, 9, 31, "files_db_dir", cat_files_db_dir, "durmconv, telvconv"},
    {1, 40, 9, "catalog_db_name", cat_catalog_db_name, "all three"},
    {1, 49, 0, "catalog_dir", cat_catalog_dir, "all three"},
    {2, 181, 9, "disk_db_name", cat_disk_db_name, "all three"},
    {2, 190, 9, "member_db_name", cat_member_db_name, "kalmconv, durmconv"},
};

const uint8_t* block_of(int block) {
  return block == 1 ? cat_config.block1 : cat_config.block2;
}

// Width 0 is measured against block 1's size, so it suits only fields of that block: catalog_dir
// gets 1452 - 49 = 1403 bytes. A field of block 2 needs an explicit width.
size_t width_of(const Field& f) {
  return f.width != 0 ? f.width : static_cast<size_t>(CAT_BLOCK1_SIZE) - f.offset;
}

// Whether the byte `i` of a block is part of a field's text or terminator.
bool in_field(int block, size_t i) {
  for (const Field& f : kFields) {
    if (f.block != block || i < f.offset || i >= f.offset + width_of(f)) continue;
    const uint8_t* start = block_of(block) + f.offset;
    // Only the text and its zero byte belong to the field. In a 9-byte field at offset 0 holding
    // five characters, `used` is 6: bytes 0 to 5 are the field's, and anything set in bytes 6 to 8
    // counts as an other byte. Without a zero byte the full width is used.
    const void* end = std::memchr(start, 0, width_of(f));
    const size_t used = end == nullptr ? width_of(f)
                                       : static_cast<size_t>(static_cast<const uint8_t*>(end) -
                                                             start) + 1;
    if (i < f.offset + used) return true;
  }
  return false;
}

// An empty result means the DOS name has no host path; exists() takes that as a missing file.
std::string host_of(const std::string& dos) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos.c_str(), host, sizeof host) != 1) return "";
  return host;
}

// A text between double quotes, as written when every byte is printable
// ASCII (so that a DOS path keeps its single backslashes), else escaped.
std::string shown(const std::string& text) {
  // A double quote in the text also forces the escaped form, as it would look like the closing
  // one.
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"') return quote_for_people(text);
  }
  return "\"" + text + "\"";
}

bool exists(const std::string& host) {
  struct stat st;
  // Anything stat finds counts, a directory too.
  return !host.empty() && stat(host.c_str(), &st) == 0;
}

// The checks go from the DOS name alone to the host: length first, then whether the path can be
// used here, then the files. The first obstacle ends the entry, so file lines appear only for a
// path that passed both.
void show_database(CatDatabase which, const std::string& dir, const std::string& name) {
  const CatDatabaseNeeds& need = cat_database_needs(which);
  const std::string dos = dir + "\\" + name;
  std::printf("  %-24s %s  (opened by %s)\n", need.label, shown(dos).c_str(),
              need.programs);
  // The length covers directory, backslash and name. With the limit of 45, a directory of 39
  // characters and a name of 5 just fit (39 + 1 + 5); one character more is refused.
  if (dos.size() > static_cast<size_t>(CAT_MAX_PATH)) {
    std::printf("    cannot be used: the path has %zu characters; the converters allow %d and "
                "end with %d\n",
                dos.size(), CAT_MAX_PATH, need.open_code);
    return;
  }
  char problem[2 * PLAT_MAX_HOST_PATH + 512];
  if (cat_path_problem(dos.c_str(), problem, sizeof problem)) {
    std::printf("    cannot be used here: %s\n", problem);
    return;
  }
  for (const char* ext : {".DB", ".IDX"}) {
    char file[PLAT_MAX_HOST_PATH];
    cat_database_file_name(dos.c_str(), ext, file, sizeof file);
    const std::string host = host_of(file);
    // `ext + 1` skips the dot. The path is printed even when the file is missing, to show where it
    // was looked for.
    std::printf("    %-5s %s%s\n", ext + 1, host.c_str(), exists(host) ? "" : "  (missing)");
  }
  // Journals beside it: what an interrupted run left.
  const struct {
    const char* ext;
    const char* meaning;
  } journals[] = {
      {".JNL", "journal of an interrupted run (any conversion or vornadb command undoes it)"},
      {".JNR", "run journal of an interrupted run (any conversion or vornadb command undoes it)"},
      {".JBD", "damaged journal of an interrupted run, kept: the database may hold part of "
               "that run; repair it or restore it from a backup, then remove this file"},
  };
  for (const auto& j : journals) {
    char file[PLAT_MAX_HOST_PATH];
    cat_database_file_name(dos.c_str(), j.ext, file, sizeof file);
    const std::string host = host_of(file);
    // Unlike the data and index files, a journal is listed only when it is there, since its
    // absence is the normal state.
    if (exists(host)) std::printf("    %-5s %s  (%s)\n", j.ext + 1, host.c_str(), j.meaning);
  }
}

}  // namespace

// Reads the file itself and tests each way it can fail in turn, so that the message can say which
// code the converters end with. The blocks are then copied into cat_config, from which the field
// table, the count of other bytes and the database list are all produced; nothing after the copy
// works without it.
int cmd_config(int argc, char** argv) {
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("config", argc, argv, CliGrammar{}, kHelp, &args, &early)) return early;
  if (args.positional.size() > 1) return usage_error("config", "give at most one DIR");
  const std::string dir = args.positional.empty() ? "." : args.positional[0];
  std::string error;
  // Names are resolved from DIR, where the converters run.
  if (!enter_catalog_directory(dir, &error)) {
    report_error(error);
    return kExitFailed;
  }
  // DIR is already the working directory, so the lookup starts at "."; a relative DIR used again
  // here would be resolved twice.
  std::string path = vorna_config_path(".");
  char absolute[PLAT_MAX_HOST_PATH];
  if (!path.empty() && realpath(path.c_str(), absolute) != nullptr) path = absolute;
  if (path.empty()) {
    report_error("no vorna.cfg in " + dir);
    return kExitFailed;
  }
  struct stat st;
  // Tested before opening, because on Unix-like systems a directory can often be opened for
  // reading and fails only when read.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    report_error(path + " is a directory; the converters end with 2");
    return kExitFailed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    report_error(path + " cannot be opened for reading; the converters end with 2");
    return kExitFailed;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const size_t both = static_cast<size_t>(CAT_BLOCK1_SIZE + CAT_BLOCK2_SIZE);
  if (!in.good() && !in.eof()) {
    report_error("cannot read " + path);
    return kExitFailed;
  }
  // Both blocks need 1452 + 1706 = 3158 bytes. A file of 1000 bytes lacks part of block 1 and is
  // reported with 3; one of 2000 bytes has block 1 but not all of block 2 and is reported with 4.
  if (bytes.size() < both) {
    report_error(path + " has " + std::to_string(bytes.size()) + " bytes, shorter than its two " +
                 "blocks (1452 + 1706 bytes); the converters end with " +
                 (bytes.size() < static_cast<size_t>(CAT_BLOCK1_SIZE) ? "3" : "4"));
    return kExitFailed;
  }
  // The size test above guarantees that both copies stay inside `bytes`.
  std::memcpy(cat_config.block1, bytes.data(), CAT_BLOCK1_SIZE);
  std::memcpy(cat_config.block2, bytes.data() + CAT_BLOCK1_SIZE, CAT_BLOCK2_SIZE);

  std::printf("%s: %zu bytes: block 1 (1452 bytes at 0), block 2 (1706 bytes at 1452)", path.c_str(),
              bytes.size());
  if (bytes.size() > both) std::printf(", %zu more bytes (ignored)", bytes.size() - both);
  std::printf("\n\n  block offset width  field            used by             value\n");
  for (const Field& f : kFields) {
    const uint8_t* start = block_of(f.block) + f.offset;
    // A field that fills its whole width has no terminator; the table says so, because its value
    // then stops at the width.
    const bool ended = std::memchr(start, 0, width_of(f)) != nullptr;
    std::printf("  %-5d %-6zu %-6zu %-16s %-19s %s%s\n", f.block, f.offset, width_of(f), f.name,
                f.used_by, shown(f.text()).c_str(),
                ended ? "" : "  (no zero byte within its width: taken up to it)");
  }
  // Counts nonzero bytes outside the fields' texts, including leftovers behind a field's zero
  // byte.
  size_t others = 0;
  for (size_t i = 0; i < static_cast<size_t>(CAT_BLOCK1_SIZE); ++i) {
    if (cat_config.block1[i] != 0 && !in_field(1, i)) ++others;
  }
  for (size_t i = 0; i < static_cast<size_t>(CAT_BLOCK2_SIZE); ++i) {
    if (cat_config.block2[i] != 0 && !in_field(2, i)) ++others;
  }
  if (others == 0) {
    std::printf("  every other byte of both blocks is zero\n");
  } else {
    std::printf("  %zu other byte%s of both blocks %s not zero (the Vorna product's own "
                "settings; the converters ignore them)\n",
                others, others == 1 ? "" : "s", others == 1 ? "is" : "are");
  }

  std::printf("\nDatabases, resolved from %s:\n", dir.c_str());
  const std::string files_dir = cat_files_db_dir();
  const std::string catalog_dir = cat_catalog_dir();
  // The description database has a directory field of its own; the other three share catalog_dir,
  // although the disk and member names come from block 2.
  show_database(CAT_DESCRIPTION_DB, files_dir, cat_files_db_name());
  show_database(CAT_CATALOG_DB, catalog_dir, cat_catalog_db_name());
  show_database(CAT_DISK_DB, catalog_dir, cat_disk_db_name());
  show_database(CAT_MEMBER_DB, catalog_dir, cat_member_db_name());
  return kExitOk;
}
