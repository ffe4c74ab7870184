// serve_browser_sample BASE: writes the Durmond catalog that the browser test
// of vornadb serve converts beside generated samples: one disk, EVIL01, with
// a file whose description is markup (it must show as text) and a file whose
// name holds an ampersand (its links must still lead to it).
#include <cstdio>

#include "tools/writers/foreign_writers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_browser_sample BASE\n");
    return 2;
  }
  DurmondCatalog d;
  d.disks = {{"EVIL01", durmond_date(1994, 4, 4), 0, 2, 1000}};
  DurmondFile f;
  f.name_field = durmond_name("HOSTILE", "TXT");
  f.directory = "\\";
  f.volume = "EVIL01";
  f.size = 10;
  f.date_number = durmond_date(1994, 4, 4);
  f.description = "<script>alert(1)</script>&\"'\x82";
  DurmondFile amp = f;
  amp.name_field = durmond_name("R&D", "TXT");
  amp.directory = "\\LAB";
  amp.description = "plans";
  d.files = {f, amp};
  return durmond_write(argv[1], d) ? 0 : 1;
}
