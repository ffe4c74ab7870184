// The Telvanto reader on arbitrary catalog bytes, converting into an empty
// Vorna catalog. The input is the catalog file.
#include <cstddef>
#include <cstdint>

#include "catalog/catalog.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  fuzz_restore_catalog();
  fuzz_write("OLD.QX7", data, size);
  fuzz_convert(CAT_TELVCONV);
  return 0;
}
