// durmconv: adds the disks, files, archive members and descriptions of a
// Durmond catalog to the Vorna catalog. Usage: durmconv CATALOG, the name of
// the ".sum" and ".dta" pair without extension.
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"

namespace {

void syntax() {
  printf("Syntax DURMCONV catalog\n");
  printf("Catalog is the Durmond catalog name (default DURMOND)\n");
}

}  // namespace

int main(int argc, char** argv) {
  cat_start(CAT_DURMCONV, argc, argv);
  if (argc != 2) {
    syntax();
    cat_diagnose("expected exactly one argument, the Durmond catalog name; got %d", argc - 1);
    cat_exit(6);
  }
  if (strchr(cat_last_component(argv[1]), '.') != nullptr) {
    syntax();
    printf("Do not include any extention with the catalog\n");
    cat_diagnose("the catalog name \"%s\" must not have an extension", argv[1]);
    cat_exit(7);
  }
  cat_read_config();
  db_setup(1, 2048);
  cat_open_description();
  bt_add_buffers(20);
  cat_open_catalog();
  cat_convert_durmond();
  cat_exit(0);
}
