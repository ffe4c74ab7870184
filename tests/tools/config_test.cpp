// vornadb config: vorna.cfg decoded as the converters read it, and where
// each database it names lies on this host, or why it cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/tools_fixture.h"
#include "tools/writers/vorna_schema.h"

namespace {

class ConfigTest : public tools::VornadbTest {
 public:
  void SetUp() override {
    // The child would inherit a mapping set in the caller's environment, and the unmapped drive
    // case needs D: to have none.
    unsetenv("VORNA_DRIVE_D");
    ASSERT_EQ(vornadb({"create-catalog", "cat"}).status, 0);
  }
  bool holds(const tools::Run& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
  }
};

TEST_F(ConfigTest, FieldsAndDatabasesOfACatalog) {
  tools::Run r = vornadb({"config", "cat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines[0], drive_.host("cat/vorna.cfg") +
                            ": 3158 bytes: block 1 (1452 bytes at 0), block 2 (1706 bytes at 1452)");
  // The numbers are the block, the offset in it and the width: catalog_dir starts at 49 and takes
  // 1403 bytes, so it ends at 1452, where block 1 ends.
  for (const std::string& line :
       {std::string("  1     0      9      files_db_name    durmconv, telvconv  \"VRNDESC\""),
        std::string("  1     49     1403   catalog_dir      all three           \".\""),
        std::string("  2     190    9      member_db_name   kalmconv, durmconv  \"VRNMEMB\""),
        std::string("  every other byte of both blocks is zero"),
        std::string("  disk database            \".\\VRNDISK\"  (opened by kalmconv, durmconv and "
                    "telvconv)"),
        "    DB    " + drive_.host("cat/VRNDISK.DB"), "    IDX   " + drive_.host("cat/VRNMEMB.IDX")}) {
    EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.out;
  }
  // Run in the directory itself, DIR is the working directory.
  tools::Run here = tools::run_program(VORNA_VORNADB, {"config"}, drive_.host("cat"), drive_.root());
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(here.lines.size(), r.lines.size());
}

// Journals beside a database are shown with what they mean; nothing is
// changed (config opens no database).
TEST_F(ConfigTest, JournalsBesideADatabaseAreShown) {
  drive_.write("cat/VRNCAT.JNL", {1, 2, 3});
  drive_.write("cat/VRNDISK.JBD", {4, 5, 6});
  tools::Run r = vornadb({"config", "cat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(holds(r, "    JNL   " + drive_.host("cat/VRNCAT.JNL") +
                           "  (journal of an interrupted run")) << r.out;
  EXPECT_TRUE(holds(r, "    JBD   " + drive_.host("cat/VRNDISK.JBD") +
                           "  (damaged journal of an interrupted run, kept")) << r.out;
  EXPECT_TRUE(drive_.read("cat/VRNCAT.JNL") == std::vector<uint8_t>({1, 2, 3}));
}

TEST_F(ConfigTest, WhatStandsInTheWay) {
  struct Case {
    const char* what;
    VornaConfig config;
    std::vector<uint8_t> patch;  // bytes set to 0xFF at these offsets (below 256)
    std::vector<std::string> texts;
  };
  VornaConfig unmapped;
  unmapped.files_db_dir = ".";
  unmapped.catalog_dir = "D:\\VORNA";
  VornaConfig full_width;
  full_width.files_db_dir = ".";
  full_width.catalog_dir = ".";
  // Nine characters fill the nine-byte field and leave no room for a zero byte, so the name is
  // taken up to the width and is then one character too long for DOS.
  full_width.files_db_name = "ABCDEFGHI";
  VornaConfig long_path;
  long_path.files_db_dir = ".";
  // The directory has 3 + 40 = 43 characters; a backslash and the six letters of VRNCAT bring the
  // path to the 50 reported below, over the limit of 45.
  long_path.catalog_dir = "T:\\" + std::string(40, 'L');
  VornaConfig missing = full_width;
  missing.files_db_name = "NOSUCH";
  const Case cases[] = {
      {"unmapped drive", unmapped, {},
       {"    cannot be used here: drive D: is not mapped; set VORNA_DRIVE_D"}},
      {"field of its full width", full_width, {},
       {"\"ABCDEFGHI\"  (no zero byte within its width: taken up to it)",
        "the name \"ABCDEFGHI\" has 9 characters; a DOS name has at most 8"}},
      {"path too long", long_path, {},
       {"    cannot be used: the path has 50 characters; the converters allow 45 and end with 13"}},
      {"missing files", missing, {}, {"/cat/NOSUCH.DB  (missing)", "/cat/NOSUCH.IDX  (missing)"}},
      {"other settings", missing, {100, 200},
       {"  2 other bytes of both blocks are not zero (the Vorna product's own settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = vorna_config_bytes(c.config);
    // Offsets 100 and 200 lie within catalog_dir (49 to 1451) but behind the zero byte that ends
    // "." at 50, so they leave the path alone and are counted as the 2 other bytes.
    for (uint8_t at : c.patch) bytes[at] = 0xFF;
    drive_.write("cat/vorna.cfg", bytes);
    tools::Run r = vornadb({"config", "cat"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& text : c.texts) EXPECT_TRUE(holds(r, text)) << text << "\n" << r.out;
  }
}

TEST_F(ConfigTest, MissingOrShortVornaCfg) {
  mkdir(drive_.host("empty").c_str(), 0755);
  tools::Run none = vornadb({"config", "empty"});
  EXPECT_EQ(none.status, 1);
  // The directory is named as typed on the command line, not by its host path.
  EXPECT_EQ(none.err, "vornadb: no vorna.cfg in empty\n");
  std::vector<uint8_t> bytes = vorna_config_bytes(VornaConfig{});
  // Cuts exactly at the block boundary: block 1 is whole and block 2 has no byte at all.
  bytes.resize(1452);
  drive_.write("cat/vorna.cfg", bytes);
  tools::Run shorter = vornadb({"config", "cat"});
  EXPECT_EQ(shorter.status, 1);
  EXPECT_NE(shorter.err.find("1452 bytes, shorter than its two blocks"), std::string::npos)
      << shorter.err;
  EXPECT_NE(shorter.err.find("the converters end with 4"), std::string::npos) << shorter.err;
  mkdir(drive_.host("dir").c_str(), 0755);
  mkdir(drive_.host("dir/vorna.cfg").c_str(), 0755);
  tools::Run directory = vornadb({"config", "dir"});
  EXPECT_EQ(directory.status, 1);
  EXPECT_NE(directory.err.find("vorna.cfg is a directory; the converters end with 2"),
            std::string::npos)
      << directory.err;
  // Neither directory exists, yet the status is 2 and not 1: a surplus argument is an error of
  // usage, whatever the arguments name.
  EXPECT_EQ(vornadb({"config", "a", "b"}).status, 2);
}

// vorna.cfg is found whatever its letter case by every command, as the
// converters find it: one reader (the catalog layer's) for every program.
TEST_F(ConfigTest, EveryCommandFindsVornaCfgWhateverItsLetterCase) {
  ASSERT_EQ(std::rename(drive_.host("cat/vorna.cfg").c_str(), drive_.host("cat/VORNA.CFG").c_str()),
            0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"config", "cat"},
           {"check", "cat"},
           {"stats", "cat"},
           {"export", "cat"},
           {"repair", "cat"},
           {"remove-disk", "NOSUCH", "cat"}}) {
    tools::Run r = vornadb(args);
    EXPECT_EQ(r.err.find("vorna.cfg"), std::string::npos) << args[0] << ": " << r.err;
    if (args[0] != "remove-disk") {
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
  }
  // Kept out of the loop because a search without a hit ends with 1, where the loop expects 0.
  tools::Run found = vornadb({"find", "X", "cat"});
  EXPECT_EQ(found.status, 1) << found.err;  // nothing found; the catalog was read
}

}  // namespace
