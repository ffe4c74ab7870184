// Conversions into a catalog whose data files hold many small free blocks,
// as the Vorna product leaves them wherever it deleted records: blocks 32
// bytes apart, so that neighbouring free-space keys differ only as an upper-
// and a lower-case letter do. Every record of the run must be stored and
// found, and every database must stay sound.
#include <string>
#include <vector>

#include "engine/db/db_internal.h"
#include "platform/dosfs.h"
#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

class FreeBlocksTest : public ConverterTest {
 protected:
  // Fills `which` with `count` records of 30 bytes (32 with the length word),
  // three of every four then turned into free blocks of their own with both
  // of their free-space entries, as the product leaves deleted records:
  // adjacent free blocks that were never merged.
  void Perforate(VornaDatabase which, int count) {
    ASSERT_EQ(vorna_engine_setup(), 1);
    Database* db = open_database(ws.dos_path(which));
    ASSERT_NE(db, nullptr);
    char** names = db_index_names(db);
    ASSERT_NE(names, nullptr);
    IndexView* view = db_index(db, names[0]);
    ASSERT_NE(view, nullptr);
    const int16_t n = db_field_count(db);
    ASSERT_LT(n, 20);
    std::vector<RecordAddress> freed;
    for (int i = 0; i < count; ++i) {
      // The first field takes what the other fields' zero bytes leave of 30.
      std::string first(static_cast<size_t>(30 - n), 'x');
      first[0] = i % 2 ? 'q' : 'Q';
      for (int k = 0; k < 5 && k + 1 < static_cast<int>(first.size()); ++k) {
        first[static_cast<size_t>(k) + 1] = static_cast<char>('A' + (i >> (4 * k)) % 16);
      }
      Record r(static_cast<size_t>(n), "");
      r[0] = first;
      if (i % 4 != 3) {
        const RecordAddress a = db_write_record(db, field_pointers(r).data());
        ASSERT_GT(a, 0) << i;
        freed.push_back(a);
      } else {
        ASSERT_EQ(db_insert(db, view, field_pointers(r).data()), 1) << i << " db_error " << db_error;
      }
    }
    // The length words are written behind the engine's back: the records
    // it gathered go out first.
    ASSERT_EQ(db_flush_records(nullptr), 1);
    for (RecordAddress a : freed) {
      uint8_t word[2];
      le_put_i16(word, -30);
      ASSERT_EQ(plat_seek(db->fd, a), a);
      ASSERT_EQ(plat_write(db->fd, word, 2), 2);
      uint8_t key[5];
      db_by_address_key(key, a);
      ASSERT_EQ(bt_insert(db->free_space, key, DB_BY_ADDRESS_KEY, 30, 1), 1);
      db_by_size_key(key, 30);
      ASSERT_EQ(bt_insert(db->free_space, key, DB_BY_SIZE_KEY, a, 1), 1);
    }
    db_close_all();
  }
};

TEST_F(FreeBlocksTest, KalmconvStoresEveryRecordBesideManySmallFreeBlocks) {
  ws.create();
  Perforate(VORNA_CATALOG_DB, 1200);
  Perforate(VORNA_MEMBER_DB, 1200);
  ASSERT_EQ(ws.check(), "");
  const size_t files_before = Files().size();
  const size_t members_before = ws.records(VORNA_MEMBER_DB, "disk index").size();

  KalmetrixCatalog c;
  c.directories = {"\\", "\\UTIL"};
  c.categories = {"Tools"};
  const uint32_t stamp = dos_stamp(1993, 3, 14);
  size_t files = 0, members = 0;
  for (int d = 0; d < 40; ++d) {
    c.entries.push_back(kalmetrix_disk("FB" + std::to_string(100 + d), 1000, 0,
                                       dos_date(1993, 3, 14)));
    for (int f = 0; f < 6; ++f) {
      c.entries.push_back(kalmetrix_file("F" + std::to_string(d * 10 + f), "TXT",
                                         static_cast<uint16_t>(f % 2), 100u + f, stamp));
      ++files;
    }
    c.entries.push_back(kalmetrix_file("ARC" + std::to_string(d), "ZIP", 0, 5000, stamp));
    ++files;
    for (int m = 0; m < 8; ++m) {
      c.entries.push_back(kalmetrix_member("M" + std::to_string(d * 10 + m), "DAT", 10u + m, stamp));
      ++members;
    }
  }
  ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), c));
  RunResult r = ws.run(VORNA_KALMCONV, {"OLD"});
  EXPECT_EQ(r.status, 0) << r.err_text;
  ExpectSound();
  EXPECT_EQ(Files().size(), files_before + files);
  EXPECT_EQ(ws.records(VORNA_MEMBER_DB, "disk index").size(), members_before + members);
}

}  // namespace
}  // namespace conv
