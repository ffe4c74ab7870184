// A small Vorna catalog converted from all three foreign formats, for the
// tests of the commands that answer questions about a catalog.
#ifndef VORNA_TESTS_TOOLS_SAMPLE_CATALOG_H_
#define VORNA_TESTS_TOOLS_SAMPLE_CATALOG_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/tools/tools_fixture.h"
#include "tools/writers/foreign_writers.h"

namespace tools {

class SampleCatalogTest : public VornadbTest {
 protected:
  // Kalmetrix: PICS01 holds PHOTO.ZIP with two members, TOOLS.BAS (a kept
  // extension) and README (none); WORK02 holds PHOTO.GIF and REPORT.DOC.
  // Durmond: DURM01 (volume not blank-filled, so the location and the disk
  // record write it differently) with two described files. Telvanto: TELV01
  // with a lower-case, described name.
  // Disk numbers: PICS01 1, WORK02 2, DURM01 3, TELV01 4.
  void SetUp() override {
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    KalmetrixCatalog k;
    k.directories = {"\\", "\\PICS"};
    k.entries = {
        kalmetrix_disk("PICS01", 1000000, -1, dos_date(1990, 1, 2)),
        kalmetrix_file("PHOTO", "ZIP", 1, 5000, dos_stamp(1995, 6, 7)),
        kalmetrix_member("SUNSET", "GIF", 300, dos_stamp(1994, 3, 4)),
        kalmetrix_member("README", "DOC", 40, dos_stamp(1994, 3, 5)),
        kalmetrix_file("TOOLS", "BAS", 0, 1234, dos_stamp(1991, 12, 6)),
        kalmetrix_file("README", "", 1, 77, dos_stamp(1995, 9, 7)),
        kalmetrix_disk("WORK02", 2000000, -1, dos_date(1991, 1, 2)),
        kalmetrix_file("PHOTO", "GIF", 0, 6000, dos_stamp(1996, 4, 27)),
        kalmetrix_file("REPORT", "DOC", 0, 9000, dos_stamp(1993, 2, 1)),
    };
    ASSERT_TRUE(kalmetrix_write(drive_.host("kal"), k));
    DurmondCatalog d;
    d.disks = {{"DURM01", durmond_date(1992, 1, 1), 0, 2, 500000}};
    DurmondFile notes;
    notes.name_field = durmond_name("NOTES", "TXT");
    notes.directory = "\\DOCS";
    notes.volume = "DURM01";
    notes.size = 321;
    notes.date_number = durmond_date(1993, 3, 3);
    notes.description = "meeting notes";
    DurmondFile photos = notes;
    photos.name_field = durmond_name("PHOTOS", "DAT");
    photos.description = "";
    d.files = {notes, photos};
    ASSERT_TRUE(durmond_write(drive_.host("dur"), d));
    TelvantoCatalog t;
    TelvantoDisk disk;
    disk.volume = "TELV01";
    disk.size_kb = 100;
    // Name fields are blank-filled, as Telvanto writes them.
    disk.files = {{"game.exe    ", true, "space game"}, {"README.TXT  ", false, ""}};
    t.disks = {disk};
    ASSERT_TRUE(telvanto_write(drive_.host("tel"), t));
    for (auto [program, base] : {std::pair{VORNA_KALMCONV, "kal"}, std::pair{VORNA_DURMCONV, "dur"},
                                 std::pair{VORNA_TELVCONV, "tel"}}) {
      tools::Run conv = run_program(program, {base}, drive_.root(), drive_.root());
      ASSERT_EQ(conv.status, 0) << program << "\n" << conv.out << conv.err;
    }
  }
};

}  // namespace tools

#endif  // VORNA_TESTS_TOOLS_SAMPLE_CATALOG_H_
