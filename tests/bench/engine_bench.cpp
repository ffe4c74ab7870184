// The index layer beside std::multimap: bt_insert and bt_find of 1,000,000
// keys, random or ascending, at page sizes 512 and 2048, with the whole tree
// in the page cache; std::multimap does the same with the same keys.
//
//   build/tests/bench/engine_bench                      Google Benchmark run
//   build/tests/bench/engine_bench --ops WHAT N         one plain run of N
//        operations, for counting instructions (tests/bench/instructions.sh);
//        WHAT is btree-insert|btree-find|map-insert|map-find, followed by
//        random|ascending and the page size (btree only)
//
// Keys are 10-digit decimal texts, each with its index as the record
// address, inserted with the duplicates flag 1 as the converters' name
// indexes are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "tests/support/temp_drive.h"

namespace {

constexpr int32_t kKeys = 1000000;
constexpr int16_t kKeyLength = 10;

using Key = std::array<uint8_t, kKeyLength>;

std::vector<Key> make_keys(int32_t n, bool random) {
  std::vector<uint32_t> numbers(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) numbers[static_cast<size_t>(i)] = static_cast<uint32_t>(i) * 7u;
  if (random) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(42));
  std::vector<Key> keys(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%010u", numbers[i]);
    std::memcpy(keys[i].data(), text, kKeyLength);
  }
  return keys;
}

// A fresh index file on a scratch drive, opened with a pool that holds the
// whole tree (a page size of 512 needs about 30 MiB for 1M keys).
struct Tree {
  explicit Tree(int16_t page_size) {
    if (bt_setup(4, page_size) != 1) return;
    pc_set_budget(bt_pool, 256 * 1024 * 1024);
    bt_add_buffers(20);
    const std::string name = drive.dos("B.IDX");
    if (bt_create_file(name.c_str(), page_size) != 1) return;
    handle = bt_open(name.c_str(), nullptr);
  }
  ~Tree() {
    if (handle != nullptr) bt_close(handle);
    bt_shutdown();
  }
  TempDrive drive{'B'};
  BTreeHandle* handle = nullptr;
};

// The operations themselves, kept out of line so that a profile or an
// instruction count names them.
__attribute__((noinline)) bool btree_insert_all(BTreeHandle* h, const std::vector<Key>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (bt_insert(h, keys[i].data(), kKeyLength, static_cast<int32_t>(i), 1) != 1) return false;
  }
  return true;
}

__attribute__((noinline)) bool btree_find_all(BTreeHandle* h, const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    int32_t address = 0;
    if (bt_find(h, k.data(), kKeyLength, &address) != 2) return false;
  }
  return true;
}

using Map = std::multimap<std::string, int32_t>;

__attribute__((noinline)) void map_insert_all(Map& map, const std::vector<Key>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    map.emplace(std::string(reinterpret_cast<const char*>(keys[i].data()), kKeyLength),
                static_cast<int32_t>(i));
  }
}

__attribute__((noinline)) bool map_find_all(const Map& map, const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    auto it = map.lower_bound(std::string(reinterpret_cast<const char*>(k.data()), kKeyLength));
    if (it == map.end()) return false;
    benchmark::DoNotOptimize(it->second);
  }
  return true;
}

// range(0): page size; range(1): 1 random, 0 ascending.
void BM_BtreeInsert(benchmark::State& state) {
  const std::vector<Key> keys = make_keys(kKeys, state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Tree tree(static_cast<int16_t>(state.range(0)));
      if (tree.handle == nullptr) {
        state.SkipWithError("cannot make the index file");
        break;
      }
      state.ResumeTiming();
      if (!btree_insert_all(tree.handle, keys)) state.SkipWithError("bt_insert failed");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_BtreeFind(benchmark::State& state) {
  const std::vector<Key> keys = make_keys(kKeys, state.range(1) != 0);
  Tree tree(static_cast<int16_t>(state.range(0)));
  if (tree.handle == nullptr || !btree_insert_all(tree.handle, keys)) {
    state.SkipWithError("cannot build the tree");
    return;
  }
  for (auto _ : state) {
    if (!btree_find_all(tree.handle, keys)) state.SkipWithError("bt_find failed");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MultimapInsert(benchmark::State& state) {
  const std::vector<Key> keys = make_keys(kKeys, state.range(0) != 0);
  for (auto _ : state) {
    Map map;
    map_insert_all(map, keys);
    state.PauseTiming();
    map.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MultimapFind(benchmark::State& state) {
  const std::vector<Key> keys = make_keys(kKeys, state.range(0) != 0);
  Map map;
  map_insert_all(map, keys);
  for (auto _ : state) {
    if (!map_find_all(map, keys)) state.SkipWithError("not found");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_BtreeInsert)
    ->ArgsProduct({{512, 2048}, {1, 0}})
    ->ArgNames({"page", "random"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BtreeFind)
    ->ArgsProduct({{512, 2048}, {1, 0}})
    ->ArgNames({"page", "random"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_MultimapInsert)->Arg(1)->Arg(0)->ArgName("random")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapFind)->Arg(1)->Arg(0)->ArgName("random")->Unit(benchmark::kMillisecond)->Iterations(3);

// --ops WHAT ORDER [PAGE] N: builds what the operation needs, then runs it
// once over N keys. The building is counted too, so instructions.sh measures
// the inserts of a find run and subtracts them.
int run_ops(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string what = argv[2];
  const bool random = std::strcmp(argv[3], "random") == 0;
  const bool btree = what.rfind("btree", 0) == 0;
  const int16_t page = btree ? static_cast<int16_t>(std::atoi(argv[4])) : 0;
  const int32_t n = std::atoi(argv[btree ? 5 : 4]);
  if (n <= 0 || (btree && argc < 6)) return 2;
  const std::vector<Key> keys = make_keys(n, random);
  if (btree) {
    Tree tree(page);
    if (tree.handle == nullptr || !btree_insert_all(tree.handle, keys)) return 1;
    if (what == "btree-find" && !btree_find_all(tree.handle, keys)) return 1;
    return 0;
  }
  Map map;
  map_insert_all(map, keys);
  if (what == "map-find" && !map_find_all(map, keys)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--ops") == 0) return run_ops(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
