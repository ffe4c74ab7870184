// vornadb serve's pages on a catalog of 500,000 files (10,000 Durmond disks
// of 50 files, an archive of 3 members each, half the files described),
// converted once by durmconv, each answered as the server answers a request (open the
// catalog, build the page, close it), side by side with the vornadb
// command that gives the same data on the command line, run as a process
// with its output thrown away.
//
//   build/tests/serve_bench [--benchmark_filter=Page]
//   VORNA_SERVE_BENCH_DISKS=1000 build/tests/serve_bench   (a smaller catalog)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/converted_catalog.h"
#include "tools/vornadb/serve/router.h"
#include "tools/vornadb/serve/stats_scan.h"

namespace {

// The converted catalog, made at the first use and removed at exit.
struct Catalog {
  static const std::string& dir() {
    static ConvertedCatalog catalog("vorna-serve", SampleFormat::kDurmond, VORNA_DURMCONV,
                                    "VORNA_SERVE_BENCH_DISKS");
    return catalog.dir();
  }
};

// One page, answered as a request; `cold` forgets the kept statistics first.
void page(benchmark::State& state, const char* path, std::map<std::string, std::string> params,
          bool cold = false) {
  const ServeConfig config = serve_config(Catalog::dir(), "127.0.0.1", 8437);
  ServeRequest request;
  request.path = path;
  request.params = std::move(params);
  request.host = "127.0.0.1:8437";
  size_t bytes = 0;
  for (auto _ : state) {
    if (cold) forget_catalog_figures();
    ServeResponse r = serve_handle(config, request);
    if (r.status != 200) {
      state.SkipWithError(r.body.substr(0, 200).c_str());
      break;
    }
    bytes = r.body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The command that gives the same data, as a process.
void command(benchmark::State& state, std::vector<std::string> args) {
  const std::string dir = Catalog::dir();
  for (auto _ : state) {
    const int status = run_quietly(VORNA_VORNADB, args, dir);
    if (status != 0 && status != 1) {
      state.SkipWithError("the command failed");
      break;
    }
  }
}

void BM_Page_Disks(benchmark::State& s) { page(s, "/", {}); }
void BM_Page_DisksByBytes(benchmark::State& s) { page(s, "/", {{"sort", "bytes"}, {"order", "desc"}}); }
void BM_Page_ApiDisks(benchmark::State& s) { page(s, "/api/disks", {}); }
void BM_Command_ExportDisks(benchmark::State& s) {
  command(s, {"export", ".", "--table", "disks", "--format", "json", "--limit", "1000"});
}
void BM_Page_SearchRecipe(benchmark::State& s) { page(s, "/search", {{"q", "RECIPE.EXE"}}); }
void BM_Page_SearchPhoto(benchmark::State& s) { page(s, "/search", {{"q", "PHOTO*"}}); }
void BM_Command_FindPhoto(benchmark::State& s) {
  command(s, {"find", "PHOTO*", ".", "--limit", "300", "--format", "csv"});
}
void BM_Page_File(benchmark::State& s) { page(s, "/file", {{"name", "RECIPE.EXE"}}); }
void BM_Command_FindRecipe(benchmark::State& s) {
  command(s, {"find", "RECIPE.EXE", ".", "--limit", "300", "--format", "csv"});
}
// Disk 5000 (of 10,000; the middle disk of a smaller catalog).
uint32_t middle_disk() {
  const char* disks = std::getenv("VORNA_SERVE_BENCH_DISKS");
  return static_cast<uint32_t>((disks != nullptr ? std::atoi(disks) : 10000) / 2);
}
// Its volume name, as the disks page gives it.
std::string middle_volume() {
  const ServeConfig config = serve_config(Catalog::dir(), "127.0.0.1", 8437);
  ServeRequest request;
  request.path = "/api/disks";
  request.params = {{"offset", std::to_string(middle_disk() - 1)}, {"limit", "1"}};
  request.host = "127.0.0.1:8437";
  const std::string body = serve_handle(config, request).body;
  const size_t at = body.find("\"volume\": \"") + 11;
  return body.substr(at, body.find('"', at) - at);
}
void BM_Page_Tree(benchmark::State& s) {
  page(s, ("/disk/" + std::to_string(middle_disk())).c_str(), {});
}
void BM_Command_Tree(benchmark::State& s) { command(s, {"tree", middle_volume(), "."}); }
void BM_Page_Words(benchmark::State& s) { page(s, "/search", {{"q", "printer"}, {"by", "words"}}); }
void BM_Command_FindText(benchmark::State& s) {
  command(s, {"find", "--text", "printer", ".", "--limit", "100", "--format", "csv"});
}
void BM_Page_Dupes(benchmark::State& s) { page(s, "/dupes", {}); }
void BM_Command_Dupes(benchmark::State& s) { command(s, {"dupes", ".", "--format", "csv"}); }
void BM_Page_StatsKept(benchmark::State& s) { page(s, "/stats", {}); }
void BM_Page_StatsScan(benchmark::State& s) { page(s, "/stats", {}, true); }
void BM_Command_Stats(benchmark::State& s) { command(s, {"stats", "."}); }

#define PAGE_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
PAGE_BENCHMARK(BM_Page_Disks);
PAGE_BENCHMARK(BM_Page_DisksByBytes);
PAGE_BENCHMARK(BM_Page_ApiDisks);
PAGE_BENCHMARK(BM_Command_ExportDisks);
PAGE_BENCHMARK(BM_Page_SearchRecipe);
PAGE_BENCHMARK(BM_Page_SearchPhoto);
PAGE_BENCHMARK(BM_Command_FindPhoto);
PAGE_BENCHMARK(BM_Page_File);
PAGE_BENCHMARK(BM_Command_FindRecipe);
PAGE_BENCHMARK(BM_Page_Tree);
PAGE_BENCHMARK(BM_Command_Tree);
PAGE_BENCHMARK(BM_Page_Words);
PAGE_BENCHMARK(BM_Command_FindText);
PAGE_BENCHMARK(BM_Page_Dupes);
PAGE_BENCHMARK(BM_Command_Dupes);
PAGE_BENCHMARK(BM_Page_StatsKept);
PAGE_BENCHMARK(BM_Page_StatsScan);
PAGE_BENCHMARK(BM_Command_Stats);

}  // namespace
