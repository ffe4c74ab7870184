// db_open and a full walk of every view on arbitrary .DB and .IDX bytes (the
// input holds both, see fuzz_split; the seeds are real Vorna databases), then
// the reads a converter makes - the last record of each view, a find by the
// key of a record read - and one insertion, which every index of the damaged
// file receives.
#include <cstddef>
#include <cstdint>

#include "engine/db/engine.h"
#include "fuzz/harness.h"
#include "tests/support/db_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  Database* db = fuzz_open_database(data, size);
  if (db != nullptr) exercise_database(db);
  db_close_all();
  return 0;
}
