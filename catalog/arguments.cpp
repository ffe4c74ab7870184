// The converters' command line on this host: --help and --version, the last
// component of a catalog argument, and the hint for a catalog named with its
// extension.
//
// A catalog argument is a host path without extension. Under DOS a path
// rarely held a dot before its last name; here "./", "../" and dotted
// directories are everyday, so only the last component (after the last '/'
// or '\') counts when the name is tested for an extension.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/version.h"
#include "platform/dosfs.h"

namespace {

struct ProgramText {
  const char* name;
  const char* format;
  const char* reads;  // what CATALOG stands for
  const char* example;
  const char* exit_line;
};

const ProgramText kKalm = {
    "kalmconv", "Kalmetrix",
    "Adds the disks, files and archive members of the Kalmetrix catalog\n"
    "CATALOG.db (with its companion CATALOG1.db) to the Vorna catalog.\n",
    "kalmconv /old/KALMCAT", "Ends with the line \"Exit N\" and exit status N.\n"};
const ProgramText kDurm = {
    "durmconv", "Durmond",
    "Adds the disks, files, archive members and descriptions of the Durmond\n"
    "catalog CATALOG.sum (disk summary) and CATALOG.dta (file list) to the\n"
    "Vorna catalog; nothing is added when one of its disks is there already.\n",
    "durmconv /old/DURMCAT",
    "Ends with exit status N and the line \"Exit N\" (none for 0 and 33).\n"};
const ProgramText kTelv = {
    "telvconv", "Telvanto",
    "Adds the disks, files and descriptions of the Telvanto catalog\n"
    "CATALOG.QX7 to the Vorna catalog, skipping disks it has already.\n",
    "telvconv /old/TELVCAT", "Ends with the line \"Exit N\" and exit status N.\n"};

const ProgramText& text_of(CatProgram program) {
  switch (program) {
    case CAT_DURMCONV:
      return kDurm;
    case CAT_TELVCONV:
      return kTelv;
    case CAT_KALMCONV:
    default:
      return kKalm;
  }
}

void print_usage(const ProgramText& t) {
  printf("Usage: %s CATALOG\n", t.name);
  printf("%s", t.reads);
  printf("CATALOG is a host path without the extension, e.g. %s.\n", t.example);
  printf("Run it in the directory that holds vorna.cfg: it names the Vorna\n"
         "databases by DOS paths.\n");
  printf("DOS drives: VORNA_DRIVE_D=/srv/cat makes D:\\ the host directory /srv/cat;\n"
         "C: is / unless mapped, and other unmapped drives do not exist.\n");
  printf("%s", t.exit_line);
  printf("See %s(1).\n", t.name);
}

bool ends_with_nocase(const char* text, size_t length, const char* suffix) {
  const size_t n = strlen(suffix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[length - n + i];
    char b = suffix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// 1 when the host path `path` (resolved as the catalog argument is) names an
// existing regular file.
bool is_file(const char* path) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(path, host, sizeof host) != 1) return false;
  struct stat st;
  return stat(host, &st) == 0 && S_ISREG(st.st_mode);
}

// `base` (its first `length` bytes) followed by `suffix` names a file.
bool base_has(const char* base, size_t length, const char* suffix) {
  char path[PLAT_MAX_HOST_PATH];
  const int n = snprintf(path, sizeof path, "%.*s%s", static_cast<int>(length), base, suffix);
  return n > 0 && static_cast<size_t>(n) < sizeof path && is_file(path);
}

}  // namespace

void cat_start(CatProgram program, int argc, char** argv) {
  cat_program = program;
  cat_argc = argc;
  cat_argv = argv;
  const ProgramText& t = text_of(program);
  // kalmconv and telvconv use their first argument and nothing else; the
  // run goes on as before, but the user learns what was not used.
  if (program != CAT_DURMCONV && argc > 2) {
    fprintf(stderr, "%s: only the first argument, the catalog name, is used; ignored:",
            t.name);
    for (int i = 2; i < argc; ++i) fprintf(stderr, " \"%s\"", argv[i]);
    fprintf(stderr, "\n");
    fflush(stderr);
  }
  // Only a lone --help, -h or --version is an option; any other argument,
  // "-x" included, is a catalog name as before.
  if (argc != 2) return;
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    print_usage(t);
    fflush(stdout);
    exit(0);
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("%s (Vorna catalog converters) %s\n", t.name, CAT_VERSION);
    fflush(stdout);
    exit(0);
  }
}

const char* cat_last_component(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

bool cat_catalog_hint(int16_t code, char* out, size_t size) {
  if (cat_argc < 2 || cat_argv == nullptr || cat_argv[1] == nullptr) return false;
  // The code each program ends with when the catalog file that its argument
  // names first does not exist (durmconv: the extension test).
  const int16_t missing = cat_program == CAT_DURMCONV   ? 7
                          : cat_program == CAT_TELVCONV ? 22
                                                        : 11;
  if (code != missing) return false;
  static const char* const kKalmExt[] = {".db", nullptr};
  static const char* const kDurmExt[] = {".sum", ".dta", nullptr};
  static const char* const kTelvExt[] = {".QX7", nullptr};
  const char* const* extensions = cat_program == CAT_DURMCONV   ? kDurmExt
                                  : cat_program == CAT_TELVCONV ? kTelvExt
                                                                : kKalmExt;
  const char* arg = cat_argv[1];
  const size_t length = strlen(arg);
  for (const char* const* ext = extensions; *ext != nullptr; ++ext) {
    const size_t ext_length = strlen(*ext);
    if (!ends_with_nocase(arg, length, *ext) || length == ext_length) continue;
    if (!is_file(arg)) return false;
    size_t base = length - ext_length;
    // "OLD1.db" is the companion of the Kalmetrix catalog "OLD".
    if (cat_program == CAT_KALMCONV && arg[base - 1] == '1' && !base_has(arg, base, "1.db") &&
        base_has(arg, base - 1, ".db")) {
      --base;
    }
    snprintf(out, size, "give the name without %s: %.*s", arg + base, static_cast<int>(base),
             arg);
    return true;
  }
  return false;
}
