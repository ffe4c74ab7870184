// vornadb check as a process: a sound database passes, and each kind of
// damage planted in the files makes it report a problem and fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "platform/le.h"
#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

// Builds a small PEOPLE database with the create command and the engine, damages it, and judges
// vornadb check by its exit status and printed lines. Each fault is a function that takes the
// fixture and either overwrites bytes through patch or changes records through the engine.
// make_people has to run first, because the faults start from its files and its three records. A
// fault that opens the database closes it again before the check runs, since the check is another
// process and works from the files.
class CheckTest : public tools::VornadbTest {
 public:
  // PEOPLE with two indexes and three records, made by vornadb create and
  // filled through the engine.
  void make_people() {
    // An index is given as its name, a colon and its key fields separated by commas; the name may
    // contain a blank, as "by city" does.
    tools::Run made = vornadb({"create", "people", "--fields", "NAME,CITY", "--index",
                               "byname:NAME", "--index", "by city:CITY,NAME"});
    ASSERT_EQ(made.status, 0) << made.err;
    insert("PEOPLE", {{"ALICE", "PARIS"}, {"BOB", "OSLO"}, {"CAROL", "ROME"}});
  }

  Database* open_people() { return open_db("PEOPLE"); }

  std::vector<uint8_t> file(const std::string& name) { return drive_.read(name); }

  // Overwrites bytes in place and never changes the file's length, so a fault is confined to the
  // bytes given. It returns void because ASSERT_LE can only be used in a void function.
  void patch(const std::string& name, size_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> b = file(name);
    ASSERT_LE(offset + bytes.size(), b.size());
    std::memcpy(b.data() + offset, bytes.data(), bytes.size());
    drive_.write(name, b);
  }

  // Gives the offset of the first occurrence, or npos when the text is absent, which the caller
  // must test before patching.
  size_t find_text(const std::string& name, const std::string& text) {
    std::vector<uint8_t> b = file(name);
    std::string s(b.begin(), b.end());
    return s.find(text);
  }
};

TEST_F(CheckTest, SoundDatabasePasses) {
  make_people();
  tools::Run r = vornadb({"check", "people"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.lines, std::vector<std::string>{"people: sound"});
}

TEST_F(CheckTest, EachPlantedFaultIsReportedWithFailure) {
  struct Fault {
    const char* what;
    // The fixture comes in as an argument because the lambdas capture nothing; the helpers they
    // call through it must be public.
    std::function<void(CheckTest*)> plant;
  };
  const Fault faults[] = {
      {"data-file header announcing more names than the file holds",
       [](CheckTest* t) { t->patch("PEOPLE.DB", 0, {0xFF, 0x7F}); }},
      {"index-file header whose check word is wrong",
       [](CheckTest* t) {
         std::vector<uint8_t> idx = t->file("PEOPLE.IDX");
         uint16_t word = le_get_u16(idx.data() + 24);
         // Flipping the lowest bit guarantees a value other than the stored one. The word is
         // little-endian, so 0x1234 would be written back as 35 12.
         t->patch("PEOPLE.IDX", 24, {static_cast<uint8_t>(word ^ 1), static_cast<uint8_t>(word >> 8)});
       }},
      {"leaf chain pointing at a page that does not exist",
       [](CheckTest* t) {
         std::vector<uint8_t> idx = t->file("PEOPLE.IDX");
         uint32_t leaf = le_get_u32(idx.data() + 10);
         uint8_t link[4];
         le_put_u32(link, 999);
         // The leaf's page number is turned into a byte offset with 2048-byte pages, and the link
         // sits 8 bytes into the page: for page 1 that is 2056.
         t->patch("PEOPLE.IDX", leaf * 2048u + 8u, {link[0], link[1], link[2], link[3]});
       }},
      {"record missing from every index",
       [](CheckTest* t) {
         Database* db = t->open_people();
         ASSERT_NE(db, nullptr);
         const char* dave[] = {"DAVE", "LIMA", nullptr};
         ASSERT_NE(db_write_record(db, const_cast<char* const*>(dave)), 0);
         ASSERT_EQ(db_close_all(), 1);
       }},
      {"record whose text no longer matches its keys",
       [](CheckTest* t) {
         size_t at = t->find_text("PEOPLE.DB", "BOB");
         ASSERT_NE(at, std::string::npos);
         // The replacement is as long as the original, so the record's layout stays intact and
         // only its text disagrees with the key BOB in the index.
         t->patch("PEOPLE.DB", at, {'R', 'O', 'B'});
       }},
      {"free block overlapping the record after it",
       [](CheckTest* t) {
         Database* db = t->open_people();
         ASSERT_NE(db, nullptr);
         IndexView* byname = db_index(db, "byname");
         const char* bob[] = {"BOB", nullptr};
         ASSERT_EQ(db_find(db, byname, bob), 2);
         // The address has to be taken while the index still stands on BOB, before the record is
         // deleted.
         RecordAddress at = db_current_address(db, byname);
         ASSERT_EQ(db_delete_record(db, at), 1);
         ASSERT_EQ(db_close_all(), 1);
         std::vector<uint8_t> data = t->file("PEOPLE.DB");
         int16_t word = le_get_i16(data.data() + at);
         ASSERT_LT(word, 0);
         uint8_t longer[2];
         // A free block has a negative length word, so subtracting 4 makes it longer: -9 would
         // become -13, reaching four bytes into the next record.
         le_put_i16(longer, static_cast<int16_t>(word - 4));
         t->patch("PEOPLE.DB", static_cast<size_t>(at), {longer[0], longer[1]});
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    // Starting from new files keeps the damage of one fault from showing up in the next.
    std::remove(drive_.host("PEOPLE.DB").c_str());
    std::remove(drive_.host("PEOPLE.IDX").c_str());
    make_people();
    f.plant(this);
    tools::Run r = vornadb({"check", "people"});
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_GE(r.lines.size(), 2u) << r.out;
    // Problem lines first, each naming the database; then the summary.
    for (size_t i = 0; i + 1 < r.lines.size(); ++i) {
      // rfind with position 0 can match only at the start of the line, so this is a prefix test.
      EXPECT_EQ(r.lines[i].rfind("people: ", 0), 0u) << r.lines[i];
    }
    EXPECT_NE(r.lines.back().find("problem"), std::string::npos) << r.lines.back();
  }
}

TEST_F(CheckTest, OneBadDatabaseAmongSeveralFailsTheRun) {
  make_people();
  tools::Run made = vornadb({"create", "other", "--fields", "X", "--index", "byx:X"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The database that cannot be checked stands between two sound ones, so the line for people
  // proves that the run goes on after a failure.
  tools::Run r = vornadb({"check", "other", "missing", "people"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.has_line("other: sound")) << r.out;
  EXPECT_TRUE(r.has_line("people: sound")) << r.out;
  EXPECT_TRUE(r.has_line("missing: 1 problem")) << r.out;
}

}  // namespace
