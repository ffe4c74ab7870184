/*
 * Turns the strings and vectors that tests use into the null-ended pointer arrays, char buffers
 * and callbacks the database engine takes, and copies its answers back into strings the test owns.
 * The pointer arrays borrow the caller's texts, so they are built just before an engine call and
 * dropped after it. A fault left armed is cleared on the way in and on the way out. patch and
 * data_file_bytes bypass the engine and deal in raw file bytes.
 */
#include "tests/support/db_fixture.h"

#include <fstream>

#include "platform/dosfs.h"
#include "platform/le.h"

DbTest::DbTest() { plat_fault_clear(); }

// This body runs before drive_ is destroyed, so the databases are closed while their directory
// still exists.
DbTest::~DbTest() {
  plat_fault_clear();
  db_close_all();
}

void DbTest::setup(int16_t buffers, int16_t page_size) {
  // A failed ASSERT returns from setup alone; the calling test goes on unless it checks
  // HasFatalFailure.
  ASSERT_EQ(db_setup(buffers, page_size), 1);
}

int16_t DbTest::make(const std::string& name, const std::vector<std::string>& fields,
                     const std::vector<TestIndex>& indexes, int16_t page_size) {
  std::vector<const char*> field_ptrs;
  for (const std::string& f : fields) field_ptrs.push_back(f.c_str());
  field_ptrs.push_back(nullptr);
  // keys owns the arrays that defs points into, so it must live until db_create returns. Each
  // array gets its closing null before data() is taken, since a later push_back could move it.
  std::vector<std::vector<const char*>> keys(indexes.size());
  std::vector<DbIndexDefinition> defs;
  for (size_t i = 0; i < indexes.size(); ++i) {
    for (const std::string& k : indexes[i].key_fields) keys[i].push_back(k.c_str());
    keys[i].push_back(nullptr);
    defs.push_back({indexes[i].name.c_str(), indexes[i].number, keys[i].data()});
  }
  return db_create(path(name).c_str(), field_ptrs.data(), defs.data(),
                   static_cast<int16_t>(defs.size()), page_size);
}

Database* DbTest::open(const std::string& name) { return open_database(path(name)); }

Database* open_database(const std::string& dos_path) {
  std::vector<char> buf(dos_path.begin(), dos_path.end());
  buf.push_back('\0');
  return db_open(buf.data());
}

std::vector<char*> field_pointers(const Record& record) {
  std::vector<char*> ptrs;
  for (const std::string& f : record) ptrs.push_back(const_cast<char*>(f.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

int16_t DbTest::insert(Database* db, IndexView* view, const Record& record) {
  std::vector<char*> ptrs = field_pointers(record);
  return db_insert(db, view, ptrs.data());
}

RecordAddress DbTest::write(Database* db, const Record& record) {
  std::vector<char*> ptrs = field_pointers(record);
  return db_write_record(db, ptrs.data());
}

Record DbTest::read(Database* db, IndexView* view) {
  std::vector<char> buffer(32768);
  // All entries start null, so the copying loop below stops after the last field set, or at 64.
  std::vector<char*> fields(64, nullptr);
  Record out;
  if (db_read(db, view, fields.data(), buffer.data(), static_cast<int16_t>(32767)) != 1) {
    return out;
  }
  for (size_t i = 0; i < fields.size() && fields[i] != nullptr; ++i) out.push_back(fields[i]);
  return out;
}

int16_t DbTest::find(Database* db, IndexView* view, const std::vector<std::string>& values) {
  std::vector<const char*> ptrs;
  for (const std::string& v : values) ptrs.push_back(v.c_str());
  ptrs.push_back(nullptr);
  return db_find(db, view, ptrs.data());
}

namespace {
void collect(void* context, const char* message) {
  static_cast<std::vector<std::string>*>(context)->push_back(message);
}
}  // namespace

std::vector<std::string> DbTest::check(Database* db, int32_t* count) {
  std::vector<std::string> messages;
  // collect runs during this call and appends a copy of each message to messages, which it
  // receives as its context.
  int32_t n = db_check(db, collect, &messages);
  if (count != nullptr) *count = n;
  return messages;
}

std::vector<std::string> DbTest::index_names(Database* db) {
  std::vector<std::string> out;
  char** names = db_index_names(db);
  for (int i = 0; names != nullptr && names[i] != nullptr; ++i) out.push_back(names[i]);
  return out;
}

void DbTest::patch(const std::string& host_name, int32_t offset,
                   const std::vector<uint8_t>& b) const {
  // Opening with in and out together keeps the existing bytes; out alone would empty the file. The
  // range written must lie inside the file, since a write past its end lengthens it.
  std::fstream f(drive_.host(host_name), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> data_file_bytes(const std::vector<std::string>& fields,
                                     const std::vector<Record>& records) {
  std::vector<uint8_t> out(4);
  for (const std::string& f : fields) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back(0);
  }
  // The first word is the length of the names with their zero bytes, known only now: NAME and SIZE
  // give 14 - 4 = 10, and the second word is 2.
  le_put_i16(out.data(), static_cast<int16_t>(out.size() - 4));
  le_put_i16(out.data() + 2, static_cast<int16_t>(fields.size()));
  for (const Record& r : records) {
    std::vector<uint8_t> body;
    for (const std::string& f : r) {
      body.insert(body.end(), f.begin(), f.end());
      body.push_back(0);
    }
    uint8_t word[2];
    // The length leaves out the word itself: the record A, 1 has a body of 4 bytes and takes 6 in
    // the file.
    le_put_i16(word, static_cast<int16_t>(body.size()));
    out.insert(out.end(), word, word + 2);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}
