// Test support for the database level: a scratch drive, databases made with
// db_create, and small wrappers that take and return std::string records.
//
//   class MyTest : public DbTest {};
//   TEST_F(MyTest, X) {
//     setup();                                     // db_setup(8, 512)
//     make("X", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}});
//     Database* db = open("X");
//     insert(db, {"A", "1"});
//   }
//
// Every test ends with db_close_all and no armed fault.
#ifndef VORNA_TESTS_SUPPORT_DB_FIXTURE_H_
#define VORNA_TESTS_SUPPORT_DB_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/engine.h"
#include "tests/support/temp_drive.h"

struct TestIndex {
  std::string name;
  int16_t number;
  std::vector<std::string> key_fields;
};

using Record = std::vector<std::string>;

class DbTest : public ::testing::Test {
 protected:
  DbTest();
  ~DbTest() override;

  // db_setup with the given buffer count and page size; asserts success.
  void setup(int16_t buffers = 8, int16_t page_size = 512);
  // "T:\" + name.
  std::string path(const std::string& name) const { return drive_.dos(name); }
  // db_create at path(name); returns its result.
  int16_t make(const std::string& name, const std::vector<std::string>& fields,
               const std::vector<TestIndex>& indexes, int16_t page_size = 0);
  // db_open of path(name) (through a private writable copy).
  Database* open(const std::string& name);

  // db_insert / db_write_record of a record given as texts.
  int16_t insert(Database* db, IndexView* view, const Record& record);
  int16_t insert(Database* db, const Record& record) { return insert(db, nullptr, record); }
  RecordAddress write(Database* db, const Record& record);
  // db_read of the view's current record into a large buffer; the fields
  // read (stops at the first null entry). Empty when db_read does not return 1.
  Record read(Database* db, IndexView* view);
  // db_find with the given values (nulls not expressible: use fewer values).
  int16_t find(Database* db, IndexView* view, const std::vector<std::string>& values);
  // db_check messages; `count` receives the result.
  std::vector<std::string> check(Database* db, int32_t* count = nullptr);
  // Every index name db_index_names lists.
  std::vector<std::string> index_names(Database* db);

  // Host file bytes below the drive root (names in the case they were made:
  // db_create makes upper-case names).
  std::vector<uint8_t> bytes(const std::string& host_name) const { return drive_.read(host_name); }
  void put_bytes(const std::string& host_name, const std::vector<uint8_t>& b) const {
    drive_.write(host_name, b);
  }
  // Overwrites bytes at `offset` of a host file without changing its size.
  void patch(const std::string& host_name, int32_t offset, const std::vector<uint8_t>& b) const;

  TempDrive& drive() { return drive_; }

 private:
  TempDrive drive_{'T'};
};

// db_open of a DOS path, through a writable copy of the name.
Database* open_database(const std::string& dos_path);

// The record's texts as the null-ended field vector db_insert and
// db_write_record take; valid while `record` lives unchanged.
std::vector<char*> field_pointers(const Record& record);

// The bytes of a data file: header with the given names, then the records
// (each a length word and its fields). For hand-made files.
std::vector<uint8_t> data_file_bytes(const std::vector<std::string>& fields,
                                     const std::vector<Record>& records = {});

#endif  // VORNA_TESTS_SUPPORT_DB_FIXTURE_H_
