// Conversions of generated catalogs: each iteration converts one sample
// catalog into a fresh, empty Vorna catalog, running the converter as its
// own process the way a user does. Only the converter's run is timed.
//
//   build/tests/bench/conversion_bench [--benchmark_filter=Telvanto]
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
#include "tools/writers/vorna_schema.h"

namespace {

// Owns a temporary directory for one benchmark run and deletes it with its contents at the end.
// The environment variable set here is inherited by the converter process that convert() starts.
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp replaces the X's in place, so the path must sit in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorna-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    setenv("VORNA_DRIVE_V", dir.c_str(), 1);
  }
  ~Scratch() {
    // The error_code overload reports a failure through ec, so no filesystem_error leaves the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// An empty Vorna catalog in `dir` (drive V), replacing any earlier one.
bool fresh_catalog(const std::string& dir) {
  // Results of the removals are ignored because on the first iteration there is nothing to delete.
  for (const char* name : {"VRNDESC", "VRNCAT", "VRNDISK", "VRNMEMB"}) {
    std::remove((dir + "/" + name + ".DB").c_str());
    std::remove((dir + "/" + name + ".IDX").c_str());
  }
  if (vorna_engine_setup() != 1) return false;
  int16_t rc = vorna_create_catalog("V:", "V:");
  db_close_all();
  VornaConfig cfg;
  cfg.files_db_dir = ".";
  cfg.catalog_dir = ".";
  return rc == 1 && vorna_write_config(dir + "/vorna.cfg", cfg);
}

// Runs `program base` in `dir` with its output discarded; the exit status.
int convert(const char* program, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    // The change of directory happens in the child only; it lets the relative name "sample" find
    // the catalog that run() wrote.
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(program, program, "sample", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the stdio flush and exit handlers that the child
    // copied from the benchmark process.
    _exit(127);
  }
  int status = 0;
  // A converter killed by a signal also gives -1, so run() treats it as a failure.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void run(benchmark::State& state, SampleFormat format, const char* program) {
  Scratch scratch;
  SampleSize size;
  size.disks = static_cast<int32_t>(state.range(0));
  size.files = 20;
  size.archives = 2;
  size.members = 5;
  SampleCatalog catalog = sample_generate(42, size, sample_default_prefix(format));
  if (!sample_write(format, scratch.dir + "/sample", catalog)) {
    state.SkipWithError("cannot write the sample catalog");
    return;
  }
  int64_t records = 0;
  // A disk with two files, one of them holding 5 members, counts 1 + 2 + 5 = 8 records.
  for (const SampleDisk& d : catalog.disks) {
    records += 1;
    for (const SampleFile& f : d.files) records += 1 + static_cast<int64_t>(f.members.size());
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration needs an empty catalog: the Telvanto converter, for one, skips disks already
    // cataloged, so a second run would time the skipping.
    bool ready = fresh_catalog(scratch.dir);
    state.ResumeTiming();
    if (!ready) {
      state.SkipWithError("cannot create the Vorna catalog");
      break;
    }
    if (convert(program, scratch.dir) != 0) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  state.counters["disks"] = static_cast<double>(size.disks);
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_Kalmetrix(benchmark::State& state) { run(state, SampleFormat::kKalmetrix, VORNA_KALMCONV); }
void BM_Durmond(benchmark::State& state) { run(state, SampleFormat::kDurmond, VORNA_DURMCONV); }
void BM_Telvanto(benchmark::State& state) { run(state, SampleFormat::kTelvanto, VORNA_TELVCONV); }

// Arg is the disk count read by run(). Wall-clock time is used because the work happens in a child
// process, outside the benchmark thread's CPU time.
BENCHMARK(BM_Kalmetrix)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Durmond)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Telvanto)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
