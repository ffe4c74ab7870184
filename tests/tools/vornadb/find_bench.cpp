// The name search on a catalog of 500,000 files (10,000 Kalmetrix disks of
// 50 files), converted once by kalmconv: a pattern with a literal prefix,
// answered through the name index, side by side with the same pattern led
// by a wildcard, which reads the whole index. Each iteration opens the
// catalog, searches the files and closes it, as one vornadb find does.
//
//   build/tests/find_bench [--benchmark_filter=Prefix]
//   VORNA_FIND_BENCH_DISKS=1000 build/tests/find_bench   (a smaller catalog)
#include <benchmark/benchmark.h>

#include <string>

#include "engine/db/engine.h"
#include "tests/support/converted_catalog.h"
#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/name_search.h"

namespace {

// The converted catalog, made at the first use and removed at exit.
struct Catalog {
  static const std::string& dir() {
    static ConvertedCatalog catalog("vorna-find", SampleFormat::kKalmetrix, VORNA_KALMCONV,
                                    "VORNA_FIND_BENCH_DISKS");
    return catalog.dir();
  }
};

void search(benchmark::State& state, const char* pattern) {
  const std::string dir = Catalog::dir();
  SearchCounts counts;
  int64_t rows = 0;
  for (auto _ : state) {
    VornaCatalog cat;
    NameSource source;
    std::string error;
    counts = SearchCounts{};
    rows = 0;
    if (!open_vorna_catalog(dir, &cat, &error) ||
        !name_source(cat.catalog, "catalog", "vrncatfn", 0, 2, &source, &error) ||
        !search_names(
            source, {pattern},
            [&](char**) {
              ++rows;
              return true;
            },
            &counts, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    db_close_all();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["entries_read"] = static_cast<double>(counts.entries);
}

// A name on a few disks, a name on many, a name on none; each against the
// same name led by a wildcard.
void BM_Prefix_RecipeExe(benchmark::State& s) { search(s, "RECIPE.EXE"); }
void BM_WholeIndex_RecipeExe(benchmark::State& s) { search(s, "*RECIPE.EXE"); }
void BM_Prefix_Photo(benchmark::State& s) { search(s, "PHOTO*"); }
void BM_WholeIndex_Photo(benchmark::State& s) { search(s, "*PHOTO*"); }
void BM_Prefix_None(benchmark::State& s) { search(s, "ZZZ*"); }
void BM_WholeIndex_None(benchmark::State& s) { search(s, "*ZZZ*"); }

BENCHMARK(BM_Prefix_RecipeExe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeIndex_RecipeExe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prefix_Photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeIndex_Photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prefix_None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeIndex_None)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
