// The name search through the name index: a pattern with a literal prefix
// reads only the run of entries whose names begin with it, and finds what a
// test of every record finds.
#include "tools/vornadb/name_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "platform/dosfs.h"
#include "tests/support/attributes_field.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_drive.h"
#include "tools/vornadb/wildcard.h"
#include "tools/writers/vorna_schema.h"

namespace {

struct Stored {
  std::string name;
  int16_t type;
};

class NameSearchTest : public ::testing::Test {
 protected:
  TempDrive drive_{'T'};
  std::vector<Stored> stored_;

  ~NameSearchTest() override {
    db_close_all();
    plat_fault_clear();
  }

  // A catalog database with many names around a run of PHOTO names, so that
  // the index spans many pages.
  void SetUp() override {
    for (int i = 0; i < 3000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d", i);
      stored_.push_back({name, static_cast<int16_t>(i % 15)});
    }
    for (const Stored& s : std::vector<Stored>{{"PHOT", 0},
                                               {"PHOTO", FILE_TYPE_GIF},
                                               {"PHOTO", FILE_TYPE_ZIP},
                                               {"PHOTO", FILE_TYPE_NONE},
                                               {"PHOTOS.TXT", FILE_TYPE_NONE},
                                               {"photob", FILE_TYPE_EXE},
                                               {"PHOTO_X", FILE_TYPE_NONE},
                                               {"PHOTP", FILE_TYPE_TXT},
                                               {"PHOTN", FILE_TYPE_TXT}}) {
      stored_.push_back(s);
    }
    ASSERT_EQ(db_setup(8, VORNA_PAGE_SIZE), 1);
    ASSERT_EQ(vorna_create_database(VORNA_CATALOG_DB, drive_.dos("VRNCAT").c_str()), 1);
    Database* db = open_database(drive_.dos("VRNCAT"));
    ASSERT_NE(db, nullptr);
    for (const Stored& s : stored_) {
      const std::string attributes = attributes_field(1992, 5, 31, s.type, 1);
      ASSERT_EQ(insert(db, {s.name, "DISK1      \\", attributes, "", "", " "}), 1);
    }
    ASSERT_EQ(db_close_all(), 1);
  }

  static int16_t insert(Database* db, const Record& record) {
    std::vector<char*> fields;
    for (const std::string& f : record) fields.push_back(const_cast<char*>(f.c_str()));
    fields.push_back(nullptr);
    return db_insert(db, nullptr, fields.data());
  }

  // Opens the database with a fresh engine, so that every page read is a
  // read of the file.
  Database* reopen() {
    db_close_all();
    if (db_setup(8, VORNA_PAGE_SIZE) != 1) return nullptr;
    return open_database(drive_.dos("VRNCAT"));
  }

  struct Result {
    std::vector<std::string> names;
    SearchCounts counts;
    int32_t reads = 0;  // reads of the data and index files during the search
  };

  Result search(const std::vector<std::string>& patterns, bool other_index = false,
                bool file_order = false) {
    Result result;
    Database* db = reopen();
    EXPECT_NE(db, nullptr);
    if (db == nullptr) return result;
    NameSource source;
    std::string error;
    EXPECT_TRUE(name_source(db, "catalog", "vrncatfn", 0, 2, &source, &error)) << error;
    EXPECT_NE(source.name_index, nullptr);
    if (other_index) {
      source.name_index = nullptr;
      source.any_order = db_index(db, "vrncatvl");
    }
    if (file_order) source.data_path = drive_.host("VRNCAT.DB");
    plat_fault_count_only();
    EXPECT_TRUE(search_names(
        source, patterns,
        [&](char** f) {
          result.names.push_back(known_name(f[0], f[2]));
          return true;
        },
        &result.counts, &error))
        << error;
    result.reads = plat_fault_calls(PLAT_OP_READ);
    plat_fault_clear();
    return result;
  }

  std::vector<std::string> expected(const std::vector<std::string>& patterns) const {
    std::vector<std::string> names;
    for (const Stored& s : stored_) {
      const char* type = s.type != FILE_TYPE_NONE ? cat_file_type_name(s.type) : nullptr;
      std::string known = type != nullptr ? s.name + "." + type : s.name;
      for (const std::string& p : patterns) {
        if (wildcard_match(p, known)) {
          names.push_back(known);
          break;
        }
      }
    }
    return names;
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(NameSearchTest, PrefixSearchReadsOnlyTheEntriesSharingThePrefix) {
  Result prefix = search({"PHOTO*"});
  EXPECT_EQ(prefix.names, (std::vector<std::string>{"PHOTO.GIF", "PHOTO.ZIP", "PHOTO", "photob.EXE",
                                                    "PHOTOS.TXT", "PHOTO_X"}));
  // The six names of the run and the first entry past it (PHOTP).
  EXPECT_EQ(prefix.counts.entries, 7);
  EXPECT_EQ(prefix.counts.runs, 1);

  Result whole = search({"*PHOTO*"});
  EXPECT_EQ(sorted(whole.names), sorted(prefix.names));
  EXPECT_EQ(whole.counts.entries, static_cast<int64_t>(stored_.size()));
  // The descent to the run, its leaf and the seven records, against every
  // leaf and every record (records in file order come from the engine's
  // read-ahead, a few reads for this small data file).
  EXPECT_GT(prefix.reads, 0);
  EXPECT_LT(prefix.reads, whole.reads) << prefix.reads << " against " << whole.reads;
}

TEST_F(NameSearchTest, FindsWhatATestOfEveryRecordFinds) {
  const std::vector<std::vector<std::string>> cases = {
      {"PHOTO*"},
      {"photo.*"},
      {"PHOTO.GIF"},
      {"PHOTOS.TXT"},
      {"PHOTO"},
      {"*.TXT"},
      {"PHOT?"},
      {"P*O"},
      {"F12*"},
      {"F1*", "F12*"},
      {"F2999.*"},
      {"ZZZ*"},
      {"F0007", "PHOTN.TXT"},
      {"?HOTO*"},
      {"PHOTO_*"},
      {"F00*.EXE", "F29*.ZIP"},
  };
  for (const std::vector<std::string>& patterns : cases) {
    Result r = search(patterns);
    EXPECT_EQ(sorted(r.names), sorted(expected(patterns))) << patterns[0];
  }
  // Without a usable name index another index is read whole, with the same
  // result.
  Result other = search({"PHOTO*", "F12*"}, true);
  EXPECT_EQ(sorted(other.names), sorted(expected({"PHOTO*", "F12*"})));
  EXPECT_EQ(other.counts.entries, static_cast<int64_t>(stored_.size()));
}

// A search that reads the whole index, given the data file, reads it in
// file order instead and hands out the same names in the same order; the
// runs of four or more letters let it rule out names before decoding
// their types.
TEST_F(NameSearchTest, FileOrderGivesTheNamesOfTheIndexWalkInItsOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {"*"},
      {"*HOTO*"},
      {"*HOTO.GIF"},
      {"*hotos.txt"},
      {"*OTO_X"},
      {"*F001*", "*HOTP*"},
      {"*0012.*"},
      {"*.ZIP"},
      {"*HOTOB.EXE"},
      {"*ZZZZ*"},
      {"PHOTO*", "*2999*"},
  };
  for (const std::vector<std::string>& patterns : cases) {
    const Result walked = search(patterns);
    const Result scanned = search(patterns, false, true);
    EXPECT_EQ(scanned.names, walked.names) << patterns[0];
    EXPECT_EQ(sorted(scanned.names), sorted(expected(patterns))) << patterns[0];
    EXPECT_EQ(scanned.counts.entries, static_cast<int64_t>(stored_.size())) << patterns[0];
  }
  const Result other = search({"*HOTO*"}, true, true);
  EXPECT_EQ(other.names, search({"*HOTO*"}, true).names);
}

// Each read of the search failing in turn: the search reports the failure,
// or (a read it could do without) finds exactly the right names.
TEST_F(NameSearchTest, AFailedReadIsReportedNeverAWrongResult) {
  const Result clean = search({"PHOTO*"});
  ASSERT_GT(clean.reads, 0);
  int32_t failed = 0;
  for (int32_t nth = 1; nth <= clean.reads; ++nth) {
    Database* db = reopen();
    ASSERT_NE(db, nullptr);
    NameSource source;
    std::string error;
    ASSERT_TRUE(name_source(db, "catalog", "vrncatfn", 0, 2, &source, &error)) << error;
    std::vector<std::string> names;
    plat_fault_arm(PLAT_OP_READ, nth, PLAT_FAULT_FAIL);
    SearchCounts counts;
    const bool ok = search_names(
        source, {"PHOTO*"},
        [&](char** f) {
          names.push_back(known_name(f[0], f[2]));
          return true;
        },
        &counts, &error);
    plat_fault_clear();
    if (ok) {
      EXPECT_EQ(names, clean.names) << "read " << nth;
    } else {
      ++failed;
      EXPECT_EQ(error.rfind("reading the catalog database failed", 0), 0u) << error;
    }
  }
  EXPECT_GT(failed, 0);
}

TEST_F(NameSearchTest, NestedRunsAreReadOnce) {
  Result r = search({"F12*", "F1*", "F123*"});
  EXPECT_EQ(r.counts.runs, 1);
  EXPECT_EQ(r.counts.entries, 1001);  // F1000..F1999 and F2000
  EXPECT_EQ(r.names.size(), 1000u);
}

}  // namespace
