// The structure tests of the three formats on their own: each refusal rule,
// and the line between a catalog with a few inconsistent entries (warned)
// and a file that is not of the kind (refused).
#include "readers/structure.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/temp_drive.h"
#include "tools/writers/foreign_writers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copy of a CatVerdict in strings of its own, so that it can be returned after the CatVerdict on
// the helper's stack is gone.
struct Verdict {
  bool refused;
  std::string reason;
  std::vector<std::string> warnings;
};

class StructureTest : public ::testing::Test {
 protected:
  PlatStream* Open(const std::string& name, const Bytes& bytes) {
    drive_.write(name, bytes);
    PlatStream* s = plat_stream_open_host(drive_.host(name).c_str());
    EXPECT_NE(s, nullptr);
    // Streams stay open until the fixture ends, even when a later case writes a file of the same
    // name and opens it again. Callers need not close them.
    streams_.push_back(s);
    return s;
  }
  // The destructor body runs before the members are destroyed, so the streams are closed while
  // drive_ still exists.
  ~StructureTest() override {
    for (PlatStream* s : streams_) plat_stream_close(s);
  }

  static Verdict Take(const CatVerdict& v) {
    Verdict out{v.refused, v.reason, {}};
    // Only the first v.warnings elements of the warning array are read.
    for (int i = 0; i < v.warnings; ++i) out.warnings.push_back(v.warning[i]);
    return out;
  }

  Verdict Kalmetrix(const KalmetrixCatalog& k) {
    CatVerdict v;
    cat_check_kalmetrix(Open("K.db", kalmetrix_encode(k)), "K.db", &v);
    return Take(v);
  }
  Verdict Durmond(const Bytes& summary, const Bytes& list) {
    CatVerdict v;
    // The two Open calls are arguments of one call, so their order is unspecified. That does no
    // harm, since they write different files.
    cat_check_durmond(Open("D.sum", summary), "D.sum", Open("D.dta", list), "D.dta", &v);
    return Take(v);
  }
  Verdict Telvanto(const Bytes& bytes) {
    CatVerdict v;
    cat_check_telvanto(Open("T.QX7", bytes), "T.QX7", &v);
    return Take(v);
  }

  TempDrive drive_{'T'};
  std::vector<PlatStream*> streams_;
};

// The catalog has one disk entry ahead of the files, which counts as a consistent entry:
// KalmetrixWith(2, 1) holds 4 entries of which 1 is bad, and KalmetrixWith(0, 0) holds the disk
// alone.
KalmetrixCatalog KalmetrixWith(int good, int bad) {
  KalmetrixCatalog k;
  k.directories = {"\\"};
  k.entries = {kalmetrix_disk("D1", 0, -1, dos_date(1990, 1, 1))};
  for (int i = 0; i < good; ++i) k.entries.push_back(kalmetrix_file("G", "TXT", 0, 1, 0));
  // A directory number the catalog does not list.
  for (int i = 0; i < bad; ++i) k.entries.push_back(kalmetrix_file("B", "TXT", 9, 1, 0));
  return k;
}

TEST_F(StructureTest, KalmetrixEntriesThatBreakTheLayout) {
  struct Case {
    const char* what;
    KalmetrixCatalog catalog;
    bool refused;
    const char* text;  // in the reason, or in the one warning
  };
  KalmetrixCatalog zero_line = KalmetrixWith(1, 0);
  zero_line.categories = {std::string("A\0B", 3)};
  KalmetrixCatalog no_end = KalmetrixWith(0, 0);
  KalmetrixEntry long_name = kalmetrix_file("ABCDEFGHI", "TXT", 0, 1, 0);  // 9 bytes, no zero
  // Two bad entries beside the one disk make 2 of 3, which is more than half and so enough for a
  // refusal. The next two catalogs use the same proportion.
  no_end.entries.insert(no_end.entries.end(), 2, long_name);
  // 0xF800 sets the five hour bits of a DOS time, which gives hour 31, while the date stays valid.
  KalmetrixCatalog bad_time = KalmetrixWith(0, 0);
  bad_time.entries.insert(bad_time.entries.end(), 2,
                          kalmetrix_file("T", "TXT", 0, 1, dos_stamp(1990, 1, 1) | 0xF800));
  KalmetrixCatalog early = KalmetrixWith(0, 0);
  // Inserted at the front, so the disk entry comes third and both files have no disk to belong to.
  early.entries.insert(early.entries.begin(), 2, kalmetrix_file("E", "TXT", 0, 1, 0));
  KalmetrixCatalog blanks = KalmetrixWith(1, 1);
  // Exactly half is still accepted: 2 bad of 4 gives a warning, 3 bad of 5 a refusal. The texts
  // carry the counts, so a change in what is counted as an entry fails here even if the verdict
  // stays the same.
  const Case cases[] = {
      {"a few inconsistent entries", KalmetrixWith(2, 1), false, "1 of the 4 entries"},
      {"half of them", KalmetrixWith(1, 2), false, "2 of the 4 entries"},
      {"more than half", KalmetrixWith(1, 3), true, "3 of its 5 entries break the entry layout"},
      {"a zero byte in a line", zero_line, true, "line 2 of the 1 directory and 1 category"},
      {"names without their zero byte", no_end, true, "2 names without their zero byte"},
      {"impossible times", bad_time, true, "2 impossible dates or times"},
      {"files before the first disk", early, true, "2 files before the first disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = Kalmetrix(c.catalog);
    EXPECT_EQ(v.refused, c.refused) << v.reason;
    if (c.refused) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(v.reason.rfind("not a Kalmetrix catalog: ", 0), 0u) << v.reason;
      EXPECT_NE(v.reason.find(c.text), std::string::npos) << v.reason;
    } else {
      // An assertion rather than an expectation, because the next line reads element 0.
      ASSERT_EQ(v.warnings.size(), 1u);
      EXPECT_NE(v.warnings[0].find(c.text), std::string::npos) << v.warnings[0];
    }
  }
  // Entries of 31 zero bytes count neither way.
  Bytes padded = kalmetrix_encode(KalmetrixWith(1, 1));
  // Five blank entries follow the disk, one good file and one bad one. Counted as bad they would
  // make 6 of 8 and a refusal; counted as good the warning would say 1 of 8. The expected text
  // says 1 of 3.
  padded.insert(padded.end(), 31 * 5, 0);
  CatVerdict v;
  cat_check_kalmetrix(Open("Z.db", padded), "Z.db", &v);
  EXPECT_FALSE(v.refused) << v.reason;
  ASSERT_EQ(v.warnings, 1);
  EXPECT_NE(std::string(v.warning[0]).find("1 of the 3 entries"), std::string::npos)
      << v.warning[0];
}

// Good records come first, then bad ones, whose name field has '_' between the padded name and the
// extension. There is no extra record as in KalmetrixWith, so the total is good + bad.
Bytes DurmondList(int good, int bad) {
  DurmondCatalog d;
  for (int i = 0; i < good + bad; ++i) {
    DurmondFile f;
    f.volume = "V";
    f.name_field = i < good ? durmond_name("F", "TXT") : "F       _TXT";
    d.files.push_back(f);
  }
  return durmond_encode_list(d);
}

// The line lies at one half here too: 2 bad of 4 records is a warning, 3 of 4 a refusal. Passing
// the same list as summary and as list must be refused although the list is good in itself.
// Records made up of zeros only, three of 88 bytes, must give no warning.
TEST_F(StructureTest, DurmondFileListsAndSummaries) {
  DurmondCatalog one;
  one.disks = {DurmondDisk{"V", 0, 0, 1, 0}};
  const Bytes summary = durmond_encode_summary(one);
  struct Case {
    const char* what;
    Bytes summary, list;
    bool refused;
    const char* text;
  } cases[] = {
      {"one record without a name field", summary, DurmondList(3, 1), false, "1 of the 4 records"},
      {"half of them", summary, DurmondList(2, 2), false, "2 of the 4 records"},
      {"more than half", summary, DurmondList(1, 3), true, "3 of the 4 records of D.dta"},
      {"the same bytes under both names", DurmondList(1, 0), DurmondList(1, 0), true,
       "hold the same bytes"},
      {"a list of zero records", summary, Bytes(88 * 3, 0), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = Durmond(c.summary, c.list);
    EXPECT_EQ(v.refused, c.refused) << v.reason;
    // The conditional expression yields a temporary string, which lives as long as this reference
    // bound to it.
    const std::string& said = c.refused ? v.reason : (v.warnings.empty() ? "" : v.warnings[0]);
    EXPECT_NE(said.find(c.text), std::string::npos) << said;
    // An empty text is found in every string, so the check above proves nothing for such a case.
    // The absence of warnings has to be tested separately.
    if (!c.refused && c.text[0] == '\0') {
      EXPECT_TRUE(v.warnings.empty());
    }
  }
}

// A disk table of `disks` disks with one file each, whose first file entry
// is at the stored offsets given (-1: where it lies).
Bytes TelvantoWith(const std::vector<int64_t>& offsets) {
  TelvantoCatalog t;
  for (int64_t offset : offsets) {
    TelvantoDisk d;
    d.volume = "V";
    d.files = {{"F.TXT", false, "", -1, -1}};
    // An offset of -1 keeps the real position; other values are stored as given, even when they
    // point nowhere sensible.
    d.first_offset = offset;
    t.disks.push_back(d);
  }
  return telvanto_encode(t);
}

// A single bad disk entry is only warned about, even when it is the only one in the table. Two bad
// ones of two are refused, whether they point past the end or back into the disk table. A negative
// count is judged by the entries found when it is read as unsigned.
TEST_F(StructureTest, TelvantoDiskEntriesPointingOutsideTheFile) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool refused;
    const char* text;
  } cases[] = {
      {"one disk past the end", TelvantoWith({100000}), false, "1 of the 1 disk entries"},
      {"one of two past the end", TelvantoWith({-1, 100000}), false, "1 of the 2 disk entries"},
      {"two of two past the end", TelvantoWith({100000, 200000}), true,
       "2 of 2 disk entries point outside the file"},
      {"offset 0 and inside the disk table", TelvantoWith({0, 5}), true,
       "2 of 2 disk entries point outside the file"},
      {"a negative count read as its wrap-around", [] {
         Bytes b = TelvantoWith({100000, 200000});
         // The disk count is the 16-bit number at the start of the file. Storing -1 puts FF FF
         // there, which read unsigned is 65535. The expected text speaks of 3 entries although two
         // disks were written, so bytes behind the table are judged as an entry too.
         le_put_i16(b.data(), -1);
         return b;
       }(), true, "is negative (-1), and read as 65535, 3 of 3 disk entries"},
      {"a negative count over one disk", [] {
         Bytes b = TelvantoWith({-1});
         // The same count over one good disk: the file is accepted with a warning, and the text
         // says that no disk is read.
         le_put_i16(b.data(), -1);
         return b;
       }(), false, "is negative (-1): no disk is read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = Telvanto(c.bytes);
    EXPECT_EQ(v.refused, c.refused) << v.reason;
    const std::string said = c.refused ? v.reason : (v.warnings.empty() ? "" : v.warnings[0]);
    EXPECT_NE(said.find(c.text), std::string::npos) << said;
  }
}

}  // namespace
