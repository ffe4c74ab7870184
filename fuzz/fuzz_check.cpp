// The database checker (and through it the tree checker) on arbitrary .DB and
// .IDX bytes (the input holds both, see fuzz_split). The checker must end on
// any file, report through its sink and change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/db/engine.h"
#include "fuzz/harness.h"

namespace {

size_t reported = 0;

void sink(void*, const char* message) { reported += std::strlen(message); }

// Aborts (a finding) when the file no longer holds `bytes`.
void expect_unchanged(const char* name, const uint8_t* bytes, size_t size) {
  std::ifstream in(name, std::ios::binary);
  const std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (now.size() != size || (size > 0 && std::memcmp(now.data(), bytes, size) != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  Database* db = fuzz_open_database(data, size);
  if (db != nullptr) db_check(db, sink, nullptr);
  // Pages the checker changed would have reached the file when the cache
  // evicted them.
  const FuzzParts parts = fuzz_split(data, size);
  expect_unchanged("F.DB", parts.first, parts.first_size);
  expect_unchanged("F.IDX", parts.second, parts.second_size);
  db_close_all();
  return 0;
}
