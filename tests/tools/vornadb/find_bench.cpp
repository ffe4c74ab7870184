// The name search on a catalog of 500,000 files (10,000 Kalmetrix disks of
// 50 files), converted once by kalmconv: a pattern with a literal prefix,
// answered through the name index, side by side with the same pattern led
// by a wildcard, which reads the whole index. Each iteration opens the
// catalog, searches the files and closes it, as one vornadb find does.
//
//   build/tests/find_bench [--benchmark_filter=Prefix]
//   VORNA_FIND_BENCH_DISKS=1000 build/tests/find_bench   (a smaller catalog)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/db/engine.h"
#include "tools/mkcatalog/sample.h"
#include "tools/vornadb/catalog_access.h"
#include "tools/vornadb/name_search.h"
#include "tools/writers/vorna_schema.h"

namespace {

// The converted catalog, made at the first use and removed at exit.
class Catalog {
 public:
  static const std::string& dir() {
    static Catalog catalog;
    return catalog.dir_;
  }

 private:
  Catalog() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorna-find-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    setenv("VORNA_DRIVE_V", dir_.c_str(), 1);
    SampleSize size;
    const char* disks = std::getenv("VORNA_FIND_BENCH_DISKS");
    size.disks = disks != nullptr ? std::atoi(disks) : 10000;
    size.files = 50;
    if (!sample_write(SampleFormat::kKalmetrix, dir_ + "/sample",
                      sample_generate(1, size, sample_default_prefix(SampleFormat::kKalmetrix))) ||
        vorna_engine_setup() != 1 || vorna_create_catalog("V:", "V:") != 1 ||
        db_close_all() != 1) {
      std::abort();
    }
    VornaConfig cfg;
    cfg.files_db_dir = ".";
    cfg.catalog_dir = ".";
    if (!vorna_write_config(dir_ + "/vorna.cfg", cfg) || convert() != 0) std::abort();
  }
  ~Catalog() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int convert() const {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(dir_.c_str()) != 0) _exit(127);
      dup2(null, 1);
      dup2(null, 2);
      execl(VORNA_KALMCONV, VORNA_KALMCONV, "sample", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string dir_;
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
