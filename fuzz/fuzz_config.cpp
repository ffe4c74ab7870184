// The configuration reader on arbitrary vorna.cfg bytes, followed by the rest
// of a converter run: the databases the configuration names are opened and a
// small foreign catalog is converted into them. The input's length picks the
// converter (length modulo 3: Kalmetrix, Durmond, Telvanto), so that each one
// opens the databases it needs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog/catalog.h"
#include "fuzz/harness.h"
#include "tools/writers/foreign_writers.h"

namespace {

std::vector<uint8_t> kalmetrix, durmond_summary, durmond_list, telvanto;

void make_catalogs() {
  KalmetrixCatalog k;
  k.directories = {"\\", "\\UTIL"};
  k.categories = {"One"};
  k.entries = {kalmetrix_disk("K1", 0, 1, 0), kalmetrix_file("A", "ZIP", 1, 1, 0),
               kalmetrix_member("M", "TXT", 1, 0)};
  kalmetrix = kalmetrix_encode(k);

  DurmondCatalog d;
  DurmondDisk disk;
  disk.volume = "D1";
  d.disks = {disk};
  DurmondFile file;
  file.volume = "D1";
  file.name_field = durmond_name("F", "TXT");
  file.description = "Text";
  d.files = {file};
  durmond_summary = durmond_encode_summary(d);
  durmond_list = durmond_encode_list(d);

  TelvantoCatalog t;
  TelvantoDisk tdisk;
  tdisk.volume = "T1         ";
  tdisk.files = {{"README.DOC  ", true, "Read me", -1, -1}};
  t.disks = {tdisk};
  telvanto = telvanto_encode(t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_init();
  make_catalogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  fuzz_restore_catalog();
  fuzz_write("vorna.cfg", data, size);
  const int16_t program = static_cast<int16_t>(CAT_KALMCONV + size % 3);
  if (program == CAT_KALMCONV) {
    fuzz_write("OLD.db", kalmetrix.data(), kalmetrix.size());
    fuzz_write("OLD1.db", nullptr, 0);
  } else if (program == CAT_DURMCONV) {
    fuzz_write("OLD.sum", durmond_summary.data(), durmond_summary.size());
    fuzz_write("OLD.dta", durmond_list.data(), durmond_list.size());
  } else {
    fuzz_write("OLD.QX7", telvanto.data(), telvanto.size());
  }
  fuzz_convert(program);
  return 0;
}
