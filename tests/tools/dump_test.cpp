// vornadb dump, indexes and the command line, run as processes on a catalog
// made by vornadb create-catalog and filled with hand-encoded records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

// Checks what vornadb dump and indexes print, and how the command line answers errors, by running
// the program on databases that the test process fills first. Records go in through insert or the
// engine, damaged files are written byte by byte, and the child's captured lines are then
// searched, mostly with shows. The tests cover decoded and raw fields, file order against index
// order, damage met while reading, decoding by position, exit codes, and the rollback of an
// interrupted run. The test process and the child share nothing but the files, so a database
// opened here must be closed before the child runs.
class DumpTest : public tools::VornadbTest {
 protected:
  // The line showing `field` whose text contains `shown`.
  static bool shows(const tools::Run& r, const std::string& field, const std::string& shown) {
    for (const std::string& line : r.lines) {
      // The space after the name keeps a field from matching a longer name that begins with it.
      // Lines of all records are searched, so one matching record is enough.
      if (line.rfind("  " + field + " ", 0) == 0 && line.find(shown) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(DumpTest, DecodesTheByteBlockFieldsOfEachRecordKind) {
  ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
  // In the byte fields 80 followed by a count stands for that many zero bytes and 80 80 for one
  // byte 80, so no literal holds a zero byte that would end it early. The third record's 01 B8 80
  // 01 80 80 80 03 thus expands to the seven bytes 01 B8 00 80 00 00 00, whose last four, low byte
  // first, are the size 128.
  insert("VRNCAT",
         {// ZIP dated 31 May 1992, size 0: W = 3F 8A 01, the size four zero bytes.
          {"GAMES", "DISK1      \\UTIL", "\x3F\x8A\x01\x80\x04", "", "", " "},
          // EXE dated 15 Jan 1990, size 123456 (40 E2 01 00).
          {"SETUP", "DISK1      \\", "\xAF\x42\x01\x40\xE2\x01\x80\x01", "", "", " "},
          // No type, 1 Dec 1985, size 128: the 0x80 byte is doubled.
          {"NOTES.XYZ", "DISK2      \\", "\x01\xB8\x80\x01\x80\x80\x80\x03", "", "", " "},
          // Two bytes where seven belong.
          {"BROKEN", "DISK2      \\", "\x01\x02", "", "", " "}});
  // DISK1's volume information expands to 13 bytes: 41 is the letter A, then come four zero bytes,
  // 05 00 00 00 for 5 files, and C8 07 1F 05 for the year 1992, day 31, month 5. DISK2's expands
  // to only six, so it is shown as undecodable, with its bytes as stored. The serial 999999000 is
  // expected as a size of 999 bytes, its distance from 999999999.
  insert("VRNDISK", {{"DISK1      ", "", "00007", "999999000", "\x41\x80\x04\x05\x80\x03\xC8\x07\x1F\x05",
                      "Telvanto Conversion", "00042", "?"},
                     {"DISK2      ", "", "99999", "999999999", "\x41\x80\x05", "Durmond Conversion",
                      "00043", "?"}});
  // The disk number is binary here, 2A 00 00 00 for 42, while VRNDISK holds the same number as the
  // text 00042.
  insert("VRNMEMB", {{"README", "", "\x3F\x8A\x01\x80\x04", "\x2A\x80\x03", "GAMES", "1"}});
  insert("VRNDESC", {{"a game", "GAMES", "\x3F\x8A\x01\x80\x04", "\x80\x01\x80\x80"}});

  struct Case {
    const char* base;
    const char* field;
    const char* shown;
  };
  const Case cases[] = {
      {"VRNCAT", "ATTRIBUTES", "date 1992-05-31, type ZIP, size 0"},
      {"VRNCAT", "ATTRIBUTES", "date 1990-01-15, type EXE, size 123456"},
      {"VRNCAT", "ATTRIBUTES", "date 1985-12-01, type none, size 128"},
      {"VRNCAT", "ATTRIBUTES", "undecodable attributes [01 02]"},
      {"VRNCAT", "LOCATION", "(volume \"DISK1      \", directory \"\\\\UTIL\")"},
      {"VRNDISK", "VOLINFO", "letter \"A\", value 0, files 5, date 1992-05-31"},
      {"VRNDISK", "VOLINFO", "undecodable volume information [41 80 05]"},
      {"VRNDISK", "CATEGORY", "\"00007\" (category 7)"},
      {"VRNDISK", "CATEGORY", "\"99999\" (no category)"},
      {"VRNDISK", "SERIAL", "\"999999000\" (disk size 999 bytes)"},
      {"VRNDISK", "DISKNO", "\"00042\" (disk 42)"},
      {"VRNMEMB", "DISKNO", "disk 42"},
      {"VRNMEMB", "ARCTYPE", "\"1\" (ZIP)"},
      {"VRNMEMB", "ATTRIBUTES", "date 1992-05-31, type ZIP, size 0"},
      {"VRNDESC", "FLAGS", "flags 00 80"},
      {"VRNDESC", "DESCRIPTION", "\"a game\""},
  };
  for (const Case& c : cases) {
    tools::Run r = vornadb({"dump", c.base});
    ASSERT_EQ(r.status, 0) << c.base << r.err;
    EXPECT_TRUE(shows(r, c.field, c.shown)) << c.base << " " << c.field << " should show "
                                             << c.shown << "\n" << r.out;
  }

  tools::Run raw = vornadb({"dump", "VRNCAT", "--raw"});
  ASSERT_EQ(raw.status, 0);
  // Raw output keeps the stored form, so 80 04 is not expanded. The first byte, 3F, is itself a
  // printable question mark; the others appear as escapes.
  EXPECT_TRUE(shows(raw, "ATTRIBUTES", "\"?\\x8a\\x01\\x80\\x04\"")) << raw.out;
  EXPECT_FALSE(shows(raw, "ATTRIBUTES", "date")) << raw.out;
}

TEST_F(DumpTest, FileOrderShowsFreeBlocksAndIndexOrderFollowsTheKey) {
  tools::Run made = vornadb({"create", "./words", "--fields", "WORD,NOTE", "--index", "byword:WORD"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Inserted against the order of the keys, so that file order and index order give different
  // lists.
  insert("WORDS", {{"ZETA", "last"}, {"MIDDLE", "gone"}, {"ALPHA", "first"}});
  // Free the middle record so that file order has a hole.
  Database* db = open_db("WORDS");
  ASSERT_NE(db, nullptr);
  IndexView* byword = db_index(db, "byword");
  const char* middle[] = {"MIDDLE", nullptr};
  ASSERT_EQ(db_find(db, byword, middle), 2);
  // The address comes from the place where db_find left the index, so the search has to succeed
  // first.
  ASSERT_EQ(db_delete_record(db, db_current_address(db, byword)), 1);
  // The child reads the files, so the deletion must be out of this process's memory before it
  // starts.
  ASSERT_EQ(db_close_all(), 1);

  auto words = [](const tools::Run& r) {
    std::vector<std::string> w;
    for (const std::string& line : r.lines) {
      // Keeps the quotes around the word, so that a record could not be mistaken for the unquoted
      // mark of a free block.
      if (line.rfind("  WORD ", 0) == 0) w.push_back(line.substr(line.find('"')));
      if (line.rfind("free block", 0) == 0) w.push_back("free");
    }
    return w;
  };
  tools::Run file_order = vornadb({"dump", "words"});
  ASSERT_EQ(file_order.status, 0) << file_order.err;
  EXPECT_EQ(words(file_order), (std::vector<std::string>{"\"ZETA\"", "free", "\"ALPHA\""}));
  EXPECT_TRUE(file_order.has_line("2 records, 1 free block")) << file_order.out;

  // The index was created as byword: its name is matched without regard to letter case.
  tools::Run index_order = vornadb({"dump", "words", "--index", "BYWORD"});
  ASSERT_EQ(index_order.status, 0) << index_order.err;
  EXPECT_EQ(words(index_order), (std::vector<std::string>{"\"ALPHA\"", "\"ZETA\""}));

  tools::Run no_index = vornadb({"dump", "words", "--index", "nosuch"});
  EXPECT_EQ(no_index.status, 1);
  EXPECT_NE(no_index.err.find("nosuch"), std::string::npos);
}

TEST_F(DumpTest, DamagedDataFilesAreReportedNotOverrun) {
  // Header: name block of 10 bytes ("WORD\0NOTE\0"), 2 fields; records at 14.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The number of whole records shown before the damage is met, or -1 where the header itself is
    // unusable and nothing may be printed to standard output.
    int records_shown;
  };
  const std::vector<uint8_t> header = {10, 0, 2, 0, 'W', 'O', 'R', 'D', 0, 'N', 'O', 'T', 'E', 0};
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // A record is a length word, low byte first, and that many bytes: 4, 0 announces A and B with
  // their zero bytes. In the fourth case the next word announces 50 bytes where two are left. F0
  // FF is -16 as a signed word; the negative length marks a free block of 16 bytes, of which only
  // three are there.
  const Case cases[] = {
      {"shorter than its header", {10, 0}, -1},
      {"name block longer than the file", {0x7F, 0x7F, 2, 0, 'W', 0}, -1},
      {"fewer names than announced", {4, 0, 3, 0, 'A', 0, 'B', 0}, -1},
      {"record running past the end", with({4, 0, 'A', 0, 'B', 0, 50, 0, 'C', 0}), 1},
      {"zero length word", with({4, 0, 'A', 0, 'B', 0, 0, 0, 1, 2}), 1},
      {"one stray byte at the end", with({4, 0, 'A', 0, 'B', 0, 7}), 1},
      {"free block running past the end", with({0xF0, 0xFF, 1, 2, 3}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.write("BAD.DB", c.bytes);
    tools::Run r = vornadb({"dump", "bad"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(r.err.empty());
    int shown = 0;
    for (const std::string& line : r.lines) shown += line.rfind("record at", 0) == 0 ? 1 : 0;
    if (c.records_shown >= 0) {
      EXPECT_EQ(shown, c.records_shown) << r.out;
      EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

TEST_F(DumpTest, AsDecodesByPositionAndIndexesListsKeys) {
  tools::Run made = vornadb({"create", "notes", "--fields", "TEXT,NAME,ATTR,BITS", "--index",
                             "by name:NAME", "--index", "both:NAME,TEXT"});
  ASSERT_EQ(made.status, 0) << made.err;
  insert("NOTES", {{"hello", "GAMES", "\x3F\x8A\x01\x80\x04", "\x80\x01\x80\x80"}});

  tools::Run plain = vornadb({"dump", "notes"});
  ASSERT_EQ(plain.status, 0);
  // The name notes belongs to no catalog database, so without --as the bytes are shown undecoded
  // although they are valid attributes.
  EXPECT_TRUE(shows(plain, "ATTR", "\"?\\x8a\\x01\\x80\\x04\"")) << plain.out;

  tools::Run as = vornadb({"dump", "notes", "--as", "description"});
  ASSERT_EQ(as.status, 0) << as.err;
  EXPECT_TRUE(shows(as, "ATTR", "date 1992-05-31, type ZIP, size 0")) << as.out;
  EXPECT_TRUE(shows(as, "BITS", "flags 00 80")) << as.out;

  tools::Run wrong = vornadb({"dump", "notes", "--as", "disk"});
  // The disk records in the first test have eight fields and these have four; the mismatch counts
  // as an error of usage.
  EXPECT_EQ(wrong.status, 2) << wrong.out;

  tools::Run idx = vornadb({"indexes", "notes"});
  ASSERT_EQ(idx.status, 0) << idx.err;
  EXPECT_TRUE(idx.has_line("fields: TEXT NAME ATTR BITS")) << idx.out;
  bool by_name = false, both = false;
  for (const std::string& line : idx.lines) {
    by_name = by_name || (line.find("1  \"by name\"") != std::string::npos &&
                          line.find("NAME") != std::string::npos);
    // The key lists its fields in the order given to --index, not in their order in the record.
    both = both || (line.find("2  \"both\"") != std::string::npos &&
                    line.find("NAME, TEXT") != std::string::npos);
  }
  EXPECT_TRUE(by_name && both) << idx.out;
}

TEST_F(DumpTest, CommandLineErrorsAndHelp) {
  for (const char* command : {"create-catalog", "create", "indexes", "dump", "check", "export"}) {
    tools::Run help = vornadb({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: vornadb ") + command, 0), 0u) << help.out;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 is for a command line that cannot be understood, 1 for a well-formed command that
  // fails on what it names: toolongname has 11 characters where a DOS name has at most 8.
  const Case cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"dump"}, 2},
      {{"dump", "x", "--bogus"}, 2},
      {{"dump", "x", "--index"}, 2},
      {{"create", "x"}, 2},
      {{"create", "x", "--fields", "A", "--index", "noKeys"}, 2},
      {{"create", "x", "--fields", "A", "--index", "i:B"}, 1},  // B is not a field
      {{"create", "toolongname", "--fields", "A"}, 1},
      {{"export", ".", "--format", "xml"}, 2},
      {{"dump", "nosuch"}, 1},
  };
  for (const Case& c : cases) {
    tools::Run r = vornadb(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out << r.err;
    EXPECT_FALSE(r.err.empty()) << shown;
  }
  // None of the refused create commands for x may leave a file behind.
  EXPECT_FALSE(drive_.exists("X.DB"));
  EXPECT_FALSE(drive_.exists("X.IDX"));
}

// A run that died left its journal beside the database: the dump in file
// order opens it through the engine, which rolls that run back first, so no
// record of the run is shown and the files are as before it.
TEST_F(DumpTest, FileOrderRollsBackAnInterruptedRunFirst) {
  ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
  insert("VRNCAT", {{"KEPT", "DISK1      \\", "", "", "", " "}});
  const std::vector<uint8_t> data = drive_.read("VRNCAT.DB");
  // More than the engine gathers in memory before it writes appended
  // records, so that the dead run leaves records in the data file.
  const int status = interrupted_vrncat_run(4000, "DISK1      \\");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Without this the comparison at the end would hold even if nothing were rolled back.
  ASSERT_NE(drive_.read("VRNCAT.DB"), data) << "the run changed nothing";
  tools::Run r = vornadb({"dump", "VRNCAT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("KEPT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DIED"), std::string::npos) << r.out;
  // Although dump only shows records, it has changed the file here: the bytes are again those read
  // before the interrupted run.
  EXPECT_EQ(drive_.read("VRNCAT.DB"), data);
}

}  // namespace
