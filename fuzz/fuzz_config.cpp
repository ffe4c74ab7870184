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
#include "tests/support/small_catalogs.h"

namespace {

std::vector<uint8_t> kalmetrix, durmond_summary, durmond_list, telvanto;

void make_catalogs() {
  kalmetrix = kalmetrix_encode(small_kalmetrix("1"));
  const DurmondCatalog d = small_durmond("1");
  durmond_summary = durmond_encode_summary(d);
  durmond_list = durmond_encode_list(d);
  telvanto = telvanto_encode(small_telvanto("1"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (kalmetrix.empty()) make_catalogs();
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
