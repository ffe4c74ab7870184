// The main sequence of the three converters as one function, for tests and
// fuzz targets that run a whole conversion inside their own process (each
// program's main does exactly this): configuration, engine set-up, the
// databases, the reader, cat_exit. Never returns.
#ifndef VORNA_TESTS_SUPPORT_CONVERTER_MAIN_H_
#define VORNA_TESTS_SUPPORT_CONVERTER_MAIN_H_

#include "catalog/catalog.h"

// `argv` is the converter's argument vector (program name, catalog name,
// null); the run looks for vorna.cfg in the working directory.
[[noreturn]] inline void run_converter_main(CatProgram program, char** argv) {
  cat_program = program;
  cat_argc = 2;
  cat_argv = argv;
  cat_read_config();
  db_setup(1, 2048);
  if (program == CAT_KALMCONV) {
    cat_open_catalog();
    bt_add_buffers(20);
    cat_convert_kalmetrix();
  } else {
    cat_open_description();
    bt_add_buffers(20);
    cat_open_catalog();
    if (program == CAT_DURMCONV) {
      cat_convert_durmond();
    } else {
      cat_convert_telvanto();
    }
  }
  cat_exit(0);
}

#endif  // VORNA_TESTS_SUPPORT_CONVERTER_MAIN_H_
