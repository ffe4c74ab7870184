// The Durmond reader on arbitrary catalog bytes, converting into an empty
// Vorna catalog. The input holds both files (see fuzz_split): the summary
// file first, the file list second.
#include <cstddef>
#include <cstdint>

#include "catalog/catalog.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  fuzz_restore_catalog();
  const FuzzParts parts = fuzz_split(data, size);
  fuzz_write("OLD.sum", parts.first, parts.first_size);
  fuzz_write("OLD.dta", parts.second, parts.second_size);
  fuzz_convert(CAT_DURMCONV);
  return 0;
}
