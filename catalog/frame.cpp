// Program identity, the run's diagnostic line and the single exit routine.
//
// Every end of a converter run goes through cat_exit: it closes the engine
// (which writes every changed index page back), prints the "Exit %d" line
// the program owes its caller, and - for a run that failed - one line on
// standard error that says in the user's terms what went wrong. Standard
// output carries only the lines the conversion itself prints.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "catalog/progress.h"
#include "catalog/catalog.h"
#include "catalog/explain.h"
#include "platform/dosfs.h"

CatProgram cat_program = CAT_KALMCONV;
int cat_argc = 0;
char** cat_argv = nullptr;

namespace {

// The diagnostic of the run; the last cat_diagnose wins. Empty: none yet.
char diagnostic[1024];

const char* program_name() {
  switch (cat_program) {
    case CAT_DURMCONV:
      return "durmconv";
    case CAT_TELVCONV:
      return "telvconv";
    case CAT_KALMCONV:
    default:
      return "kalmconv";
  }
}

}  // namespace

void cat_diagnose(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(diagnostic, sizeof diagnostic, format, args);
  va_end(args);
  // The diagnostic is one line: a line break inside a file name or a foreign
  // text must not split it.
  for (char* p = diagnostic; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r') *p = ' ';
  }
}

void cat_exit(int16_t code) {
  cat_progress_end();
  const int16_t closed = db_close_all();
  const bool silent = cat_program == CAT_DURMCONV && (code == 0 || code == 33);
  if (!silent) printf("Exit %d\n", code);
  fflush(stdout);
  // 33 has printed its own explanation on standard output already.
  if (code != 0 && code != 33) {
    char hint[PLAT_MAX_HOST_PATH + 64];
    if (diagnostic[0] != '\0' && cat_catalog_hint(code, hint, sizeof hint)) {
      fprintf(stderr, "%s: %s; %s\n", program_name(), diagnostic, hint);
    } else if (diagnostic[0] != '\0') {
      fprintf(stderr, "%s: %s\n", program_name(), diagnostic);
    } else {
      fprintf(stderr, "%s: the run ended with code %d\n", program_name(), code);
    }
  } else if (code == 0 && closed != 1) {
    // The records were handed to the engine, but writing the index files
    // back failed: the user must know that the catalog may be incomplete.
    char words[512];
    cat_engine_error_words(db_error, words, sizeof words);
    fprintf(stderr, "%s: closing the Vorna databases failed (%s); "
            "the catalog may be incomplete\n", program_name(), words);
  }
  fflush(stderr);
  exit(code);
}
