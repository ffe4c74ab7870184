// vornadb repair's engine on arbitrary .DB and .IDX bytes (the input holds
// both, see fuzz_split): the index file rebuilt from the data file, with the
// definitions read from the old index file's catalog (or, when it cannot be
// read, from one --index option). A repair that reports success must leave a
// database the checker finds sound. Built where the repair exists
// (tools/repair).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "fuzz/harness.h"
#include "tools/repair/repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  fuzz_write_database(data, size);
  RepairRequest request;
  request.dos = "T:\\F";
  request.index_options = {"byname:NAME"};
  std::vector<std::string> lines;
  std::string error;
  const RepairResult r = repair_database(request, &lines, &error);
  if (r == RepairResult::kRepaired) {
    char path[] = "T:\\F";
    Database* db = db_open(path);
    // The repaired database opens with its indexes and is sound.
    if (db == nullptr || db_error != DB_OK || db_check(db, nullptr, nullptr) != 0) std::abort();
  }
  return 0;
}
