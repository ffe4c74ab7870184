// A repair against the conversion it mends, side by side in one run: the
// same generated Kalmetrix catalog (50 files, one archive of 3 members per
// disk) is converted into an empty Vorna catalog, and the converted catalog
// has its VRNCAT index file lost and rebuilt by `vornadb repair DIR`. Both
// run as their own processes, the way a user runs them; only those runs are
// timed. The figure that counts is the ratio of the two times at one size.
//
// Each also reports the peak resident set of one run (peak_rss_MiB).
//
//   build/tests/bench/repair_bench          (5,000 and 10,000 disks)
//   build/tests/bench/repair_bench --benchmark_filter=/10000
//                                 (only the 500k-file catalog of
//                                  `mkcatalog kalmetrix --disks 10000 --files 50`)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/mkcatalog/sample.h"

namespace {

namespace fs = std::filesystem;

// Runs `program args...` in `dir` with its output discarded; the exit status.
// *peak_kib receives the program's peak resident set (KiB) when not null,
// as /usr/bin/time measures it (0 without it): a child of this process
// would count the pages it shares with the benchmark before its exec.
int run_in(const std::string& dir, std::vector<std::string> argv, long* peak_kib = nullptr) {
  const std::string peak_file = dir + "/../peak_rss.txt";
  if (peak_kib != nullptr) {
    *peak_kib = 0;
    if (access("/usr/bin/time", X_OK) == 0) {
      argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_file});
    }
  }
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  if (peak_kib != nullptr) {
    if (FILE* f = std::fopen(peak_file.c_str(), "r")) {
      if (std::fscanf(f, "%ld", peak_kib) != 1) *peak_kib = 0;
      std::fclose(f);
    }
  }
  return WEXITSTATUS(status);
}

// A generated catalog, its conversion into `converted`, and a copy of the
// converted catalog's files to start each repair from.
struct Workload {
  std::string root;
  std::string converted;
  std::string error;

  explicit Workload(int32_t disks) {
    std::string pattern = (fs::temp_directory_path() / "vorna-repair-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    converted = root + "/converted";
    SampleSize size;
    size.disks = disks;
    size.files = 50;
    SampleCatalog catalog = sample_generate(1, size, sample_default_prefix(SampleFormat::kKalmetrix));
    if (!sample_write(SampleFormat::kKalmetrix, root + "/sample", catalog)) {
      error = "cannot write the sample catalog";
    } else if (!fresh_catalog(converted)) {
      error = "cannot create the Vorna catalog";
    } else if (run_in(converted, {VORNA_KALMCONV, root + "/sample"}) != 0) {
      error = "the conversion failed";
    } else {
      std::error_code ec;
      fs::copy(converted, root + "/pristine", ec);
      if (ec) error = "cannot copy the converted catalog";
    }
  }
  ~Workload() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  bool fresh_catalog(const std::string& dir) const {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return run_in(root, {VORNA_VORNADB, "create-catalog", dir}) == 0;
  }

  // The converted catalog as it was, without VRNCAT.IDX.
  bool lose_index() const {
    std::error_code ec;
    fs::remove_all(converted, ec);
    fs::copy(root + "/pristine", converted, ec);
    return !ec && fs::remove(converted + "/VRNCAT.IDX", ec);
  }
};

Workload& workload(int32_t disks) {
  static std::map<int32_t, std::unique_ptr<Workload>> made;
  std::unique_ptr<Workload>& w = made[disks];
  if (!w) w = std::make_unique<Workload>(disks);
  return *w;
}

void BM_Conversion(benchmark::State& state) {
  Workload& w = workload(static_cast<int32_t>(state.range(0)));
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const std::string target = w.root + "/target";
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = w.fresh_catalog(target);
    state.ResumeTiming();
    if (!ready || run_in(target, {VORNA_KALMCONV, w.root + "/sample"}, &peak) != 0) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_RepairLostIndex(benchmark::State& state) {
  Workload& w = workload(static_cast<int32_t>(state.range(0)));
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = w.lose_index();
    state.ResumeTiming();
    if (!ready || run_in(w.converted, {VORNA_VORNADB, "repair", "."}, &peak) != 0) {
      state.SkipWithError("the repair failed");
      break;
    }
  }
  // The peak resident set of one repair, to set beside the conversion's.
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_Conversion)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_RepairLostIndex)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

}  // namespace
