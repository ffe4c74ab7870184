// kalmconv: adds the disks, files and archive members of a Kalmetrix
// catalog to the Vorna catalog. Usage: kalmconv CATALOG (without ".db").
#include "catalog/catalog.h"

int main(int argc, char** argv) {
  cat_start(CAT_KALMCONV, argc, argv);
  cat_read_config();
  db_setup(1, 2048);
  cat_open_catalog();
  bt_add_buffers(20);
  cat_convert_kalmetrix();
  cat_exit(0);
}
