// The Kalmetrix reader on arbitrary catalog bytes, converting into an empty
// Vorna catalog. The input is the catalog file; its companion file, which
// must exist but is not read, is empty.
#include <cstddef>
#include <cstdint>

#include "catalog/catalog.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  fuzz_restore_catalog();
  fuzz_write("OLD.db", data, size);
  fuzz_write("OLD1.db", nullptr, 0);
  fuzz_convert(CAT_KALMCONV);
  return 0;
}
