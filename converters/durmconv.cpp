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
  // Options come before the name and do not count as arguments here.
  if (cat_catalog_names() != 1) {
    syntax();
    cat_diagnose("expected exactly one catalog name, the Durmond catalog name; got %d",
                 cat_catalog_names());
    cat_exit(CAT_EXIT_USAGE);
  }
  const char* name = cat_catalog_argument();
  if (strchr(cat_last_component(name), '.') != nullptr) {
    syntax();
    printf("Do not include any extention with the catalog\n");
    cat_diagnose("the catalog name \"%s\" must not have an extension", name);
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
