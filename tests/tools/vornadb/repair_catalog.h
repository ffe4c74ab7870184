// A converted catalog for the repair tests: samples of all three foreign
// formats converted into one Vorna catalog, then every third record of each
// database removed so that every data file holds free blocks. Snapshots of
// the catalog's files and the export of the whole catalog are kept.
#ifndef VORNA_TESTS_TOOLS_VORNADB_REPAIR_CATALOG_H_
#define VORNA_TESTS_TOOLS_VORNADB_REPAIR_CATALOG_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/tools_fixture.h"

namespace tools {

using Files = std::map<std::string, std::vector<uint8_t>>;

// The names of the catalog's databases and of everything a repair may leave
// beside them.
inline const std::vector<std::string>& repair_bases() {
  static const std::vector<std::string> bases = {"VRNDESC", "VRNCAT", "VRNDISK", "VRNMEMB"};
  return bases;
}

class RepairCatalogTest : public VornadbTest {
 protected:
  void MakeCatalog(int disks) {
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    struct Sample {
      const char* format;
      const char* base;
      const char* converter;
    } samples[] = {{"kalmetrix", "kal", VORNA_KALMCONV},
                   {"durmond", "dur", VORNA_DURMCONV},
                   {"telvanto", "tel", VORNA_TELVCONV}};
    int seed = 5;
    for (const Sample& s : samples) {
      tools::Run made = run_program(VORNA_MKCATALOG,
                             {s.format, s.base, "--seed", std::to_string(seed++), "--disks",
                              std::to_string(disks), "--files", "6"},
                             drive_.root(), drive_.root());
      ASSERT_EQ(made.status, 0) << made.err;
      tools::Run conv = run_program(s.converter, {s.base}, drive_.root(), drive_.root());
      ASSERT_EQ(conv.status, 0) << s.converter << "\n" << conv.out << conv.err;
    }
    ASSERT_EQ(db_setup(24, 2048), 1);
    for (const std::string& base : repair_bases()) {
      Database* db = open_database(drive_.dos(base));
      ASSERT_NE(db, nullptr) << base;
      char** names = db_index_names(db);
      ASSERT_TRUE(names != nullptr && names[0] != nullptr) << base;
      IndexView* view = db_index(db, names[0]);
      std::vector<RecordAddress> addresses;
      while (view != nullptr && db_next(db, view) == 1) {
        addresses.push_back(db_current_address(db, view));
      }
      for (size_t k = 0; k < addresses.size(); k += 3) ASSERT_EQ(db_delete_record(db, addresses[k]), 1);
    }
    ASSERT_EQ(db_close_all(), 1);
    ASSERT_EQ(vornadb({"check", "."}).status, 0);
    pristine_ = Snapshot();
    export_ = ExportAll();
  }

  // Every database file and every name a repair uses, as they are now
  // (absent names left out).
  Files Snapshot() {
    Files files;
    for (const std::string& base : repair_bases()) {
      const std::string six = base.substr(0, 6);
      for (const std::string& name : {base + ".DB", base + ".IDX", base + ".OLD", base + ".ODB",
                                      six + "$R.DB", six + "$R.IDX"}) {
        if (drive_.exists(name)) files[name] = drive_.read(name);
      }
    }
    if (drive_.exists("REPAIR$R.LST")) files["REPAIR$R.LST"] = drive_.read("REPAIR$R.LST");
    return files;
  }

  // The live files only (NAME.DB and NAME.IDX).
  static Files Live(const Files& all) {
    Files live;
    for (const auto& [name, bytes] : all) {
      if (name.find('$') == std::string::npos &&
          (name.size() > 3 && (name.substr(name.size() - 3) == ".DB" ||
                               name.substr(name.size() - 4) == ".IDX"))) {
        live[name] = bytes;
      }
    }
    return live;
  }

  void Restore(const Files& files) {
    for (const std::string& base : repair_bases()) {
      const std::string six = base.substr(0, 6);
      for (const std::string& name : {base + ".DB", base + ".IDX", base + ".OLD", base + ".ODB",
                                      six + "$R.DB", six + "$R.IDX"}) {
        std::remove(drive_.host(name).c_str());
      }
    }
    std::remove(drive_.host("REPAIR$R.LST").c_str());
    for (const auto& [name, bytes] : files) drive_.write(name, bytes);
  }

  std::string ExportAll() {
    tools::Run r = vornadb({"export", ".", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  Files pristine_;
  std::string export_;
};

}  // namespace tools

#endif  // VORNA_TESTS_TOOLS_VORNADB_REPAIR_CATALOG_H_
