// telvconv: adds the disks, files and descriptions of a Telvanto catalog to
// the Vorna catalog. Usage: telvconv CATALOG (without ".QX7").
#include "catalog/catalog.h"

int main(int argc, char** argv) {
  cat_start(CAT_TELVCONV, argc, argv);
  cat_read_config();
  db_setup(1, 2048);
  cat_open_description();
  bt_add_buffers(20);
  cat_open_catalog();
  cat_convert_telvanto();
  cat_exit(0);
}
