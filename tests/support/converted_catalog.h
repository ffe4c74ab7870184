// Support for the benchmarks that read a large converted catalog: a sample
// catalog written by mkcatalog's generator and converted once by one of the
// converters into a fresh Vorna catalog in a temporary directory that is
// drive V, removed again when the benchmark ends.
//
//   const std::string& dir() {
//     static ConvertedCatalog catalog("vorna-find", SampleFormat::kKalmetrix, VORNA_KALMCONV,
//                                     "VORNA_FIND_BENCH_DISKS");
//     return catalog.dir();
//   }
#ifndef VORNA_TESTS_SUPPORT_CONVERTED_CATALOG_H_
#define VORNA_TESTS_SUPPORT_CONVERTED_CATALOG_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/db/engine.h"
#include "tests/support/child_process.h"
#include "tools/mkcatalog/sample.h"
#include "tools/writers/vorna_schema.h"

class ConvertedCatalog {
 public:
  // Makes the directory `name`-XXXXXX under the temporary directory, maps
  // drive V to it, creates an empty Vorna catalog there with its vorna.cfg,
  // writes the sample of `format` (seed 1, 50 files a disk, as many disks
  // as the environment variable `disks_variable` says, 10,000 without it)
  // as "sample" and runs `converter` on it. Aborts when any step fails.
  ConvertedCatalog(const char* name, SampleFormat format, const char* converter,
                   const char* disks_variable) {
    std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    setenv("VORNA_DRIVE_V", dir_.c_str(), 1);
    SampleSize size;
    const char* disks = std::getenv(disks_variable);
    size.disks = disks != nullptr ? std::atoi(disks) : 10000;
    size.files = 50;
    if (!sample_write(format, dir_ + "/sample",
                      sample_generate(1, size, sample_default_prefix(format))) ||
        vorna_engine_setup() != 1 || vorna_create_catalog("V:", "V:") != 1 ||
        db_close_all() != 1) {
      std::abort();
    }
    VornaConfig cfg;
    cfg.files_db_dir = ".";
    cfg.catalog_dir = ".";
    if (!vorna_write_config(dir_ + "/vorna.cfg", cfg) ||
        run_quietly(converter, {"sample"}, dir_) != 0) {
      std::abort();
    }
  }
  ~ConvertedCatalog() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ConvertedCatalog(const ConvertedCatalog&) = delete;
  ConvertedCatalog& operator=(const ConvertedCatalog&) = delete;

  // The host directory of the catalog (drive V).
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

#endif  // VORNA_TESTS_SUPPORT_CONVERTED_CATALOG_H_
