// The word search of descriptions: what a description must hold to match;
// the read of a data file in file order; and the same rows from the word
// search and the duplicates whether the records are read in file order
// (the data file a block at a time) or through an index.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tests/support/attributes_field.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_drive.h"
#include "tools/vornadb/data_scan.h"
#include "tools/vornadb/query_dupes.h"
#include "tools/vornadb/query_text.h"
#include "tools/writers/vorna_schema.h"

namespace {

TEST(TextMatchTest, EveryWordAsTextLettersAToZFolded) {
  struct Case {
    const char* words;
    const char* description;  // stored bytes
    TextEncoding encoding;
    bool matches;
  };
  const Case cases[] = {
      {"letter bob", "letter to bob", TextEncoding::kCp437, true},
      {"BOB LETTER", "letter to bob", TextEncoding::kCp437, true},
      {"letter", "letters", TextEncoding::kCp437, true},
      {"letter alice", "letter to bob", TextEncoding::kCp437, false},
      // DOS bytes compared as the characters they stand for.
      {"caf\xc3\xa9", "caf\x82 menu", TextEncoding::kCp437, true},
      {"CAF\xc3\xa9", "caf\x82 menu", TextEncoding::kCp437, true},
      // Only a to z are folded: E acute is not e acute.
      {"caf\xc3\x89", "caf\x82 menu", TextEncoding::kCp437, false},
      {"caf\xc2\x82", "caf\x82 menu", TextEncoding::kLatin1, true},
      {"caf\x82", "caf\x82 menu", TextEncoding::kRaw, true},
      {"caf\xc3\xa9", "caf\x82 menu", TextEncoding::kRaw, false},
      // Wildcard characters are plain characters.
      {"*.txt?", "50% off *.TXT?", TextEncoding::kCp437, true},
      {"*", "no star here", TextEncoding::kCp437, false},
      {"?", "what?", TextEncoding::kCp437, true},
      // Blanks only separate words.
      {"   bob    to  ", "letter to  bob", TextEncoding::kCp437, true},
      {"", "anything", TextEncoding::kCp437, false},
  };
  for (const Case& c : cases) {
    TextQuery q;
    q.words = text_words(c.words);
    q.encoding = c.encoding;
    EXPECT_EQ(text_matches(q, c.description), c.matches) << c.words << " / " << c.description;
  }
  EXPECT_EQ(text_words("  a\tbb  c "), (std::vector<std::string>{"a", "bb", "c"}));
}

// Data files made byte by byte: records and free blocks in file order, and
// every damaged length refused without reading past the file.
TEST(DataScanTest, RecordsInFileOrderAndDamageRefused) {
  TempDrive drive('T');
  // Header: names block of 4 bytes ("A\0B\0"), 2 fields.
  const std::vector<uint8_t> header = {4, 0, 2, 0, 'A', 0, 'B', 0};
  auto file = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes = header;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    drive.write("D.DB", bytes);
    return drive.host("D.DB");
  };
  auto scan = [&](const std::string& path, int16_t count, std::string* error) {
    std::vector<std::string> seen;
    const bool ok = scan_data_records(
        path, count,
        [&](char** f) {
          seen.push_back(std::string(f[0] != nullptr ? f[0] : "(null)") + "," +
                         (f[1] != nullptr ? f[1] : "(null)"));
          return true;
        },
        error);
    return ok ? seen : std::vector<std::string>{"failed"};
  };
  std::string error;
  // A record, a free block of 3 bytes, a record whose second field is
  // missing and whose first lacks its zero byte.
  const std::string good = file({4, 0, 'x', 0, 'y', 0, 0xFD, 0xFF, 9, 9, 9, 2, 0, 'p', 'q'});
  EXPECT_EQ(scan(good, 2, &error), (std::vector<std::string>{"x,y", "pq,(null)"})) << error;
  EXPECT_EQ(scan(good, 3, &error), std::vector<std::string>{"failed"});
  struct Case {
    std::vector<uint8_t> tail;
    const char* why;
  };
  const Case damaged[] = {
      {{4, 0, 'x', 0}, "record longer than the file"},
      {{0, 0}, "zero length word"},
      {{0xF0, 0xFF, 1}, "free block longer than the file"},
      {{2, 0, 'x', 0, 7}, "one stray byte"},
  };
  for (const Case& c : damaged) {
    error.clear();
    EXPECT_EQ(scan(file(c.tail), 2, &error), std::vector<std::string>{"failed"}) << c.why;
    EXPECT_NE(error, "") << c.why;
  }
  drive.write("S.DB", {0xFF, 0xFF, 2, 0, 'A'});
  EXPECT_EQ(scan(drive.host("S.DB"), 2, &error), std::vector<std::string>{"failed"});
  EXPECT_EQ(scan(drive.host("NONE.DB"), 2, &error), std::vector<std::string>{"failed"});
}

// A catalog written through the engine: two disks, files of a few names
// (PHOTO in two types), and many descriptions, some deleted again so that
// the data file holds free blocks between records.
class QueryTextOrderTest : public ::testing::Test {
 protected:
  TempDrive drive_{'T'};

  ~QueryTextOrderTest() override { db_close_all(); }

  static void insert(Database* db, const Record& record) {
    std::vector<char*> fields;
    for (const std::string& f : record) fields.push_back(const_cast<char*>(f.c_str()));
    fields.push_back(nullptr);
    ASSERT_EQ(db_insert(db, nullptr, fields.data()), 1);
  }

  void SetUp() override {
    ASSERT_EQ(db_setup(8, VORNA_PAGE_SIZE), 1);
    ASSERT_EQ(vorna_create_catalog("T:", "T:"), 1);
    VornaConfig cfg;
    cfg.files_db_dir = "T:";
    cfg.catalog_dir = "T:";
    ASSERT_TRUE(vorna_write_config(drive_.host("vorna.cfg"), cfg));
    Database* disks = open_database(drive_.dos("VRNDISK"));
    Database* files = open_database(drive_.dos("VRNCAT"));
    Database* descriptions = open_database(drive_.dos("VRNDESC"));
    ASSERT_NE(disks, nullptr);
    ASSERT_NE(files, nullptr);
    ASSERT_NE(descriptions, nullptr);
    insert(disks, {"ONE", "", "99999", "999999999", "A", "Telvanto Conversion", "00001", "?"});
    insert(disks, {"TWO", "", "99999", "999999999", "A", "Telvanto Conversion", "00002", "?"});
    const char* const names[] = {"PHOTO", "README", "NOTES", "LETTER", "ZZTOP"};
    for (int i = 0; i < 40; ++i) {
      const int16_t type = i % 2 == 0 ? FILE_TYPE_ZIP : FILE_TYPE_GIF;
      insert(files, {names[i % 5], i % 3 == 0 ? "ONE        \\DOCS" : "TWO        \\",
                     attributes_field(1992, 5, 31, type, static_cast<uint32_t>(i)), "", "", " "});
    }
    const char* const texts[] = {"letter to bob", "caf\x82 menu", "letter for alice",
                                 "bob's budget", "catalog only"};
    for (int i = 0; i < 1500; ++i) {
      const int16_t type = i % 3 == 0 ? FILE_TYPE_GIF : FILE_TYPE_ZIP;
      insert(descriptions, {texts[i % 5] + std::string(i % 7 == 0 ? " x" : ""),
                            i % 11 == 0 ? "NOFILE" : names[i % 5],
                            attributes_field(1992, 5, 31, type, static_cast<uint32_t>(i)),
                            "\x80\x01\x80\x80"});
    }
    // Every tenth record of the NOTES run deleted: free blocks in the file.
    IndexView* by_name = db_index(descriptions, "vrnfiles");
    const char* notes[] = {"NOTES", nullptr};
    for (int n = 0; n < 20; ++n) {
      ASSERT_EQ(db_find(descriptions, by_name, notes), 2);
      for (int skip = 0; skip < n * 5 && db_next(descriptions, by_name) == 1; ++skip) {
      }
      ASSERT_EQ(db_delete_record(descriptions, db_current_address(descriptions, by_name)), 1);
    }
    ASSERT_EQ(db_close_all(), 1);
  }

  // Every copy that query_dupes hands out, in its order, reading the
  // catalog in file order or through an index.
  // Opens the catalog in T:\ and its disk list, calls `use` with them and
  // closes every database again, the current directory as it was.
  template <typename Use>
  void WithCatalog(Use use) {
    std::vector<char> here(4096);
    EXPECT_NE(getcwd(here.data(), here.size()), nullptr);
    VornaCatalog cat;
    std::string error;
    EXPECT_TRUE(open_vorna_catalog(drive_.root(), &cat, &error)) << error;
    DiskList disks;
    EXPECT_TRUE(disks.load(cat.disk, &error)) << error;
    use(cat, disks);
    db_close_all();
    EXPECT_EQ(chdir(here.data()), 0);
  }

  std::vector<std::string> dupes(bool file_order, bool members) {
    std::vector<std::string> out;
    WithCatalog([&](VornaCatalog& cat, const DiskList& disks) {
      if (!file_order) cat.catalog_data.clear();
      DupesQuery q;
      q.members = members;
      DupesCounts counts;
      std::string error;
      EXPECT_TRUE(query_dupes(
          cat, disks, q,
          [&](const DupeCopy& c) {
            out.push_back(std::to_string(c.group) + "|" + c.name + "|" +
                          std::to_string(c.copies) + "|" + std::to_string(c.extra_bytes) + "|" +
                          c.volume + "|" + c.directory + "|" + std::to_string(c.size));
            return true;
          },
          &counts, &error))
          << error;
      EXPECT_EQ(counts.files, 40u);
    });
    return out;
  }

  // The rows of `words`, sorted, read in file order or through the index.
  std::vector<std::string> rows(const std::string& words, bool file_order, TextCounts* counts) {
    std::vector<std::string> out;
    WithCatalog([&](VornaCatalog& cat, const DiskList& disks) {
      if (!file_order) cat.description_data.clear();
      EXPECT_EQ(file_order, !cat.description_data.empty());
      TextQuery q;
      q.words = text_words(words);
      std::string error;
      EXPECT_TRUE(query_text(
          cat, disks, q,
          [&](const TextHit& h) {
            out.push_back(h.name + "|" + h.description + "|" + h.volume + "|" +
                          std::to_string(h.disk) + "|" + h.directory + "|" + h.date + "|" +
                          std::to_string(h.size) + (h.has_file ? "" : "|no file"));
            return true;
          },
          counts, &error))
          << error;
    });
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(QueryTextOrderTest, FileOrderAndIndexOrderGiveTheSameRows) {
  for (const char* words : {"bob", "letter", "caf\xc3\xa9", "catalog x", "nothing"}) {
    SCOPED_TRACE(words);
    TextCounts by_file, by_index;
    const std::vector<std::string> a = rows(words, true, &by_file);
    const std::vector<std::string> b = rows(words, false, &by_index);
    EXPECT_EQ(a, b);
    EXPECT_EQ(by_file.descriptions, 1480);
    EXPECT_EQ(by_file.descriptions, by_index.descriptions);
    EXPECT_EQ(by_file.matched, by_index.matched);
    // No row twice: one text of one name is one description.
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
  }
  // A described name that no file has still gives its row.
  TextCounts counts;
  const std::vector<std::string> bob = rows("bob", true, &counts);
  EXPECT_NE(std::find_if(bob.begin(), bob.end(),
                         [](const std::string& r) { return r.rfind("NOFILE.", 0) == 0; }),
            bob.end());
}

TEST_F(QueryTextOrderTest, DupesAlikeFromTheFileAndThroughTheIndex) {
  const std::vector<std::string> by_file = dupes(true, false);
  EXPECT_EQ(by_file, dupes(false, false));
  // Five names in two types: ten groups of four copies.
  ASSERT_EQ(by_file.size(), 40u);
  EXPECT_EQ(by_file.front().rfind("1|", 0), 0u) << by_file.front();
  EXPECT_EQ(by_file.back().rfind("10|", 0), 0u) << by_file.back();
}

}  // namespace
