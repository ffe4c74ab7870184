// Inputs the fuzz_db target found, replayed as fuzz_db runs them: each file
// in tests/engine/db/findings/ holds a data file and an index file (the
// length of the data file in 16 bits, little-endian, then both files).
// Opening and exercising the database must end without reading or writing
// memory it does not own; the sanitizer build sees it when it does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/db_exercise.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

void replay(const std::string& finding) {
  std::ifstream in(std::string(VORNA_SOURCE_DIR) + "/tests/engine/db/findings/" + finding,
                   std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u) << finding;
  size_t first = bytes[0] | (static_cast<size_t>(bytes[1]) << 8);
  if (first > bytes.size() - 2) first = bytes.size() - 2;
  TempDrive drive('T');
  drive.write("F.DB", std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + 2 + static_cast<long>(first)));
  drive.write("F.IDX", std::vector<uint8_t>(bytes.begin() + 2 + static_cast<long>(first), bytes.end()));
  ASSERT_EQ(db_setup(8, 2048), 1);
  Database* db = open_database(drive.dos("F"));
  if (db != nullptr) exercise_database(db);
  db_close_all();
}

// Index files whose catalog leaves lead back into their own chain: opening
// walked the catalog for ever (found by the repair's fuzz target, whose check
// of the old database opens it).
TEST(FuzzFindings, OpeningOverACatalogLeafCycleEnds) {
  replay("catalog-leaf-cycle-1");
  replay("catalog-leaf-cycle-2");
}

// An insertion that shifts entries to a neighbour takes the neighbour's slot
// out of the parent by searching the parent's slots up to its entry count,
// which in this file runs past the page (remove_parent_slot): the parent is
// now refused as damaged, like every node whose slots a change searches.
TEST(FuzzFindings, ShiftWithAParentCountPastThePage) {
  replay("shift-parent-count-past-page");
}

}  // namespace
