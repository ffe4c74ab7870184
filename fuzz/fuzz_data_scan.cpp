// vornadb's read of a data file in file order on arbitrary bytes: it must end
// on any file, never read past it, and hand out only fields that lie in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "tools/vornadb/data_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  if (!fuzz_write("F.DB", data, size)) return 0;
  // The field counts of the four Vorna databases, and one the header may
  // not announce.
  for (int16_t count : {4, 6, 8, 1}) {
    std::string error;
    size_t bytes = 0;
    const bool ok = scan_data_records(
        "F.DB", count,
        [&](char** fields) {
          for (int16_t i = 0; i < count; ++i) {
            if (fields[i] != nullptr) bytes += std::strlen(fields[i]) + 1;
          }
          if (fields[count] != nullptr) std::abort();
          return true;
        },
        &error);
    // Every field came out of the file.
    if (bytes > size || (!ok && error.empty())) std::abort();
  }
  return 0;
}
