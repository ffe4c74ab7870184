// The cache budget changes where pages wait in memory, never what lands in
// the files: the same sample catalogs, converted with the smallest pool (the
// converters' 24 buffers, VORNA_CACHE_BYTES=0), with a pool that still has to
// evict, and with the default budget, give the same bytes in every .DB and
// .IDX file, the same output lines and exit codes, and the same check and
// export results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

constexpr const char* kFiles[] = {"VRNDESC.DB", "VRNDESC.IDX", "VRNCAT.DB",  "VRNCAT.IDX",
                                  "VRNDISK.DB", "VRNDISK.IDX", "VRNMEMB.DB", "VRNMEMB.IDX"};

struct Outcome {
  std::map<std::string, std::string> files;  // database file -> bytes
  std::vector<std::string> runs;             // every program's output and status
};

// Sets VORNA_CACHE_BYTES for the children started while it lives (unset for
// a null value) and restores what was there.
class BudgetSetting {
 public:
  explicit BudgetSetting(const char* value) {
    const char* old = std::getenv(kName);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  ~BudgetSetting() {
    if (had_) {
      setenv(kName, old_.c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "VORNA_CACHE_BYTES";
  bool had_ = false;
  std::string old_;
};

// A fresh catalog in its own directory, the three samples converted into it
// in turn, a second kalmconv run that adds nothing, then check and export.
Outcome convert_all(const char* budget) {
  BudgetSetting setting(budget);
  TempDrive drive('T');
  const std::string dir = drive.root();
  Outcome o;
  auto note = [&](const std::string& what, const tools::Run& r) {
    o.runs.push_back(what + " -> " + std::to_string(r.status) + "\n" + r.out);
  };
  // Its output names the scratch directory, so only its status is kept.
  o.runs.push_back("create -> " +
                   std::to_string(tools::run_program(VORNA_VORNADB, {"create-catalog", dir}, dir,
                                                     dir).status));
  const std::vector<std::vector<std::string>> samples = {
      {"kalmetrix", "oldkalm", "--seed", "11", "--disks", "120", "--files", "25"},
      {"durmond", "olddurm", "--seed", "12", "--disks", "80", "--files", "30"},
      {"telvanto", "oldtelv", "--seed", "13", "--disks", "100", "--files", "20"},
  };
  for (const std::vector<std::string>& s : samples) {
    note("mkcatalog " + s[0], tools::run_program(VORNA_MKCATALOG, s, dir, dir));
  }
  note("kalmconv", tools::run_program(VORNA_KALMCONV, {"oldkalm"}, dir, dir));
  note("durmconv", tools::run_program(VORNA_DURMCONV, {"olddurm"}, dir, dir));
  note("telvconv", tools::run_program(VORNA_TELVCONV, {"oldtelv"}, dir, dir));
  note("kalmconv again", tools::run_program(VORNA_KALMCONV, {"oldkalm"}, dir, dir));
  note("check", tools::run_program(VORNA_VORNADB, {"check", "."}, dir, dir));
  note("export", tools::run_program(VORNA_VORNADB, {"export", ".", "--format", "csv"}, dir, dir));
  for (const char* name : kFiles) o.files[name] = slurp(dir + "/" + name);
  return o;
}

TEST(CacheBudget, ThePoolSizeChangesNoByteOfTheFilesAndNoOutput) {
  const Outcome smallest = convert_all("0");
  // The smallest pool must have had to evict, or the comparison shows nothing.
  ASSERT_GT(smallest.files.at("VRNCAT.IDX").size(), 24u * 2048u * 4u);
  // Everything succeeds, except the second kalmconv run, which finds its
  // first disk cataloged already (exit code 12).
  ASSERT_EQ(smallest.runs.size(), 10u);
  for (size_t i = 0; i < smallest.runs.size(); ++i) {
    const char* status = i == 0 ? "create -> 0" : i == 7 ? " -> 12\n" : " -> 0\n";
    EXPECT_NE(smallest.runs[i].find(status), std::string::npos) << smallest.runs[i].substr(0, 300);
  }
  struct Case {
    const char* name;
    const char* budget;
  };
  const Case cases[] = {
      {"a pool that still evicts", "96K"},
      {"the default budget", nullptr},
      {"a budget larger than the files", "64M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome other = convert_all(c.budget);
    for (const char* name : kFiles) {
      EXPECT_TRUE(other.files.at(name) == smallest.files.at(name)) << name << " differs";
    }
    EXPECT_EQ(other.runs, smallest.runs);
  }
}

}  // namespace
