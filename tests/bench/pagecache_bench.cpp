// Page cache hot paths: a fix served from the cache, and a fix that evicts
// a page and reads another from the file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "platform/le.h"
#include "tests/support/temp_drive.h"

namespace {

constexpr int16_t kPageSize = 2048;
constexpr int32_t kPages = 64;

struct CacheSetup {
  explicit CacheSetup(int16_t buffers) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kPages) * kPageSize, 0x5A);
    le_put_i16(bytes.data(), kPageSize);
    drive.write("B.IDX", bytes);
    pool = pc_create_pool(kPageSize, buffers);
    file = pool != nullptr ? pc_open_file(drive.dos("B.IDX").c_str(), pool) : nullptr;
  }
  ~CacheSetup() {
    if (file != nullptr) pc_close_file(file);
    if (pool != nullptr) pc_destroy_pool(pool);
  }
  TempDrive drive{'T'};
  PagePool* pool = nullptr;
  CacheFile* file = nullptr;
};

// Pages 1..resident cycled through a pool that holds them all.
void BM_FixCachedPage(benchmark::State& state) {
  const int32_t resident = static_cast<int32_t>(state.range(0));
  CacheSetup s(static_cast<int16_t>(resident));
  if (s.file == nullptr) {
    state.SkipWithError("setup failed");
    return;
  }
  int32_t block = 0;
  for (auto _ : state) {
    block = block % resident + 1;
    uint8_t* p = pc_fix(s.file, block).data;
    benchmark::DoNotOptimize(p);
    pc_release(s.file, p, PC_UNCHANGED);
  }
}
BENCHMARK(BM_FixCachedPage)->Arg(4)->Arg(24);

// More pages than buffers: every fix evicts the LRU page and reads one.
void BM_FixMissingPage(benchmark::State& state) {
  CacheSetup s(4);
  if (s.file == nullptr) {
    state.SkipWithError("setup failed");
    return;
  }
  int32_t block = 0;
  for (auto _ : state) {
    block = block % (kPages - 1) + 1;
    uint8_t* p = pc_fix(s.file, block).data;
    benchmark::DoNotOptimize(p);
    pc_release(s.file, p, PC_UNCHANGED);
  }
}
BENCHMARK(BM_FixMissingPage);

}  // namespace
