// The converters' command line on this host: --help and --version, the last
// component of a catalog argument, and the hint for a catalog named with its
// extension.
//
// A catalog argument is a host path without extension. Under DOS a path
// rarely held a dot before its last name; here "./", "../" and dotted
// directories are everyday, so only the last component (after the last '/'
// or '\') counts when the name is tested for an extension.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/summary.h"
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
  printf("Usage: %s [OPTIONS] [--] CATALOG\n", t.name);
  printf("%s", t.reads);
  printf("CATALOG is a host path without the extension, e.g. %s.\n", t.example);
  printf("Run it in the directory that holds vorna.cfg: it names the Vorna\n"
         "databases by DOS paths.\n");
  printf("DOS drives: VORNA_DRIVE_D=/srv/cat makes D:\\ the host directory /srv/cat;\n"
         "C: is / unless mapped, and other unmapped drives do not exist.\n");
  printf("Options (before CATALOG, in any order; \"--\" ends them):\n");
  printf("  --dry-run         convert into a temporary copy of the Vorna databases in\n"
         "                    TMPDIR and remove it: the same output and exit code, and\n"
         "                    the databases keep every byte; needs only read permission\n");
  if (&t == &kKalm) {
    printf("  --skip-cataloged  a disk Vorna has already is reported (\"NAME is already\n"
           "                    cataloged\") and skipped with everything on it, instead\n"
           "                    of ending the run with 12\n");
  }
  printf("  --help, -h        this text;  --version  the version\n");
  printf("%s", t.exit_line);
  printf("A summary of what was added goes to standard error. See %s(1).\n", t.name);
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

CatOptions cat_options;

namespace {

// Where the catalog names start in argv and how many there are; -1 while
// cat_start has not run.
int first_name = -1;
int name_count = 0;

bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

[[noreturn]] void usage_error(CatProgram program, const ProgramText& t, const char* what,
                              const char* arg) {
  if (program == CAT_DURMCONV) {
    printf("Syntax DURMCONV catalog\n");
    printf("Catalog is the Durmond catalog name (default DURMOND)\n");
  }
  cat_diagnose("%s \"%s\"; options come before the catalog name, a name that starts with "
               "'-' after \"--\" (see %s --help)", what, arg, t.name);
  cat_exit(CAT_EXIT_USAGE);
}

}  // namespace

void cat_start(CatProgram program, int argc, char** argv) {
  cat_program = program;
  cat_argc = argc;
  cat_argv = argv;
  cat_summary_clock_start();
  // A write past the file size limit must fail (EFBIG) and be undone, not
  // kill the run half-way.
  signal(SIGXFSZ, SIG_IGN);
  const ProgramText& t = text_of(program);
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (!is_option(arg)) break;
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      print_usage(t);
      fflush(stdout);
      exit(0);
    }
    if (strcmp(arg, "--version") == 0) {
      printf("%s (Vorna catalog converters) %s\n", t.name, CAT_VERSION);
      fflush(stdout);
      exit(0);
    }
    if (strcmp(arg, "--dry-run") == 0) {
      cat_options.dry_run = true;
    } else if (strcmp(arg, "--skip-cataloged") == 0 && program == CAT_KALMCONV) {
      cat_options.skip_cataloged = true;
    } else {
      usage_error(program, t, "unknown option", arg);
    }
  }
  first_name = i;
  name_count = argc - i;
  // An option after the name would be taken for a second name: a user who
  // wrote "kalmconv OLD --dry-run" must not get a real run.
  for (int j = i + 1; j < argc; ++j) {
    if (is_option(argv[j])) usage_error(program, t, "an option after the catalog name:", argv[j]);
  }
  // kalmconv and telvconv use their first name and nothing else; the run
  // goes on as before, but the user learns what was not used.
  if (program != CAT_DURMCONV && name_count > 1) {
    fprintf(stderr, "%s: only the first argument, the catalog name, is used; ignored:",
            t.name);
    for (int j = i + 1; j < argc; ++j) fprintf(stderr, " \"%s\"", argv[j]);
    fprintf(stderr, "\n");
    fflush(stderr);
  }
}

const char* cat_catalog_argument() {
  if (cat_argv == nullptr) return nullptr;
  if (first_name < 0) return cat_argc >= 2 ? cat_argv[1] : nullptr;
  return name_count > 0 ? cat_argv[first_name] : nullptr;
}

int cat_catalog_names() {
  if (first_name < 0) return cat_argc > 0 ? cat_argc - 1 : 0;
  return name_count;
}

const char* cat_last_component(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

bool cat_catalog_hint(int16_t code, char* out, size_t size) {
  const char* arg = cat_catalog_argument();
  if (arg == nullptr) return false;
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
