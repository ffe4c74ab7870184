// vornadb repair on a converted sample catalog: every kind of damage the
// checkers know, planted in the catalog database's index file, and a lost,
// cut or overwritten index file, are repaired into a sound database whose
// records, read through every index, are exactly those before the damage; a
// torn tail and a broken record in the data file are mended and reported; a
// conversion after a repair gives what it gives on the undamaged catalog;
// and a repair that fails at any write or rename leaves the old files as
// they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"
#include "tests/tools/tools_fixture.h"
#include "tools/repair/repair.h"
#include "tools/writers/vorna_schema.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Page size of the catalog's index files. It must equal the page size given to db_setup, since the
// offsets of all planted faults are computed from it.
constexpr uint32_t kPage = 2048;

// Repair reports the databases of a catalog in this same order, which the test of a sound catalog
// compares line by line.
const char* const kBases[] = {"VRNDESC", "VRNCAT", "VRNDISK", "VRNMEMB"};

// An index file's header fields and nodes, for planting damage.
struct IndexBytes {
  // The whole file as one block. Pointers from page() and slot() point into it, so they must not
  // be used after a resize.
  Bytes b;
  uint32_t root() const { return le_get_u32(b.data() + 2); }
  uint32_t page_count() const { return le_get_u32(b.data() + 6); }
  uint32_t first_leaf() const { return le_get_u32(b.data() + 10); }
  uint32_t last_leaf() const { return le_get_u32(b.data() + 14); }
  uint16_t height() const { return le_get_u16(b.data() + 22); }
  // Page 0 is the header and the numbered pages run from 1 to page_count(), which lets 0 stand for
  // "no page" in the links.
  uint8_t* page(uint32_t p) { return b.data() + p * kPage; }
  uint32_t next(uint32_t p) { return le_get_u32(page(p) + 8); }
  // Slots start 16 bytes into a page. A leaf slot has 8 bytes, with the key offset at 0 and the
  // record address at 4; a slot of an internal page has 12, with the child page at 8.
  uint8_t* slot(uint32_t p, int i, int size) { return page(p) + 16 + i * size; }
  void put32(size_t at, uint32_t v) { le_put_u32(b.data() + at, v); }
  // The check word at offset 24 is the XOR of the twelve words before it. A fault in a header
  // field calls this afterwards, so that the checker meets the planted fault and not merely a
  // wrong check word.
  void fix_check_word() {
    uint16_t x = 0;
    for (int i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(b.data() + 2 * i));
    le_put_u16(b.data() + 24, x);
  }
  // The first slot of leaf p whose key begins with `first`, or -1.
  int slot_with_first_byte(uint32_t p, uint8_t first) {
    const int count = le_get_i16(page(p) + 12);
    for (int i = 0; i < count; ++i) {
      const uint8_t* s = slot(p, i, 8);
      // Key offsets count from the start of the page, not from the start of the file.
      if (page(p)[le_get_u16(s)] == first) return i;
    }
    return -1;
  }
  // The leaf holding the free-space entries (the last leaf with a 0xFE key).
  uint32_t free_space_leaf() {
    // Follows the next links from the first leaf, so it needs an intact chain and has to run
    // before any link is damaged. A result of 0 means that no leaf has such an entry.
    uint32_t found = 0;
    for (uint32_t p = first_leaf(); p != 0 && p <= page_count(); p = next(p)) {
      if (slot_with_first_byte(p, 0xFE) >= 0) found = p;
    }
    return found;
  }
};

// Gives each test a converted catalog with some free blocks in it, together with the bytes, the
// listing and the export it had when sound. Tests plant damage in the files, run the repair and
// compare with these; restore() brings the sound state back between cases.
class RepairTest : public tools::VornadbTest {
 public:
  // The order matters: the catalog is created, filled by a converter and thinned out by three
  // deletions, and only then are the reference copies taken. The fixed seed gives the same sample
  // on every run.
  void SetUp() override {
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    tools::Run made = tools::run_program(VORNA_MKCATALOG,
                                  {"kalmetrix", "kal", "--seed", "21", "--disks", "40", "--files",
                                   "12", "--archives", "1", "--members", "3"},
                                  drive_.root(), drive_.root());
    ASSERT_EQ(made.status, 0) << made.err;
    tools::Run conv = tools::run_program(VORNA_KALMCONV, {"kal"}, drive_.root(), drive_.root());
    ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
    // Free blocks, so that free-space entries are rebuilt too: three file
    // records removed, two of them neighbours.
    ASSERT_EQ(db_setup(24, 2048), 1);
    Database* db = open_database(drive_.dos("VRNCAT"));
    ASSERT_NE(db, nullptr);
    // Addresses are gathered in full before anything is deleted, so no deletion happens under a
    // running index walk.
    std::vector<RecordAddress> addresses;
    IndexView* byname = db_index(db, "vrncatfn");
    ASSERT_NE(byname, nullptr);
    while (db_next(db, byname) == 1) addresses.push_back(db_current_address(db, byname));
    // Sorting by address puts records in file order, so positions 200 and 201 are neighbours in
    // the file, while 17 stands apart.
    std::sort(addresses.begin(), addresses.end());
    // Also guarantees that the highest position used below, 201, exists.
    ASSERT_GT(addresses.size(), 400u);
    for (size_t i : {size_t{17}, size_t{200}, size_t{201}}) {
      ASSERT_EQ(db_delete_record(db, addresses[i]), 1);
    }
    // The engine must be closed before the files are copied, so that the copies hold finished
    // databases.
    ASSERT_EQ(db_close_all(), 1);

    IndexBytes idx{drive_.read("VRNCAT.IDX")};
    // Several faults edit the root as an internal page with 12-byte slots, and many others use the
    // second leaf. With a height of 1 the root would itself be the only leaf.
    ASSERT_GE(idx.height(), 2) << "the sample must give the catalog index an internal level";
    for (const char* base : kBases) {
      // The key is the full file name, which restore() passes straight back to write().
      pristine_[std::string(base) + ".DB"] = drive_.read(std::string(base) + ".DB");
      pristine_[std::string(base) + ".IDX"] = drive_.read(std::string(base) + ".IDX");
    }
    // Both references are taken after the deletions, so a repair that brought a deleted record
    // back would show up as a difference.
    before_ = listing("VRNCAT");
    export_before_ = export_all();
  }

  // Besides the eight database files this clears the backups of earlier repairs; otherwise a check
  // that .OLD exists, or does not, could be answered by the case before. Most of these backups are
  // absent, so the result of remove is not looked at.
  void restore() {
    for (const auto& [name, bytes] : pristine_) drive_.write(name, bytes);
    for (const char* base : kBases) {
      for (const char* ext : {".OLD", ".ODB"}) std::remove(drive_.host(std::string(base) + ext).c_str());
    }
  }

  // Every entry of every index of `base`, in index order: index name,
  // record address and the record's texts. Reads through the engine.
  std::vector<std::string> listing(const std::string& base) {
    std::vector<std::string> out;
    // A failure gives a one-line listing that equals no real one, so the caller's comparison fails
    // with a readable text.
    if (db_setup(24, 2048) != 1) return {"setup failed"};
    Database* db = open_database(drive_.dos(base));
    if (db == nullptr || db_error != DB_OK) {
      db_close_all();
      return {"open failed"};
    }
    std::vector<std::string> names;
    for (char** n = db_index_names(db); n != nullptr && *n != nullptr; ++n) names.push_back(*n);
    const int16_t count = db_field_count(db);
    std::vector<char*> fields(static_cast<size_t>(count) + 1);
    // 32767 is the largest size that fits the int16_t that db_read is given.
    std::vector<char> buffer(32767);
    for (const std::string& name : names) {
      IndexView* v = db_index(db, name.c_str());
      while (v != nullptr && db_next(db, v) == 1) {
        // Each line starts as index name, bar, address, bar. without() and the data-file test pick
        // the address out of this form, so they must change with it.
        std::string line = name + "|" + std::to_string(db_current_address(db, v));
        if (db_read(db, v, fields.data(), buffer.data(), static_cast<int16_t>(buffer.size())) != 1) {
          // One unreadable record ends the walk of this index only; the other indexes are still
          // listed.
          ADD_FAILURE() << base << ": " << line << " cannot be read";
          break;
        }
        for (int16_t f = 0; f < count && fields[static_cast<size_t>(f)] != nullptr; ++f) {
          line += std::string("|") + fields[static_cast<size_t>(f)];
        }
        out.push_back(line);
      }
    }
    // Closing here releases the database, so that the vornadb programs run afterwards can get at
    // it.
    db_close_all();
    return out;
  }

  // A second view of the records, taken through the command-line program rather than through the
  // engine calls of listing().
  std::string export_all() {
    tools::Run r = vornadb({"export", ".", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // The listing without the entries of the record at `address`.
  std::vector<std::string> without(const std::vector<std::string>& lines, RecordAddress address) {
    std::vector<std::string> out;
    // The bars on both sides keep address 12 from matching 123 or 512. A record has one line for
    // every index it is in, and all of them are dropped.
    const std::string tag = "|" + std::to_string(address) + "|";
    for (const std::string& l : lines) {
      if (l.find(tag) == std::string::npos) out.push_back(l);
    }
    return out;
  }

  bool has_line_ending(const tools::Run& r, const std::string& tail) {
    for (const std::string& l : r.lines) {
      // The length test comes first because the subtraction is unsigned and would wrap round for a
      // line shorter than the tail.
      if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
    return false;
  }

  // Repairs the whole catalog after damage to VRNCAT alone. The other three must be reported as
  // sound, the checker must then accept everything, and no $R work file may be left behind.
  void expect_repaired_and_sound(const std::string& what) {
    tools::Run r = vornadb({"repair", "."});
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    EXPECT_TRUE(r.has_line(".\\VRNCAT: repaired")) << what << "\n" << r.out << r.err;
    for (const char* other : {".\\VRNDESC: sound", ".\\VRNDISK: sound", ".\\VRNMEMB: sound"}) {
      EXPECT_TRUE(r.has_line(other)) << what << "\n" << r.out;
    }
    tools::Run check = vornadb({"check", "."});
    EXPECT_EQ(check.status, 0) << what << "\n" << check.out;
    EXPECT_FALSE(drive_.exists("VRNCAT$R.IDX")) << what;
    EXPECT_FALSE(drive_.exists("VRNCAT$R.DB")) << what;
  }

  std::map<std::string, Bytes> pristine_;
  std::vector<std::string> before_;
  std::string export_before_;
};

// Each round starts from the sound files, plants one fault, makes sure that the checker sees it,
// repairs, and compares the listing and the export with those from before the damage.
TEST_F(RepairTest, EachIndexFaultIsRepairedWithTheSameRecordsThroughEveryIndex) {
  struct Fault {
    const char* what;
    // Changes the bytes in memory only; the loop below writes them to disk.
    std::function<void(IndexBytes&)> plant;
  };
  // Most page faults go into the second leaf, which has a neighbour before it and lies away from
  // the start of the chain. Header faults other than the first one recompute the check word.
  const Fault faults[] = {
      {"header check word wrong", [](IndexBytes& x) { x.b[24] ^= 1; }},
      {"page count beyond the file",
       [](IndexBytes& x) { x.put32(6, x.page_count() + 50), x.fix_check_word(); }},
      {"root outside the pages",
       [](IndexBytes& x) { x.put32(2, x.page_count() + 7), x.fix_check_word(); }},
      {"height one too many",
       [](IndexBytes& x) { le_put_u16(x.b.data() + 22, x.height() + 1), x.fix_check_word(); }},
      {"first leaf in the header is the last one",
       [](IndexBytes& x) { x.put32(10, x.last_leaf()), x.fix_check_word(); }},
      {"leaf chain pointing at a page that does not exist",
       [](IndexBytes& x) { le_put_u32(x.page(x.first_leaf()) + 8, 999); }},
      {"previous link of the second leaf wrong",
       [](IndexBytes& x) { le_put_u32(x.page(x.next(x.first_leaf())) + 4, 0); }},
      {"entry count of a leaf too large",
       [](IndexBytes& x) {
         uint8_t* p = x.page(x.next(x.first_leaf()));
         // The count now covers three slots that were never filled in as entries.
         le_put_i16(p + 12, static_cast<int16_t>(le_get_i16(p + 12) + 3));
       }},
      {"key offset outside the key area",
       [](IndexBytes& x) { le_put_u16(x.slot(x.next(x.first_leaf()), 2, 8), 5); }},
      {"two slots swapped",
       [](IndexBytes& x) {
         // Exchanges slots 3 and 4, so two entries stand in the wrong order while each of them
         // stays valid.
         uint8_t* a = x.slot(x.next(x.first_leaf()), 3, 8);
         uint8_t t[8];
         std::memcpy(t, a, 8);
         std::memcpy(a, a + 8, 8);
         std::memcpy(a + 8, t, 8);
       }},
      {"one entry twice",
       [](IndexBytes& x) {
         uint8_t* a = x.slot(x.next(x.first_leaf()), 3, 8);
         // Slot 4 becomes a copy of slot 3, so the entry that was in slot 4 is lost as well as the
         // other one doubled.
         std::memcpy(a + 8, a, 8);
       }},
      {"two different keys sharing bytes",
       [](IndexBytes& x) {
         uint8_t* a = x.slot(x.next(x.first_leaf()), 5, 8);
         // Only the first 4 bytes are copied. Slot 6 then uses the key bytes of slot 5 but keeps
         // its own record address.
         std::memcpy(a + 8, a, 4);
       }},
      {"separator above the entries of its child",
       [](IndexBytes& x) {
         uint8_t* root = x.page(x.root());
         uint8_t* s = root + 16 + 1 * 12;
         // Takes the second slot of the root, at 16 + 12 = 28, and changes the second byte of its
         // key. '~' sorts after letters and digits, so the separator moves up, while the unchanged
         // first byte keeps it in its group of keys.
         root[le_get_u16(s) + 1] = '~';
       }},
      {"child page outside the file",
       [](IndexBytes& x) { le_put_u32(x.page(x.root()) + 16 + 0 * 12 + 8, 9999); }},
      {"one child reached twice",
       [](IndexBytes& x) {
         uint8_t* root = x.page(x.root());
         // The second child link becomes a copy of the first, which also leaves the former second
         // child without a parent.
         le_put_u32(root + 16 + 1 * 12 + 8, le_get_u32(root + 16 + 0 * 12 + 8));
       }},
      {"a free page inside the tree",
       [](IndexBytes& x) { le_put_u32(x.page(x.next(x.first_leaf())), 0); }},
      {"a page neither in the tree nor free",
       [](IndexBytes& x) {
         // The file grows by one zeroed page and the header counts it, so size and page count
         // agree. The only thing wrong is that nothing leads to the page.
         x.b.resize(x.b.size() + kPage, 0);
         x.put32(6, x.page_count() + 1);
         x.fix_check_word();
       }},
      {"free-list head on a tree page",
       [](IndexBytes& x) { x.put32(18, x.first_leaf()), x.fix_check_word(); }},
      {"index entry pointing where no record begins",
       [](IndexBytes& x) {
         uint8_t* s = x.slot(x.next(x.first_leaf()), 0, 8);
         // One byte further on is the middle of the record's length word, where no record can
         // begin.
         le_put_i32(s + 4, le_get_i32(s + 4) + 1);
       }},
      {"index key no longer matching its record",
       [](IndexBytes& x) {
         uint32_t p = x.next(x.first_leaf());
         uint8_t* s = x.slot(p, 4, 8);
         uint8_t* key = x.page(p) + le_get_u16(s);
         // Picks a letter that differs from the present one, so the key really changes even when
         // it already has a Q there.
         key[1] = key[1] == 'Q' ? 'R' : 'Q';
       }},
      {"free-space entry with the wrong size",
       [](IndexBytes& x) {
         uint32_t p = x.free_space_leaf();
         // A failed assertion leaves only this lambda. The fault is then not planted, and the loop
         // reports that the checker saw nothing.
         ASSERT_NE(p, 0u);
         uint8_t* s = x.slot(p, x.slot_with_first_byte(p, 0xFE), 8);
         // Adds 2 to the four-byte value of the first free-space entry in that leaf and leaves its
         // key alone.
         le_put_i32(s + 4, le_get_i32(s + 4) + 2);
       }},
      {"catalog entry naming a field the data file lacks",
       [](IndexBytes& x) {
         // 8 letters, a zero and 8 letters make 17 bytes, so offset 16 is the final E and the
         // field name becomes FILENAMX.
         const std::string entry("vrncatfn\0FILENAME", 17);
         auto at = std::search(x.b.begin(), x.b.end(), entry.begin(), entry.end());
         ASSERT_NE(at, x.b.end());
         *(at + 16) = 'X';
       }},
      {"index file cut to half its pages",
       [](IndexBytes& x) { x.b.resize((x.b.size() / kPage / 2) * kPage); }},
      {"index file of zero bytes", [](IndexBytes& x) { x.b.clear(); }},
      {"index file of random bytes",
       [](IndexBytes& x) {
         // A fixed seed gives the same garbage on every run, so a failure can be repeated.
         std::mt19937 rng(5);
         for (uint8_t& c : x.b) c = static_cast<uint8_t>(rng());
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    restore();
    IndexBytes idx{drive_.read("VRNCAT.IDX")};
    f.plant(idx);
    drive_.write("VRNCAT.IDX", idx.b);
    tools::Run damaged = vornadb({"check", "."});
    // Without this a fault that changed nothing of importance would pass as repaired.
    EXPECT_EQ(damaged.status, 1) << "the fault is not one the checker sees";
    expect_repaired_and_sound(f.what);
    EXPECT_EQ(listing("VRNCAT"), before_);
    EXPECT_EQ(export_all(), export_before_);
    // The damaged file is kept.
    EXPECT_EQ(drive_.read("VRNCAT.OLD"), idx.b);
  }

  // A missing index file: the definitions come from the Vorna schema.
  restore();
  std::remove(drive_.host("VRNCAT.IDX").c_str());
  tools::Run r = vornadb({"repair", "."});
  // With the file gone there is no old definition to read and nothing to keep, so the source is
  // named in the report and no .OLD may appear.
  EXPECT_TRUE(r.has_line(".\\VRNCAT: index file: missing")) << r.out;
  EXPECT_TRUE(has_line_ending(r, "from the Vorna schema (the old index file is missing)")) << r.out;
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
  EXPECT_EQ(listing("VRNCAT"), before_);
  EXPECT_FALSE(drive_.exists("VRNCAT.OLD"));
}

TEST_F(RepairTest, SoundCatalogIsLeftAloneAndDryRunWritesNothing) {
  tools::Run sound = vornadb({"repair", "."});
  EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
  // The whole output is compared, so any additional message about a sound catalog fails the test.
  EXPECT_EQ(sound.lines, (std::vector<std::string>{".\\VRNDESC: sound", ".\\VRNCAT: sound",
                                                   ".\\VRNDISK: sound", ".\\VRNMEMB: sound"}));
  EXPECT_FALSE(drive_.exists("VRNCAT.OLD"));

  IndexBytes idx{drive_.read("VRNCAT.IDX")};
  // Page 999 does not exist, so the leaf chain breaks after its first leaf.
  le_put_u32(idx.page(idx.first_leaf()) + 8, 999);
  drive_.write("VRNCAT.IDX", idx.b);
  tools::Run dry = vornadb({"repair", "--dry-run", "."});
  // A dry run that finds damage still ends with status 0, since it did what was asked.
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_TRUE(dry.has_line(".\\VRNCAT: would be repaired")) << dry.out;
  EXPECT_TRUE(has_line_ending(dry, "entries")) << dry.out;
  EXPECT_EQ(drive_.read("VRNCAT.IDX"), idx.b);
  EXPECT_FALSE(drive_.exists("VRNCAT.OLD"));
  EXPECT_FALSE(drive_.exists("VRNCAT$R.IDX"));

  // --force rebuilds a sound database; --no-backup keeps no old file; the
  // new file keeps the old one's permissions.
  restore();
  // The mode is set explicitly, so that the check below does not depend on the umask of the test
  // run.
  ASSERT_EQ(chmod(drive_.host("VRNDISK.IDX").c_str(), 0640), 0);
  tools::Run forced = vornadb({"repair", "--force", "--no-backup", "vrndisk"});
  EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
  EXPECT_TRUE(forced.has_line("vrndisk: repaired")) << forced.out;
  EXPECT_FALSE(drive_.exists("VRNDISK.OLD"));
  struct stat st;
  ASSERT_EQ(stat(drive_.host("VRNDISK.IDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The rebuilt file passes the check but is laid out differently from the converter's, which
  // shows that --force really rebuilt it.
  EXPECT_NE(drive_.read("VRNDISK.IDX"), pristine_["VRNDISK.IDX"]);
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
}

TEST_F(RepairTest, HelpAndCommandLineErrors) {
  tools::Run help = vornadb({"repair", "--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the very start of the text.
  EXPECT_EQ(help.out.rfind("usage: vornadb repair", 0), 0u) << help.out;
  EXPECT_NE(vornadb({"--help"}).out.find("repair"), std::string::npos);
  // No target, an unknown option, an option without its value, and two targets. These are errors
  // of the command line and give status 2, while a repair that was tried and failed gives 1.
  const std::vector<std::vector<std::string>> usage = {
      {"repair"}, {"repair", ".", "--bogus"}, {"repair", ".", "--index"}, {"repair", ".", "."}};
  for (const std::vector<std::string>& args : usage) {
    tools::Run r = vornadb(args);
    EXPECT_EQ(r.status, 2) << args.back() << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  tools::Run missing = vornadb({"repair", "nosuch"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.has_line("nosuch: not repaired")) << missing.out;
  EXPECT_NE(missing.err.find("cannot read the data file"), std::string::npos) << missing.err;

  // An index file that is there but cannot be read is never replaced.
  std::remove(drive_.host("VRNDESC.IDX").c_str());
  // A directory under the index file's name exists but cannot be read as a file. Unlike removed
  // permissions, this also works when the tests run as root.
  ASSERT_EQ(mkdir(drive_.host("VRNDESC.IDX").c_str(), 0755), 0);
  tools::Run unreadable = vornadb({"repair", "vrndesc"});
  EXPECT_EQ(unreadable.status, 1) << unreadable.out;
  EXPECT_NE(unreadable.err.find("cannot be read"), std::string::npos) << unreadable.err;
  struct stat st;
  EXPECT_EQ(stat(drive_.host("VRNDESC.IDX").c_str(), &st), 0);
  // The repair must have left the directory where it was, neither renamed nor replaced.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(drive_.host("VRNDESC.IDX").c_str());
}

TEST_F(RepairTest, IndexDefinitionsComeFromIndexOptionsWhenNothingElseHasThem) {
  // Named as a BASE, the database gets no schema: without its old index
  // file repair refuses and says what is missing.
  std::remove(drive_.host("VRNMEMB.IDX").c_str());
  tools::Run refused = vornadb({"repair", "vrnmemb"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(refused.has_line("vrnmemb: not repaired")) << refused.out;
  EXPECT_NE(refused.err.find("no index definitions"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--index"), std::string::npos) << refused.err;
  EXPECT_FALSE(drive_.exists("VRNMEMB.IDX"));

  // The option is well formed, but its field is not in the data file, so this fails in the repair
  // with status 1. "broken" has no colon and is already refused as a command line, with status 2.
  tools::Run wrong = vornadb({"repair", "vrnmemb", "--index", "x:NOSUCH"});
  EXPECT_EQ(wrong.status, 1) << wrong.out;
  EXPECT_NE(wrong.err.find("NOSUCH"), std::string::npos) << wrong.err;
  EXPECT_EQ(vornadb({"repair", "vrnmemb", "--index", "broken"}).status, 2);

  // These are the definitions the catalog had before, so the export must come out the same as the
  // reference.
  const std::vector<std::string> want = {"file index:MEMBER", "disk index:DISKNO,ARCHIVE"};
  tools::Run r = vornadb({"repair", "vrnmemb", "--index", want[0], "--index", want[1]});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_ending(r, "2 indexes from --index (the old index file is missing)")) << r.out;
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
  EXPECT_EQ(export_all(), export_before_);
}

TEST_F(RepairTest, TornTailAndBrokenRecordInTheDataFileAreMendedAndReported) {
  // Torn tail: the last record loses its last three bytes.
  Bytes data = drive_.read("VRNCAT.DB");
  const std::vector<std::string> all = before_;
  // The record at the highest address is the last one in the file.
  RecordAddress last = 0;
  // In a line such as "vrncatfn|1234|ONE" the address starts at position 9, just after the first
  // bar, and runs up to the next bar, giving 1234.
  for (const std::string& l : all) {
    const size_t a = l.find('|') + 1;
    last = std::max<RecordAddress>(last, std::stoi(l.substr(a, l.find('|', a) - a)));
  }
  // The length word of the last record now announces three bytes more than the file has, so the
  // walk can only cut at the start of that record.
  data.resize(data.size() - 3);
  drive_.write("VRNCAT.DB", data);
  tools::Run torn = vornadb({"repair", "."});
  EXPECT_EQ(torn.status, 0) << torn.out << torn.err;
  // The address of a record is the offset of its length word, so it is also the new file size. The
  // dropped bytes are counted from the torn file, not from the original one.
  EXPECT_TRUE(has_line_ending(torn, "the file is cut back to " + std::to_string(last) + " bytes (" +
                                        std::to_string(data.size() - static_cast<size_t>(last)) +
                                        " bytes dropped)"))
      << torn.out;
  EXPECT_TRUE(torn.has_line(".\\VRNCAT: repaired")) << torn.out;
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
  EXPECT_EQ(listing("VRNCAT"), without(before_, last));
  // .ODB keeps the data file as the repair found it, with the torn tail still on.
  EXPECT_EQ(drive_.read("VRNCAT.ODB"), data);
  EXPECT_EQ(drive_.read("VRNCAT.DB").size(), static_cast<size_t>(last));

  // Broken record: a record in the middle loses its zero bytes.
  restore();
  data = drive_.read("VRNCAT.DB");
  const std::string& middle = before_[before_.size() / 2];
  const size_t a = middle.find('|') + 1;
  // Taken from the middle of the listing, which is in index order, so the record may lie anywhere
  // in the file.
  const RecordAddress broken = std::stoi(middle.substr(a, middle.find('|', a) - a));
  const int16_t n = le_get_i16(data.data() + broken);
  // A negative length would mark a free block, and there would be no record to break.
  ASSERT_GT(n, 0);
  // Overwrites all n bytes after the length word. Without a single zero byte no field ends, hence
  // the "0 of its 6 fields" in the report.
  std::memset(data.data() + broken + 2, 'X', static_cast<size_t>(n));
  drive_.write("VRNCAT.DB", data);
  tools::Run r = vornadb({"repair", "."});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_ending(r, "record at " + std::to_string(broken) +
                                     " holds 0 of its 6 fields; it becomes a free block of " +
                                     std::to_string(n) + " bytes"))
      << r.out;
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
  EXPECT_EQ(listing("VRNCAT"), without(before_, broken));
  Bytes mended = drive_.read("VRNCAT.DB");
  // The record becomes a free block in place by turning its length word negative, so no other
  // record moves.
  EXPECT_EQ(le_get_i16(mended.data() + broken), -n);
}

TEST_F(RepairTest, OtherPageSizesAndADamagedDataHeader) {
  // A database of 512-byte pages keeps its page size; one whose header is
  // unreadable gets 2048.
  tools::Run made = vornadb({"create", "people", "--fields", "NAME,CITY", "--index",
                             "byname:NAME", "--index", "by city:CITY,NAME", "--page-size", "512"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<Record> people;
  for (int i = 0; i < 300; ++i) {
    // 7919 and 1000 have no common factor, so the 300 names are all different and arrive out of
    // order: N0, N919, N838. The cities repeat after 13, so the second index has to order many
    // equal cities by name.
    people.push_back({"N" + std::to_string(i * 7919 % 1000), "C" + std::to_string(i % 13)});
  }
  insert("PEOPLE", people);
  const std::vector<std::string> want = listing("PEOPLE");
  // 300 records in two indexes make 600 lines.
  ASSERT_EQ(want.size(), 600u);
  Bytes idx = drive_.read("PEOPLE.IDX");
  ASSERT_GT(idx.size(), 8 * 512u);
  // Overwrites pages 3 and 4, bytes 1536 to 2559. The header in page 0 stays intact, so the page
  // size can still be read from it.
  for (size_t i = 3 * 512; i < 5 * 512; ++i) idx[i] = 0xEE;
  drive_.write("PEOPLE.IDX", idx);
  tools::Run r = vornadb({"repair", "people"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_ending(r, "pages of 512 bytes")) << r.out;
  EXPECT_EQ(listing("PEOPLE"), want);
  EXPECT_EQ(le_get_i16(drive_.read("PEOPLE.IDX").data()), 512);

  idx = drive_.read("PEOPLE.IDX");
  // Turns the page size from 512 into 576, which the unchanged check word no longer matches.
  // Neither a schema nor --index is given here, so the index definitions still have to come from
  // the old file.
  idx[0] ^= 0x40;  // page size and check word disagree
  drive_.write("PEOPLE.IDX", idx);
  r = vornadb({"repair", "people"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_ending(r, "pages of 2048 bytes")) << r.out;
  EXPECT_EQ(listing("PEOPLE"), want);

  // Without the field dictionary nothing is rebuilt and nothing written.
  Bytes data = drive_.read("PEOPLE.DB");
  // Announces a name block of 32767 bytes, far more than this small file holds, so the field names
  // cannot be read.
  le_put_i16(data.data(), 0x7FFF);
  drive_.write("PEOPLE.DB", data);
  const Bytes idx_before = drive_.read("PEOPLE.IDX");
  r = vornadb({"repair", "people"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.has_line("people: not repaired")) << r.out;
  EXPECT_NE(r.err.find("header is damaged"), std::string::npos) << r.err;
  // Both files are compared, since a refusal must not leave even a half-finished change.
  EXPECT_EQ(drive_.read("PEOPLE.DB"), data);
  EXPECT_EQ(drive_.read("PEOPLE.IDX"), idx_before);
}

TEST_F(RepairTest, ConversionAfterRepairGivesWhatItGivesOnTheUndamagedCatalog) {
  // Runs twice with the same seed and therefore the same input. The tel files of the first run are
  // still there at the second, because restore() covers only the four databases; hence --force.
  auto convert_more = [this]() {
    tools::Run made = tools::run_program(VORNA_MKCATALOG,
                                  {"telvanto", "tel", "--seed", "22", "--disks", "6", "--files", "9", "--force"},
                                  drive_.root(), drive_.root());
    ASSERT_EQ(made.status, 0) << made.err;
    tools::Run conv = tools::run_program(VORNA_TELVCONV, {"tel"}, drive_.root(), drive_.root());
    ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
  };
  convert_more();
  // The reference is what the conversion gives on the sound catalog. It has to be taken before
  // restore() undoes that conversion.
  const std::string undamaged_export = export_all();
  std::map<std::string, Bytes> undamaged_data;
  for (const char* base : kBases) undamaged_data[base] = drive_.read(std::string(base) + ".DB");

  restore();
  IndexBytes idx{drive_.read("VRNCAT.IDX")};
  std::mt19937 rng(9);
  // Two kinds of loss are combined, an overwritten index file for VRNCAT and a missing one for
  // VRNDISK.
  for (uint8_t& c : idx.b) c = static_cast<uint8_t>(rng());
  drive_.write("VRNCAT.IDX", idx.b);
  std::remove(drive_.host("VRNDISK.IDX").c_str());
  tools::Run r = vornadb({"repair", "."});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  convert_more();
  EXPECT_EQ(export_all(), undamaged_export);
  for (const char* base : kBases) {
    // Equal data bytes also mean that the new records went to the same places as on the undamaged
    // catalog, so the free space was rebuilt correctly. Index files are not compared, as a rebuilt
    // one may be laid out differently.
    EXPECT_EQ(drive_.read(std::string(base) + ".DB"), undamaged_data[base]) << base;
  }
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
}

// The repair run in this process, so that the fault switch and failing file
// operations reach it.
class RepairFaultTest : public RepairTest {
 public:
  RepairResult repair_here(bool backup = true) {
    if (db_setup(24, 2048) != 1) return RepairResult::kFailed;
    RepairRequest request;
    request.dos = drive_.dos("VRNCAT");
    request.schema = vorna_index_definitions(VORNA_CATALOG_DB, &request.schema_count);
    request.backup = backup;
    std::vector<std::string> lines;
    std::string error;
    const RepairResult r = repair_database(request, &lines, &error);
    plat_fault_clear();
    db_close_all();
    return r;
  }

  // Damage: a garbage index file, and (when `tail`) a torn data file.
  void damage(bool tail) {
    restore();
    IndexBytes idx{drive_.read("VRNCAT.IDX")};
    // Changes every seventh byte after the header page. XOR with a value other than zero alters
    // each byte it touches, so every page is damaged while the header still reads correctly.
    for (size_t i = kPage; i < idx.b.size(); i += 7) idx.b[i] ^= 0x5A;
    drive_.write("VRNCAT.IDX", idx.b);
    if (tail) {
      Bytes data = drive_.read("VRNCAT.DB");
      // One missing byte is enough to make the last record run past the end of the file.
      data.resize(data.size() - 1);
      drive_.write("VRNCAT.DB", data);
    }
    // Kept as read back from disk; expect_untouched() compares against these bytes and not against
    // the sound ones.
    damaged_db_ = drive_.read("VRNCAT.DB");
    damaged_idx_ = drive_.read("VRNCAT.IDX");
  }

  void expect_untouched(const std::string& what) {
    EXPECT_EQ(drive_.read("VRNCAT.DB"), damaged_db_) << what;
    EXPECT_EQ(drive_.read("VRNCAT.IDX"), damaged_idx_) << what;
    EXPECT_FALSE(drive_.exists("VRNCAT$R.DB")) << what;
    EXPECT_FALSE(drive_.exists("VRNCAT$R.IDX")) << what;
    EXPECT_FALSE(drive_.exists("REPAIR$R.LST")) << what;
  }

  Bytes damaged_db_, damaged_idx_;
};

TEST_F(RepairFaultTest, FailingWritesOpensReadsAndSeeksLeaveTheOldFilesUntouched) {
  for (bool tail : {false, true}) {
    SCOPED_TRACE(tail ? "with a torn data file" : "index file only");
    damage(tail);
    ASSERT_EQ(db_setup(24, 2048), 1);
    RepairRequest request;
    request.dos = drive_.dos("VRNCAT");
    request.schema = vorna_index_definitions(VORNA_CATALOG_DB, &request.schema_count);
    std::vector<std::string> lines;
    std::string error;
    plat_fault_count_only();
    ASSERT_EQ(repair_database(request, &lines, &error),
              RepairResult::kRepaired)
        << error;
    int32_t calls[PLAT_OP_COUNT];
    for (int op = 0; op < PLAT_OP_COUNT; ++op) calls[op] = plat_fault_calls(static_cast<PlatFaultOp>(op));
    plat_fault_clear();
    db_close_all();
    const std::vector<std::string> repaired = listing("VRNCAT");
    ASSERT_GT(calls[PLAT_OP_WRITE], 10);
    ASSERT_GT(calls[PLAT_OP_SYNC], 4);
    for (PlatFaultOp op : {PLAT_OP_WRITE, PLAT_OP_SYNC, PLAT_OP_OPEN, PLAT_OP_READ, PLAT_OP_SEEK}) {
      // Every write (renames, links and removals count as writes), sync and
      // open fails in turn; of the many reads and seeks (the checkers read
      // every record) an even spread of about thirty. Opens, syncs and seeks
      // move no data: a short one is a failing one.
      const int32_t n = calls[op];
      const int32_t stride =
          (op == PLAT_OP_WRITE || op == PLAT_OP_OPEN || op == PLAT_OP_SYNC) ? 1 : std::max(1, n / 30);
      const bool moves_data = op == PLAT_OP_WRITE || op == PLAT_OP_READ;
      int32_t failed = 0, runs = 0;
      for (int32_t nth = 1; nth <= n; nth += stride) {
        for (PlatFaultMode mode : {PLAT_FAULT_FAIL, PLAT_FAULT_SHORT}) {
          if (mode == PLAT_FAULT_SHORT && !moves_data) continue;
          const std::string what = "op " + std::to_string(op) + " call " + std::to_string(nth) +
                                   (mode == PLAT_FAULT_SHORT ? " short" : " failing");
          damage(tail);
          plat_fault_arm(op, nth, mode);
          ++runs;
          // A page whose write-back failed stays dirty and may reach the file
          // at a later write-back, and a failed read may only make a checker
          // of the old files report more; then the repair may still finish
          // soundly.
          if (repair_here() == RepairResult::kFailed) {
            ++failed;
            expect_untouched(what);
          } else {
            EXPECT_EQ(listing("VRNCAT"), repaired) << what;
            EXPECT_EQ(vornadb({"check", "."}).status, 0) << what;
          }
        }
      }
      if (op == PLAT_OP_WRITE) {
        EXPECT_GT(failed, runs / 2);
      }
    }
  }
}

}  // namespace

// All or nothing across the databases of one repair: when one of them cannot
// be repaired, none is replaced, even one that could be.
TEST_F(RepairTest, OneDatabaseThatCannotBeRepairedKeepsEveryOtherAsItWas) {
  IndexBytes idx{drive_.read("VRNCAT.IDX")};
  for (size_t i = kPage; i < idx.b.size(); i += 7) idx.b[i] ^= 0x5A;
  drive_.write("VRNCAT.IDX", idx.b);
  Bytes disk = drive_.read("VRNDISK.DB");
  le_put_i16(disk.data() + 2, 0x7FFF);  // more fields than the name block holds
  drive_.write("VRNDISK.DB", disk);
  std::map<std::string, Bytes> before;
  for (const char* base : kBases) {
    for (const char* ext : {".DB", ".IDX"}) {
      before[std::string(base) + ext] = drive_.read(std::string(base) + ext);
    }
  }
  tools::Run r = vornadb({"repair", "."});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.has_line(".\\VRNCAT: not repaired")) << r.out;
  EXPECT_TRUE(r.has_line(".\\VRNDISK: not repaired")) << r.out;
  EXPECT_NE(r.err.find("nothing was replaced"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("header is damaged"), std::string::npos) << r.err;
  for (const auto& [name, bytes] : before) EXPECT_EQ(drive_.read(name), bytes) << name;
  for (const char* left : {"VRNCAT$R.IDX", "VRNCAT$R.DB", "VRNCAT.OLD", "REPAIR$R.LST"}) {
    EXPECT_FALSE(drive_.exists(left)) << left;
  }
}

// Repair takes the database's exclusive lock: while another program has the
// database open, it is refused and changes nothing.
TEST_F(RepairTest, RefusedWhileAnotherProgramHasTheDatabaseOpen) {
  ASSERT_EQ(db_setup(24, 2048), 1);
  Database* db = open_database(drive_.dos("VRNCAT"));
  ASSERT_NE(db, nullptr);
  tools::Run r = vornadb({"repair", "VRNCAT", "--force"});
  EXPECT_EQ(r.status, 3) << r.out;  // busy, not damaged
  EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
  ASSERT_EQ(db_close_all(), 1);
  EXPECT_EQ(drive_.read("VRNCAT.DB"), pristine_["VRNCAT.DB"]);
  EXPECT_EQ(drive_.read("VRNCAT.IDX"), pristine_["VRNCAT.IDX"]);
}

// A run that died left its journal beside the database: repair rolls that
// run back before it reads anything, so the rebuilt index describes the data
// as it was before the run, and no later rollback can write old bytes over it.
TEST_F(RepairTest, RollsBackAnInterruptedRunFirst) {
  // A run that stores records, writes the changed pages out and dies
  // before it commits.
  const int status = interrupted_vrncat_run(300, "NEWDISK    \\", "vrncatfn");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_NE(drive_.read("VRNCAT.DB"), pristine_["VRNCAT.DB"]) << "the run changed nothing";

  tools::Run r = vornadb({"repair", ".", "--force"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(drive_.read("VRNCAT.DB"), pristine_["VRNCAT.DB"]);
  EXPECT_EQ(export_all(), export_before_);
  EXPECT_EQ(vornadb({"check", "."}).status, 0);
}
